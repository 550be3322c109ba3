// How a large batch's certificate fares: one of N files (default 1,000) of M
// minutes each (default 5), the curves of every file music-like, written and
// then opened, shown and printed by a real browser. Goals: written in under
// a second; under 16 MB; the browser shows it and prints every file's page
// in under a minute.
//
//   certificate_size [--files N] [--minutes M] [--browser PROGRAM] [--keep DIR]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/certificate.h"
#include "bench_support.h"

namespace fs = std::filesystem;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

namespace {

std::vector<float> music_like(std::size_t steps, unsigned seed, double offset) {
    std::mt19937 random(seed);
    std::normal_distribution<float> wobble(0.0f, 1.2f);
    std::vector<float> values(steps);
    for (std::size_t i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / 10.0;
        values[i] = static_cast<float>(offset + 4.0 * std::sin(t / 20.0) -
                                       8.0 * (std::fmod(t, 180.0) > 150.0)) +
                    wobble(random);
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 1000, minutes = 5;
    std::string browser = "/usr/bin/chromium", keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") files = std::stoi(argv[i + 1]);
        if (option == "--minutes") minutes = std::stoi(argv[i + 1]);
        if (option == "--browser") browser = argv[i + 1];
        if (option == "--keep") keep = argv[i + 1];
    }
    const fs::path dir = keep.empty()
                             ? fs::temp_directory_path() /
                                   ("sonavel-bench-" + std::to_string(std::random_device()()))
                             : fs::path(keep);
    fs::create_directories(dir);

    std::vector<sonavel::batch::FileOutcome> outcomes;
    const auto steps = static_cast<std::size_t>(minutes) * 600;
    for (int i = 0; i < files; ++i) {
        sonavel::audio::LoudnessReading reading;
        reading.integrated_lufs = -23.0 + 0.01 * (i % 90);
        reading.true_peak_dbtp = -1.5 - 0.01 * (i % 50);
        reading.range_lu = 6.3;
        reading.duration_seconds = static_cast<double>(steps) / 10.0;
        reading.short_term_lufs = music_like(steps, static_cast<unsigned>(i), -23.0);
        reading.momentary_lufs = music_like(steps, static_cast<unsigned>(i) + 7, -22.0);
        reading.levels = {-14.2, -17.1, -2.0, -26.0, -62.0};
        sonavel::batch::FileOutcome outcome;
        outcome.input = "/delivery/episode " + std::to_string(i + 1) + ".wav";
        outcome.status = i % 10 == 3 ? "fail" : "pass";
        outcome.input_loudness = std::move(reading);
        outcome.verdicts = {{"target", true, "-23.01 LUFS (-23.0 ±0.5 LU)"},
                            {"ceiling", i % 10 != 3, "-1.50 dBTP (max -1.0)"},
                            {"max short-term", true, "-18.20 LUFS (max -18.0)"}};
        outcome.fingerprint = {123456789, std::string(64, 'a')};
        outcomes.push_back(std::move(outcome));
    }
    const sonavel::batch::CertificateBatch batch{"check", sonavel::audio::builtin_specs().at(1),
                                                 sonavel::batch::certificate_time_now(), "en_US"};
    const fs::path html = dir / "certificate.html";
    auto start = std::chrono::steady_clock::now();
    if (const auto error = sonavel::batch::write_certificate(html.string(), batch, outcomes)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    const double written = seconds_since(start);
    std::printf("%d files of %d min: written in %.2f s, %.1f MB\n", files, minutes, written,
                static_cast<double>(fs::file_size(html)) / 1e6);

    start = std::chrono::steady_clock::now();
    const int shown =
        run({browser, "--headless", "--no-sandbox", "--disable-gpu", "--window-size=1000,1400",
             "--screenshot=" + (dir / "top.png").string(), "file://" + html.string()});
    const double show_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const int printed =
        run({browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
             "--print-to-pdf=" + (dir / "certificate.pdf").string(), "file://" + html.string()});
    const double print_seconds = seconds_since(start);
    if (shown != 0 || printed != 0 || !fs::exists(dir / "certificate.pdf")) {
        std::fprintf(stderr, "the browser could not show or print it\n");
        return 1;
    }
    std::printf("browser: shown in %.1f s, printed in %.1f s to %.1f MB\n", show_seconds,
                print_seconds, static_cast<double>(fs::file_size(dir / "certificate.pdf")) / 1e6);
    const bool met = written < 1.0 && fs::file_size(html) < 16'000'000 && show_seconds < 60 &&
                     print_seconds < 60;
    std::printf("goals (written < 1 s, < 16 MB, shown and printed < 60 s each): %s\n",
                met ? "met" : "NOT MET");
    if (keep.empty()) fs::remove_all(dir);
    return met ? 0 : 1;
}
