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

    // The script runs exactly the commands the engine runs: they are recorded
    // once through a stand-in ffmpeg that notes its arguments and hands over
    // to the real one.
    const fs::path recorder = dir / "recorder";
    fs::create_directories(recorder);
    {
        std::ofstream wrapper(recorder / "ffmpeg");
        wrapper << "#!/bin/sh\nprintf '%s\\0' \"$@\" > " << shell_quote((dir / "call.").string())
                << "$$\nexec " << shell_quote(ffmpeg) << " \"$@\"\n";
    }
    fs::permissions(recorder / "ffmpeg", fs::perms::owner_all);
    fs::create_symlink(ffmpeg_dir + "/ffprobe", recorder / "ffprobe");

    struct Format {
        std::string name, codec, extension;
        std::vector<std::string> options;
    };
    const Format formats[] = {{"WAV", "pcm_f32le", ".wav", {}},
                              {"MP3", "libmp3lame", ".mp3", {"-b:a", "320k"}}};
    int status = 0;
    for (const auto& format : formats) {
        const std::string output = (dir / ("fixture-Normalized" + format.extension)).string();
        const auto normalize = [&](const std::string& tools, std::size_t& lines) {
            FFMpegProcessor processor(tools, [&](const std::string&) { ++lines; });
            return processor.normalize(input, output, -14.0, -1.0, format.codec, format.options,
                                       "linear", format.name);
        };

        std::size_t ignored = 0;
        if (normalize(recorder.string(), ignored).return_code != 0) return 1;
        std::string measuring, rendering;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.path().filename().string().starts_with("call.")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string command = shell_quote(ffmpeg), arg, last;
            while (std::getline(in, arg, '\0')) {
                command += " " + shell_quote(arg);
                last = arg;
            }
            command += " 2>>" + shell_quote((dir / "direct.log").string());
            if (last == "-")
                measuring = command;
            else
                rendering = command + " && mv -f " + shell_quote(last) + " " + shell_quote(output);
            fs::remove(entry.path());
        }
        const std::string script = "#!/bin/sh\nset -e\n" + measuring + "\n" + rendering + "\n";
        const fs::path script_path = dir / "direct.sh";
        std::ofstream(script_path) << script;

        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) {
            std::size_t lines = 0;
            auto start = Clock::now();
            const auto result = normalize(ffmpeg_dir, lines);
            const double engine = std::chrono::duration<double>(Clock::now() - start).count();
            if (result.return_code != 0) {
                std::cerr << result.text << "\n";
                status = 1;
                break;
            }
            start = Clock::now();
            if (run({"/bin/sh", script_path.string()}) != 0) {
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
