// What a big batch holds in memory: 15 files of an hour each, normalized all
// at once (sonavel-cli normalize --jobs 15) to -14 LUFS under -1 dBTP, with
// the limiter at work on every one of them: into MP3, then into FLAC where
// the disk has room for it. Every 50 ms it reads from /proc sonavel-cli's
// own resident memory (and its high-water mark while it can still be read)
// and the sum over every process below it (the FFmpeg children), and prints
// the peak of each and of the two together beside the machine's memory,
// with the wall time and the outputs written.
//
// One hour is made once (music-like drums, bass and noise, looped, as a
// 128 kbit/s MP3) and listed 15 times through symbolic links of their own
// names, so the disk holds one input and the outputs.
//
//   peak_memory [--ffmpeg-dir DIR] [--files N] [--minutes N] [--formats MP3,FLAC]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

namespace {

// The room 15 hours of outputs want, with the renders in flight: this
// material's FLAC hour takes 0.56 GB, its MP3 hour 0.06 GB.
double free_gb_wanted(const std::string& format, int files, int minutes) {
    return (format == "FLAC" ? 10.0 : 1.5) * files / 15.0 * minutes / 60.0;
}

// The "Name:   1234 kB" line of a /proc status file, in kB; -1 where it
// is missing (a process that has ended no longer has its memory lines).
long status_kb(const std::string& status, const std::string& name) {
    const auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
}

std::string read_whole(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return "\n" + text.str();
}

// Every process's parent, from /proc/PID/stat (the field after the
// command's closing parenthesis, which the command itself may hold).
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> parent_of;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parent_of[static_cast<pid_t>(std::stol(name))] = parent;
    }
    return parent_of;
}

std::vector<pid_t> descendants_of(pid_t root) {
    const auto parent_of = parents();
    std::set<pid_t> found{root};
    // A child may be listed before its parent: go round until nothing is added.
    for (bool added = true; added;) {
        added = false;
        for (const auto& [pid, parent] : parent_of)
            if (found.count(parent) && found.insert(pid).second) added = true;
    }
    found.erase(root);
    return {found.begin(), found.end()};
}

struct Peaks {
    long cli_rss_kb = 0, cli_hwm_kb = 0, children_kb = 0, total_kb = 0, largest_child_kb = 0;
    std::size_t most_children = 0;
    double seconds = 0;
    int status = -1;
};

