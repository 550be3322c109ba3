// What an analysis costs: `sonavel-cli analyze` of three files made here
// from one recording-like minute (a second of silence, drum hits over a
// noise bed): 19 minutes of stereo 44.1 kHz MP3 at 192 kbit/s, an hour of
// stereo FLAC and a 4 s WAV. Beside each, loudgain's scan of the same file
// (libebur128; `-s s` writes no tag) and a bare decode into nothing
// (`ffmpeg -i FILE -f null -`), each the best of three rounds taken in
// turn, and the ratios. Goals: the MP3 at most 0.6 times loudgain's time,
// the hour at most 0.25 times, the 4 s file at most 2.0 times one bare
// decode (where starting the programs is most of the work).
//
//   analyze_cost [--ffmpeg-dir DIR] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::found_program;
using sonavel::bench::make_recording;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

namespace {

struct Material {
    std::string name, path;
    // The goal: analyze's time at most `goal` times loudgain's, or (when
    // `against_decode`) times one bare decode's.
    double goal;
    bool against_decode;
    double analyze = std::numeric_limits<double>::infinity();
    double loudgain = std::numeric_limits<double>::infinity();
    double decode = std::numeric_limits<double>::infinity();

    double ratio() const { return analyze / (against_decode ? decode : loudgain); }
};

// The seconds `command` takes, or -1 when it fails.
double timed(const std::vector<std::string>& command) {
    const auto start = Clock::now();
    return run(command) == 0 ? seconds_since(start) : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    }
    const std::string ffmpeg = ffmpeg_dir + "/ffmpeg";
    const std::string cli =
        (fs::absolute(fs::path(argv[0])).parent_path() / "sonavel-cli").string();
    const std::string loudgain = found_program("loudgain");
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s failed\n", what.c_str());
        fs::remove_all(dir);
        return 1;
    };

    const std::string minute = (dir / "minute.wav").string();
    std::vector<Material> materials = {
        {"19 min MP3, 192 kbit/s", (dir / "songs.mp3").string(), 0.6, false},
        {"1 hour FLAC", (dir / "hour.flac").string(), 0.25, false},
        {"4 s WAV", (dir / "short.wav").string(), 2.0, true},
    };
    // Each file's length is bounded by -t as well as by the loops.
    if (!make_recording(ffmpeg, minute, 60, 0.08, 0.3) ||
        run({ffmpeg, "-v", "error", "-y", "-stream_loop", "18", "-i", minute, "-t", "1140", "-c:a",
             "libmp3lame", "-b:a", "192k", materials[0].path}) != 0 ||
        run({ffmpeg, "-v", "error", "-y", "-stream_loop", "59", "-i", minute, "-t", "3600", "-c:a",
             "flac", materials[1].path}) != 0 ||
        !make_recording(ffmpeg, materials[2].path, 4, 0.08, 0.3))
        return fail("generating the files");

    for (int round = 0; round < rounds; ++round) {
        for (auto& m : materials) {
            const double analyze = timed({cli, "analyze", m.path, "--ffmpeg", ffmpeg_dir});
            const double scan = timed({loudgain, "-q", "-O", "-s", "s", m.path});
            const double decode =
                timed({ffmpeg, "-v", "error", "-nostdin", "-i", m.path, "-f", "null", "-"});
            if (analyze < 0) return fail("sonavel-cli analyze of " + m.name);
            if (scan < 0) return fail("loudgain of " + m.name);
            if (decode < 0) return fail("the decode of " + m.name);
            std::printf("round %d, %s: analyze %.3f s, loudgain %.3f s, decode %.3f s\n", round + 1,
                        m.name.c_str(), analyze, scan, decode);
            std::fflush(stdout);
            m.analyze = std::min(m.analyze, analyze);
            m.loudgain = std::min(m.loudgain, scan);
            m.decode = std::min(m.decode, decode);
        }
    }
    bool met = true;
    for (const auto& m : materials) {
        std::printf(
            "%s, best of %d: analyze %.3f s, loudgain %.3f s, bare decode %.3f s; analyze is "
            "%.2f x loudgain, %.2f x the decode (goal: at most %.2f x %s)\n",
            m.name.c_str(), rounds, m.analyze, m.loudgain, m.decode, m.analyze / m.loudgain,
            m.analyze / m.decode, m.goal, m.against_decode ? "the decode" : "loudgain");
        met = met && m.ratio() <= m.goal;
    }
    fs::remove_all(dir);
    return met ? 0 : 1;
}
