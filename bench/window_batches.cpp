// What several files at once buy in the window, and how soon a batch starts.
//
// (a) Normalizes 8 generated 60 s recording-like files from the window
// (offscreen) with 1 and with 2 files at once, alternately, and prints every
// run and the median speed-up. Beside it, measured in the same run, the
// machine's own ceiling for such work: the files rendered by bare ffmpeg
// `volume` passes one after another, and in two halves side by side (goal:
// the window's speed-up at least 0.95 times that ceiling).
// (b) With 1,000 files listed, the time from pressing Start to the first
// ffmpeg child of the batch (goal: under 100 ms).
//
//   window_batches [--runs N] [--files N] [--seconds N] [--listed N]
#include <QApplication>
#include <QMainWindow>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "gui/sonavel_app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::make_recording;
using sonavel::bench::median;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

namespace {

const std::string FFMPEG = "/usr/bin/ffmpeg";

void remove_outputs(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().stem().string().ends_with("-Normalized")) fs::remove(entry.path());
}

// Runs one batch from the window to its end; its seconds. The wait sleeps
// between events, as the window does, rather than taking a core of its own.
double normalize(sonavel::gui::SonavelApp& app, int at_once) {
    sonavel::core::app_config().parallel_files = at_once;
    const auto start = Clock::now();
    app.start_task("normalize");
    while (app.current_task_id) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return seconds_since(start);
}

// The bare renders of `inputs`, in `lanes` lists run side by side.
double bare_renders(const std::vector<std::string>& inputs, int lanes) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane)
        threads.emplace_back([&, lane] {
            for (std::size_t i = lane; i < inputs.size(); i += lanes)
                run({FFMPEG, "-v", "error", "-y", "-i", inputs[i], "-af", "volume=3dB", "-c:a",
                     "pcm_s16le", inputs[i] + ".bare.wav"});
        });
    for (auto& thread : threads) thread.join();
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, files = 8, seconds = 60, listed = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
        if (option == "--files") files = std::stoi(argv[i + 1]);
        if (option == "--seconds") seconds = std::stoi(argv[i + 1]);
        if (option == "--listed") listed = std::stoi(argv[i + 1]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir / "batch");
    fs::create_directories(dir / "listed");
    auto& settings = sonavel::core::app_config();
    settings.set_data_path(dir.string());
    settings.ffmpeg_path = "/usr/bin";
    sonavel::core::reinit_logger();
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s failed\n", what);
        fs::remove_all(dir);
        return 1;
    };

    std::printf("Generating %d files of %d s...\n", files, seconds);
    std::fflush(stdout);
    std::vector<std::string> inputs;
    for (int i = 0; i < files; ++i) {
        inputs.push_back((dir / "batch" / ("song" + std::to_string(i) + ".wav")).string());
        if (!make_recording(FFMPEG, inputs.back(), seconds, 0.12, 0.45, i + 1))
            return fail("generating the files");
    }

    std::vector<double> speedups, ceilings;
    {
        QMainWindow root;
        sonavel::gui::SonavelApp app(&root);
        root.resize(1080, 740);
        root.show();
        app.list_paths({(dir / "batch").string()});
        for (int r = 0; r < runs; ++r) {
            remove_outputs(dir / "batch");
            const double one = normalize(app, 1);
            remove_outputs(dir / "batch");
            const double two = normalize(app, 2);
            const double bare_one = bare_renders(inputs, 1);
            const double bare_two = bare_renders(inputs, 2);
            speedups.push_back(one / two);
            ceilings.push_back(bare_one / bare_two);
            std::printf(
                "run %d: window 1 at once %.2f s, 2 at once %.2f s, speed-up %.3f; "
                "bare ffmpeg renders one after another %.2f s, two side by side %.2f s, "
                "speed-up %.3f\n",
                r + 1, one, two, speedups.back(), bare_one, bare_two, ceilings.back());
            std::fflush(stdout);
        }
    }
    std::printf("median speed-up of 2 files at once over 1 in the window: %.3f\n",
                median(speedups));
    std::printf("median speed-up of two bare ffmpeg renders side by side (the ceiling): %.3f\n",
                median(ceilings));
    std::printf("the window's speed-up / the ceiling: %.3f (goal >= 0.95)\n",
                median(speedups) / median(ceilings));

    // (b) Copies of one short file, listed as a folder.
    const std::string one_file = (dir / "short.wav").string();
    if (!make_recording(FFMPEG, one_file, 4, 0.12, 0.45)) return fail("generating the short file");
    for (int i = 0; i < listed; ++i)
        fs::copy_file(one_file, dir / "listed" / ("track " + std::to_string(i) + ".wav"));
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.resize(1080, 740);
    root.show();
    app.list_paths({(dir / "listed").string()});
    std::vector<double> latencies;
    for (int r = 0; r < runs; ++r) {
        remove_outputs(dir / "listed");
        settings.parallel_files = 2;
        const auto start = Clock::now();
        app.start_task("normalize");
        while (app.batch_scheduler && app.batch_scheduler->running_children().empty())
            std::this_thread::yield();
        latencies.push_back(seconds_since(start) * 1000.0);
        app.cancel_task();
        while (app.current_task_id) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("run %d: %zu files listed, Start to the first ffmpeg child %.1f ms\n", r + 1,
                    app.file_list.size(), latencies.back());
    }
    std::printf("median time from Start to the first ffmpeg child: %.1f ms (goal < 100 ms)\n",
                median(latencies));
    fs::remove_all(dir);
    return 0;
}
