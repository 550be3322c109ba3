// What a linear normalization costs: normalizes a generated stereo fixture
// (one that needs no correction) with FFMpegProcessor::normalize, WAV and
// MP3, and alternates it with two shell scripts:
//  - the same ffmpeg commands the engine ran (meter, render, meter of the
//    result): the engine's own overhead, goal at most 1.03;
//  - the two passes of the earlier flow, loudnorm measuring and then the
//    render: what metering and verifying cost, goal at most 1.10;
//  - the same commands with the render's plain gain replaced by loudnorm's
//    linear mode with the measured figures, as the engine rendered before
//    it applied the gain itself: goal at most 1.00 (no slower).
// Prints every run and the median ratios.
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
#include "bench_support.h"
#include "core/constants.h"

namespace fs = std::filesystem;
using sonavel::audio::FFMpegProcessor;
using Clock = std::chrono::steady_clock;
using sonavel::bench::CommandRecorder;
using sonavel::bench::median;
using sonavel::bench::run;
using sonavel::bench::script_line;
using sonavel::bench::shell_quote;

// The render filter the engine used for a linear gain before it applied the
// gain itself: loudnorm's linear mode fed with the measured figures (an LRA
// target of 11, enough for the fixture's steady noise).
std::string loudnorm_linear_filter(const sonavel::audio::LoudnessReading& input) {
    const auto fixed = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return std::string(text);
    };
    return "loudnorm=I=-14:TP=-1:LRA=11:measured_I=" + fixed(input.integrated_lufs) +
           ":measured_TP=" + fixed(input.true_peak_dbtp) +
           ":measured_LRA=" + fixed(std::max(input.range_lu, 0.01)) +
           ":measured_thresh=" + fixed(input.integrated_lufs - 10.0) +
           ":linear=true:print_format=summary";
}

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

    // The script runs exactly the commands the engine runs.
    CommandRecorder recorder(dir, ffmpeg_dir);
    const std::string log = (dir / "direct.log").string();

    struct Format {
        std::string name, codec, extension;
        int bitrate_kbps;
    };
    const Format formats[] = {{"WAV", "pcm_f32le", ".wav", 0}, {"MP3", "libmp3lame", ".mp3", 320}};
    int status = 0;
    for (const auto& format : formats) {
        const std::string output = (dir / ("fixture-Normalized" + format.extension)).string();
        sonavel::audio::OutputEncoding encoding;
        encoding.bitrate_kbps = format.bitrate_kbps;
        const auto normalize = [&](const std::string& tools, bool& corrected) {
            corrected = false;
            FFMpegProcessor processor(tools, [&](const std::string& line) {
                if (line.starts_with("--> Correction")) corrected = true;
            });
            return processor.normalize(input, output, sonavel::audio::custom_spec(-14.0, -1.0),
                                       format.codec, encoding, "linear", format.name);
        };

        bool corrected = false;
        const auto recorded = normalize(recorder.tools(), corrected);
        if (recorded.return_code != 0 || !recorded.input_loudness) return 1;
        const auto calls = recorder.take_calls();
        std::string same_commands, loudnorm_commands, render, render_output;
        for (auto call : calls) {
            same_commands += script_line(call, log);
            if (call.front().ends_with("/ffmpeg") && call.back() != "-") {
                render = script_line(call, log);
                render_output = call.back();
                for (auto& argument : call) {
                    const auto gain = argument.find("volume=");
                    if (gain == std::string::npos) continue;
                    const auto end = std::min(argument.find(',', gain), argument.size());
                    argument.replace(gain, end - gain,
                                     loudnorm_linear_filter(*recorded.input_loudness));
                }
            }
            loudnorm_commands += script_line(call, log);
        }
        const std::string move = "mv -f " + shell_quote(render_output) + " " + shell_quote(output);
        const std::string earlier_measuring = shell_quote(ffmpeg) + " -i " + shell_quote(input) +
                                              " -af loudnorm=print_format=json -f null - 2>>" +
                                              shell_quote(log);
        const struct {
            const char* name;
            std::string script;
            double goal;
        } scripts[] = {
            {"same commands", "#!/bin/sh\nset -e\n" + same_commands + move + "\n", 1.03},
            {"earlier two passes",
             "#!/bin/sh\nset -e\n" + earlier_measuring + "\n" + render + move + "\n", 1.10},
            {"loudnorm linear render", "#!/bin/sh\nset -e\n" + loudnorm_commands + move + "\n",
             1.00},
        };
        std::printf("%s: the engine ran %zu commands%s\n", format.name.c_str(), calls.size(),
                    corrected ? " (with a correction)" : "");

        std::vector<double> engine_times;
        std::vector<std::vector<double>> script_times(std::size(scripts));
        for (int r = 0; r < runs && status == 0; ++r) {
            auto start = Clock::now();
            const auto result = normalize(ffmpeg_dir, corrected);
            engine_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (result.return_code != 0 || corrected) {
                std::cerr << (corrected ? "needed a correction" : result.text) << "\n";
                status = 1;
                break;
            }
            std::printf("%s run %d: engine %.2f s", format.name.c_str(), r + 1,
                        engine_times.back());
            for (std::size_t i = 0; i < std::size(scripts); ++i) {
                const fs::path script_path = dir / "direct.sh";
                std::ofstream(script_path) << scripts[i].script;
                start = Clock::now();
                if (run({"/bin/sh", script_path.string()}) != 0) {
                    status = 1;
                    break;
                }
                script_times[i].push_back(
                    std::chrono::duration<double>(Clock::now() - start).count());
                std::printf(", %s %.2f s", scripts[i].name, script_times[i].back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        if (status != 0) break;
        // The ratio is taken run by run: a run and its scripts follow each
        // other closely, so a slow spell of the machine hits both sides.
        for (std::size_t i = 0; i < std::size(scripts); ++i) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < engine_times.size(); ++r)
                ratios.push_back(engine_times[r] / script_times[i][r]);
            std::printf("%s medians: engine %.2f s, %s %.2f s; median ratio %.4f (goal <= %.2f)\n",
                        format.name.c_str(), median(engine_times), scripts[i].name,
                        median(script_times[i]), median(ratios), scripts[i].goal);
        }
    }
    fs::remove_all(dir);
    return status;
}
