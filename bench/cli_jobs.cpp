// What --jobs buys: normalizes 8 generated 60 s files with sonavel-cli, with
// --jobs 1 and --jobs 2 alternately, and prints every run and the median
// speed-up (goal on a machine with two cores: at least 1.8).
//
//   cli_jobs [--ffmpeg-dir DIR] [--runs N] [--files N] [--seconds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::median;
using sonavel::bench::run;

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int runs = 3, files = 8, seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
        if (option == "--files") files = std::stoi(argv[i + 1]);
        if (option == "--seconds") seconds = std::stoi(argv[i + 1]);
    }
    const fs::path cli = fs::absolute(fs::path(argv[0])).parent_path() / "sonavel-cli";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    std::vector<std::string> inputs;
    std::cout << "Generating " << files << " files of " << seconds << " s...\n" << std::flush;
    for (int i = 0; i < files; ++i) {
        inputs.push_back((dir / ("song" + std::to_string(i) + ".wav")).string());
        if (run({ffmpeg_dir + "/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:seed=" + std::to_string(i + 1) +
                     ":amplitude=0.2:sample_rate=44100:duration=" + std::to_string(seconds),
                 "-ac", "2", "-c:a", "pcm_s16le", inputs.back()}) != 0)
            return 1;
    }
    const auto time_jobs = [&](int jobs) {
        std::vector<std::string> command{cli.string(), "normalize"};
        command.insert(command.end(), inputs.begin(), inputs.end());
        command.insert(command.end(),
                       {"--jobs", std::to_string(jobs), "--overwrite", "--ffmpeg", ffmpeg_dir});
        const auto start = Clock::now();
        if (run(command) != 0) return -1.0;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> speedups;
    for (int r = 0; r < runs; ++r) {
        const double one = time_jobs(1);
        const double two = time_jobs(2);
        if (one < 0 || two < 0) {
            std::cerr << "sonavel-cli failed\n";
            fs::remove_all(dir);
            return 1;
        }
        speedups.push_back(one / two);
        std::printf("run %d: --jobs 1 %.2f s, --jobs 2 %.2f s, speed-up %.3f\n", r + 1, one, two,
                    one / two);
        std::fflush(stdout);
    }
    std::printf("median speed-up of --jobs 2 over --jobs 1: %.3f (goal >= 1.8 on two cores)\n",
                median(speedups));
    fs::remove_all(dir);
    return 0;
}
