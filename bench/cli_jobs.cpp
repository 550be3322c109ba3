// What --jobs buys: normalizes 8 generated 60 s files with sonavel-cli, with
// --jobs 1 and --jobs 2 alternately, and prints every run and the median
// speed-up (goal on a machine with two cores: at least 1.8).
//
// Beside it, the very ffmpeg commands sonavel-cli ran (recorded once) are run
// from plain shell scripts, one script with every file and two scripts with
// half the files each at once: the speed-up the machine itself gives this
// work, which no scheduling of sonavel-cli's can pass. Starting the FFmpeg
// programs is a good part of the work and does not run twice as fast on two
// cores.
//
//   cli_jobs [--ffmpeg-dir DIR] [--runs N] [--files N] [--seconds N]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::CommandRecorder;
using sonavel::bench::median;
using sonavel::bench::run;
using sonavel::bench::run_together;
using sonavel::bench::script_line;
using sonavel::bench::seconds_since;
using sonavel::bench::shell_quote;

namespace {

// The argument after "-i".
std::string input_of(const std::vector<std::string>& call) {
    const auto i = std::find(call.begin(), call.end(), "-i");
    return i == call.end() || i + 1 == call.end() ? "" : *(i + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int runs = 9, files = 8, seconds = 60;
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
    const auto fail = [&](const char* what) {
        std::cerr << what << " failed\n";
        fs::remove_all(dir);
        return 1;
    };
    std::vector<std::string> inputs;
    std::cout << "Generating " << files << " files of " << seconds << " s...\n" << std::flush;
    for (int i = 0; i < files; ++i) {
        inputs.push_back((dir / ("song" + std::to_string(i) + ".wav")).string());
        if (run({ffmpeg_dir + "/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:seed=" + std::to_string(i + 1) +
                     ":amplitude=0.2:sample_rate=44100:duration=" + std::to_string(seconds),
                 "-ac", "2", "-c:a", "pcm_s16le", inputs.back()}) != 0)
            return fail("generating the files");
    }
    const auto normalize = [&](int jobs, const std::string& tools) {
        std::vector<std::string> command{cli.string(), "normalize"};
        command.insert(command.end(), inputs.begin(), inputs.end());
        command.insert(command.end(),
                       {"--jobs", std::to_string(jobs), "--overwrite", "--ffmpeg", tools});
        return run(command) == 0;
    };

    // Each file's commands as sonavel-cli ran them, then the move of its
    // finished file into place; every other file goes to the second script.
    CommandRecorder recorder(dir, ffmpeg_dir);
    if (!normalize(1, recorder.tools())) return fail("sonavel-cli");
    const std::string log = (dir / "direct.log").string();
    std::string halves[2], rendered;
    int file = -1;
    const auto move_into_place = [&] {
        halves[file % 2] +=
            "mv -f " + shell_quote(rendered) + " " + shell_quote(inputs[file] + ".out") + "\n";
    };
    for (const auto& call : recorder.take_calls()) {
        const std::string input = input_of(call);
        if (std::find(inputs.begin(), inputs.end(), input) != inputs.end() &&
            (file < 0 || input != inputs[file])) {
            if (file >= 0) move_into_place();
            ++file;
        }
        if (file < 0) return fail("reading the recorded commands");
        if (call.front().ends_with("/ffmpeg") && call.back() != "-") rendered = call.back();
        halves[file % 2] += script_line(call, log);
    }
    if (file < 0) return fail("recording the commands");
    move_into_place();
    const std::string scripts[3] = {(dir / "all.sh").string(), (dir / "even.sh").string(),
                                    (dir / "odd.sh").string()};
    std::ofstream(scripts[0]) << "#!/bin/sh\nset -e\n" << halves[0] << halves[1];
    std::ofstream(scripts[1]) << "#!/bin/sh\nset -e\n" << halves[0];
    std::ofstream(scripts[2]) << "#!/bin/sh\nset -e\n" << halves[1];

    std::vector<double> speedups, script_speedups;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        if (!normalize(1, ffmpeg_dir)) return fail("sonavel-cli --jobs 1");
        const double one = seconds_since(start);
        start = Clock::now();
        if (!normalize(2, ffmpeg_dir)) return fail("sonavel-cli --jobs 2");
        const double two = seconds_since(start);
        start = Clock::now();
        if (!run_together({{"/bin/sh", scripts[0]}})) return fail("the script");
        const double script_one = seconds_since(start);
        start = Clock::now();
        if (!run_together({{"/bin/sh", scripts[1]}, {"/bin/sh", scripts[2]}}))
            return fail("the two scripts");
        const double script_two = seconds_since(start);
        speedups.push_back(one / two);
        script_speedups.push_back(script_one / script_two);
        std::printf(
            "run %d: --jobs 1 %.2f s, --jobs 2 %.2f s, speed-up %.3f; "
            "same commands from one script %.2f s, from two %.2f s, speed-up %.3f\n",
            r + 1, one, two, speedups.back(), script_one, script_two, script_speedups.back());
        std::fflush(stdout);
    }
    std::printf("median speed-up of --jobs 2 over --jobs 1: %.3f (goal >= 1.8 on two cores)\n",
                median(speedups));
    std::printf("median speed-up of the same commands from two scripts over one: %.3f\n",
                median(script_speedups));
    fs::remove_all(dir);
    return 0;
}
