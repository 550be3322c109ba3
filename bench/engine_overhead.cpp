// How much time the engine adds to FFmpeg's own work: normalizes a generated
// stereo fixture with FFMpegProcessor::normalize (linear; WAV and MP3), and
// runs the same two ffmpeg commands from a shell script, alternating A B A B,
// then prints the median ratio engine / script for each format. The goal is
// at most 1.03.
//
//   engine_overhead [--ffmpeg-dir DIR] [--minutes N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "audio/loudnorm_measurement.h"
#include "core/constants.h"
#include "platform/child_process.h"

namespace fs = std::filesystem;
using sonavel::audio::FFMpegProcessor;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::vector<std::string>& command) {
    sonavel::platform::StartError error;
    auto child = sonavel::platform::ChildProcess::start(
        command, sonavel::platform::StdoutMode::discard, error);
    if (!child) {
        std::cerr << error.message << "\n";
        return -1;
    }
    while (child->read_stderr()) {
    }
    return child->wait();
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int minutes = 10;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--minutes") minutes = std::stoi(argv[i + 1]);
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
    }
    const std::string ffmpeg = ffmpeg_dir + "/ffmpeg";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const std::string input = (dir / "fixture.wav").string();
    std::cout << "Generating a " << minutes << "-minute stereo fixture...\n" << std::flush;
    if (run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
             "anoisesrc=color=pink:seed=5:amplitude=0.2:sample_rate=44100:duration=" +
                 std::to_string(minutes * 60),
             "-ac", "2", "-c:a", "pcm_s16le", input}) != 0)
        return 1;

    // The measurement the script's render uses: the same one the engine gets.
    FFMpegProcessor measurer(ffmpeg_dir, [](const std::string&) {});
    const auto parsed = sonavel::audio::parse_loudnorm_measurement(measurer.analyze(input).text);
    const auto& m = std::get<sonavel::audio::LoudnormMeasurement>(parsed);

    struct Format {
        std::string name, codec, extension;
        std::vector<std::string> options;
    };
    const Format formats[] = {{"WAV", "pcm_s16le", ".wav", {}},
                              {"MP3", "libmp3lame", ".mp3", {"-b:a", "320k"}}};
    int status = 0;
    for (const auto& format : formats) {
        const std::string output = (dir / ("fixture-Normalized" + format.extension)).string();
        const std::string temp = (dir / ("fixture-Normalized.temp" + format.extension)).string();
        // The two commands the engine runs for this input, by hand.
        std::string filter = "loudnorm=I=-14.0:TP=-1.0:LRA=11:measured_I=" + m.input_i +
                             ":measured_TP=" + m.input_tp + ":measured_LRA=" + m.input_lra +
                             ":measured_thresh=" + m.input_thresh + ":offset=" + m.target_offset +
                             ":linear=true:print_format=summary";
        std::string render = shell_quote(ffmpeg) + " -i " + shell_quote(input) +
                             " -map_metadata 0 -af " + shell_quote(filter);
        if (format.name == "MP3") render += " -id3v2_version 3";
        render += format.name == "WAV" ? " -ar 44100" : " -ar 48000 -ac 2";
        render += " -c:a " + format.codec;
        for (const auto& option : format.options) render += " " + option;
        render += " -y " + shell_quote(temp) + " 2>>" + shell_quote((dir / "b.log").string()) +
                  " && mv -f " + shell_quote(temp) + " " + shell_quote(output);
        const fs::path script = dir / "direct.sh";
        std::ofstream(script) << "#!/bin/sh\nset -e\n"
                              << shell_quote(ffmpeg) << " -i " << shell_quote(input)
                              << " -af loudnorm=print_format=json -f null - 2>>"
                              << shell_quote((dir / "b.log").string()) << "\n"
                              << render << "\n";

        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) {
            std::size_t lines = 0;
            FFMpegProcessor processor(ffmpeg_dir, [&](const std::string&) { ++lines; });
            auto start = Clock::now();
            const auto result = processor.normalize(input, output, -14.0, -1.0, format.codec,
                                                    format.options, "linear", format.name);
            const double engine = std::chrono::duration<double>(Clock::now() - start).count();
            if (result.return_code != 0) {
                std::cerr << result.text << "\n";
                status = 1;
                break;
            }
            start = Clock::now();
            if (run({"/bin/sh", script.string()}) != 0) {
                status = 1;
                break;
            }
            const double direct = std::chrono::duration<double>(Clock::now() - start).count();
            ratios.push_back(engine / direct);
            std::printf("%s run %d: engine %.2f s (%zu lines), script %.2f s, ratio %.4f\n",
                        format.name.c_str(), r + 1, engine, lines, direct, engine / direct);
            std::fflush(stdout);
        }
        if (!ratios.empty())
            std::printf("%s median ratio engine/script over %zu runs: %.4f (goal <= 1.03)\n",
                        format.name.c_str(), ratios.size(), median(ratios));
    }
    fs::remove_all(dir);
    return status;
}