// Runs `command` to its end, sampling its memory and its descendants' every 50 ms.
Peaks watch(const std::vector<std::string>& command) {
    Peaks peaks;
    sonavel::platform::StartError error;
    const auto start = Clock::now();
    auto child = sonavel::platform::ChildProcess::start(
        command, sonavel::platform::StdoutMode::discard, error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return peaks;
    }
    std::string messages;
    std::thread drain([&] {
        while (const auto chunk = child->read_stderr()) messages += *chunk;
    });
    const auto pid = static_cast<pid_t>(child->pid());
    const fs::path own_status = "/proc/" + std::to_string(pid) + "/status";
    while (child->running()) {
        const std::string status = read_whole(own_status);
        const long rss = status_kb(status, "VmRSS");
        peaks.cli_rss_kb = std::max(peaks.cli_rss_kb, rss);
        peaks.cli_hwm_kb = std::max(peaks.cli_hwm_kb, status_kb(status, "VmHWM"));
        long children = 0;
        const auto below = descendants_of(pid);
        for (const pid_t descendant : below) {
            const long kb =
                status_kb(read_whole("/proc/" + std::to_string(descendant) + "/status"), "VmRSS");
            if (kb <= 0) continue;
            children += kb;
            peaks.largest_child_kb = std::max(peaks.largest_child_kb, kb);
        }
        peaks.children_kb = std::max(peaks.children_kb, children);
        peaks.total_kb = std::max(peaks.total_kb, std::max(0L, rss) + children);
        peaks.most_children = std::max(peaks.most_children, below.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    drain.join();
    peaks.status = child->wait();
    peaks.seconds = seconds_since(start);
    if (peaks.status != 0) std::fprintf(stderr, "%s", messages.c_str());
    return peaks;
}

double mb(long kb) { return kb / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int files = 15, minutes = 60;
    std::vector<std::string> formats{"MP3", "FLAC"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--files") files = std::max(1, std::stoi(argv[i + 1]));
        if (option == "--minutes") minutes = std::max(1, std::stoi(argv[i + 1]));
        if (option == "--formats") {
            formats.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string format; std::getline(list, format, ',');) formats.push_back(format);
        }
    }
    const fs::path cli = fs::absolute(fs::path(argv[0])).parent_path() / "sonavel-cli";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir / "inputs");
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s failed\n", what);
        fs::remove_all(dir);
        return 1;
    };
    std::printf("MemTotal %.0f MB, %u cores\n",
                mb(status_kb(read_whole("/proc/meminfo"), "MemTotal")),
                std::thread::hardware_concurrency());

    // 32 s that loop without a seam (every period divides it): a kick with
    // a falling pitch, a bass that swells, a snare of noise on the off-beat,
    // a lead every other two seconds, over a noise bed. Its kick stands some
    // 15 dB over its loudness, so at -14 LUFS the limiter takes about 2 dB off.
    const double free_gb = fs::space(dir).available / 1e9;
    if (std::none_of(formats.begin(), formats.end(), [&](const std::string& format) {
            return free_gb >= free_gb_wanted(format, files, minutes) + minutes / 1000.0;
        })) {
        std::printf("%.1f GB free on %s: too little for any of the runs\n", free_gb,
                    dir.string().c_str());
        fs::remove_all(dir);
        return 0;
    }
    std::printf("Generating %d minutes...\n", minutes);
    std::fflush(stdout);
    const auto channel = [](const char* bass_hz, int noise) {
        return "0.85*exp(-18*mod(t,0.5))*sin(2*PI*(55+90*exp(-30*mod(t,0.5)))*mod(t,0.5))+"
               "0.12*sin(2*PI*" +
               std::string(bass_hz) + "*t)*(0.6+0.4*sin(2*PI*0.25*t))+" +
               "0.2*exp(-25*mod(t+0.25,0.5))*(2*random(" + std::to_string(noise) + ")-1)+" +
               "0.03*(2*random(" + std::to_string(noise + 1) + ")-1)+" +
               "0.06*sin(2*PI*660*t)*gt(mod(t,4),2)";
    };
    const std::string loop = (dir / "loop.wav").string();
    const fs::path hour = dir / "hour.mp3";
    if (run({ffmpeg_dir + "/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=exprs='" + channel("110", 0) + "|" + channel("165", 2) + "':s=44100:d=32",
             "-c:a", "pcm_s16le", loop}) != 0 ||
        run({ffmpeg_dir + "/ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-t",
             std::to_string(minutes * 60), "-i", loop, "-c:a", "libmp3lame", "-b:a", "128k",
             hour.string()}) != 0)
        return fail("generating the input");
    fs::remove(loop);
    std::vector<std::string> inputs;
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "episode%02d.mp3", i);
        inputs.push_back((dir / "inputs" / name).string());
        fs::create_symlink(hour, inputs.back());
    }

    for (const auto& format : formats) {
        // Checked again before each run: the input and the run before take room too.
        const double free_gb = fs::space(dir).available / 1e9;
        if (free_gb < free_gb_wanted(format, files, minutes)) {
            std::printf("%s skipped: %.1f GB free on %s, it wants %.1f GB\n", format.c_str(),
                        free_gb, dir.string().c_str(), free_gb_wanted(format, files, minutes));
            continue;
        }
        const fs::path out = dir / ("out-" + format);
        fs::create_directories(out);
        std::vector<std::string> command{cli.string(), "normalize"};
        command.insert(command.end(), inputs.begin(), inputs.end());
        command.insert(command.end(),
                       {"--format", format, "--lufs", "-14", "--tp", "-1", "--peaks", "limit",
                        "--jobs", std::to_string(files), "--output-dir", out.string(),
                        "--keep-names", "--overwrite", "--ffmpeg", ffmpeg_dir});
        const Peaks peaks = watch(command);
        int outputs = 0;
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.is_regular_file() && entry.file_size() > 0) {
                ++outputs;
                bytes += entry.file_size();
            }
        std::printf(
            "%d files of %d min to %s, --jobs %d: exit status %d, %d outputs (%.2f GB) in %.1f s\n"
            "  sonavel-cli: peak VmRSS %.1f MB, VmHWM %.1f MB (last read before it ended)\n"
            "  its children (up to %zu at once): peak sum of VmRSS %.1f MB, largest one %.1f MB\n"
            "  together: peak %.1f MB\n",
            files, minutes, format.c_str(), files, peaks.status, outputs, bytes / 1e9,
            peaks.seconds, mb(peaks.cli_rss_kb), mb(peaks.cli_hwm_kb), peaks.most_children,
            mb(peaks.children_kb), mb(peaks.largest_child_kb), mb(peaks.total_kb));
        std::fflush(stdout);
        fs::remove_all(out);
        if (peaks.status != 0) return fail("sonavel-cli");
    }
    fs::remove_all(dir);
    return 0;
}
