// What the bench programs share: running a program to its end, the median,
// and recording the FFmpeg commands a run makes so that a plain shell script
// can run the very same ones.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/paths.h"

namespace sonavel::bench {

// Runs the command with its output discarded; its exit code, or -1 when it
// could not start.
inline int run(const std::vector<std::string>& command) {
    platform::StartError error;
    auto child = platform::ChildProcess::start(command, platform::StdoutMode::discard, error);
    if (!child) {
        std::cerr << error.message << "\n";
        return -1;
    }
    while (child->read_stderr()) {
    }
    return child->wait();
}

// Runs every command at once; true when all of them exit with 0. Their
// output must go elsewhere than the pipe (the scripts send it to /dev/null),
// since the pipes are drained one after the other.
inline bool run_together(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::shared_ptr<platform::ChildProcess>> children;
    for (const auto& command : commands) {
        platform::StartError error;
        auto child = platform::ChildProcess::start(command, platform::StdoutMode::discard, error);
        if (!child) {
            std::cerr << error.message << "\n";
            for (const auto& started : children) started->terminate();
            return false;
        }
        children.push_back(std::move(child));
    }
    bool all_succeeded = true;
    for (const auto& child : children) {
        while (child->read_stderr()) {
        }
        all_succeeded = child->wait() == 0 && all_succeeded;
    }
    return all_succeeded;
}

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A folder of stand-ins for ffmpeg and ffprobe that note every call's
// arguments, in order, and hand over to the real programs; given as the FFmpeg
// folder, it records what the engine runs.
class CommandRecorder {
  public:
    CommandRecorder(const std::filesystem::path& dir, const std::string& ffmpeg_dir)
        : tools_(dir / "recorder"), calls_(dir / "calls"), ffmpeg_dir_(ffmpeg_dir) {
        std::filesystem::create_directories(tools_);
        std::filesystem::create_directories(calls_);
        for (const std::string program : {"ffmpeg", "ffprobe"}) {
            std::ofstream wrapper(tools_ / program);
            wrapper << "#!/bin/sh\nprintf '%s\\0' " << shell_quote(program) << " \"$@\" > "
                    << shell_quote((calls_ / "call.").string()) << "$(date +%s%N)\nexec "
                    << shell_quote(ffmpeg_dir + "/" + program) << " \"$@\"\n";
            wrapper.close();
            std::filesystem::permissions(tools_ / program, std::filesystem::perms::owner_all);
        }
    }

    std::string tools() const { return tools_.string(); }

    // The calls since the last take, oldest first, each as the real program
    // and its arguments; they are forgotten.
    std::vector<std::vector<std::string>> take_calls() {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(calls_))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> calls;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<std::string> call;
            std::string arg;
            while (std::getline(in, arg, '\0')) call.push_back(arg);
            if (!call.empty()) call.front() = ffmpeg_dir_ + "/" + call.front();
            calls.push_back(std::move(call));
            in.close();
            std::filesystem::remove(file);
        }
        return calls;
    }

  private:
    std::filesystem::path tools_, calls_;
    std::string ffmpeg_dir_;
};

// A call as one line of a shell script, its output sent to `log`.
inline std::string script_line(const std::vector<std::string>& call, const std::string& log) {
    std::string line;
    for (const auto& arg : call) line += (line.empty() ? "" : " ") + shell_quote(arg);
    return line + " >/dev/null 2>>" + shell_quote(log) + "\n";
}

// `program` where the system's search folders have it (a child is started
// by its path, not looked up).
inline std::string found_program(const std::string& program) {
    for (const auto& folder : platform::program_search_folders())
        if (std::filesystem::exists(std::filesystem::path(folder) / program))
            return folder + "/" + program;
    return program;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A recording-like stereo 44.1 kHz WAV: a second of silence, 90 Hz drum hits
// of `hits` over a noise bed of `bed` (each channel its own noise), a fade
// over the last two seconds.
inline bool make_recording(const std::string& ffmpeg, const std::string& path, int seconds,
                           double bed, double hits, int seed = 1) {
    const std::string end = std::to_string(seconds);
    const auto channel = [&](int noise_seed) {
        return "if(lt(t,1),0," + std::to_string(bed) + "*(2*random(" + std::to_string(noise_seed) +
               ")-1)+" + std::to_string(hits) + "*exp(-30*mod(t,0.5))*sin(2*PI*90*t))*min(1,(" +
               end + "-t)/2)";
    };
    return run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=exprs='" + channel(seed) + "|" + channel(seed + 1) + "':s=44100:d=" + end,
                "-c:a", "pcm_s16le", path}) == 0;
}

}  // namespace sonavel::bench
