// Sonavel beside a peer that applies one gain: ten real tracks of music to
// -16 LUFS FLAC, two at a time, in turns. The peer is bs1770gain (Debian's
// package): it measures, applies the gain and writes the file, with no
// ceiling and no check of what it wrote; sonavel-cli --jobs 2 also holds a
// -1 dBTP ceiling and meters every output it writes. The peer runs as two
// processes, each with half the tracks. Each side's median round is shown,
// and their ratio (goal: Sonavel in at most 0.8 of the peer's time); then,
// by loudgain, each of Sonavel's outputs, how far it landed from the target
// (goal: within 0.05 LU) and its true peak against the -1 dBTP ceiling, and
// the peer's worst. A third side, Sonavel with --peaks lower (each gain held
// under the ceiling rather than limited), shows what the limiter costs: the
// same measuring, rendering and checking without it. The goals are printed
// with PASS or MISS; none of them makes the program fail.
//
//   peer_cost [--ffmpeg-dir DIR] [--rounds N] [TRACK...]
//
// Without tracks, ten from Debian's packages wesnoth-1.16-music (orchestral,
// Ogg Vorbis) and asc-music (rock, MP3), 43 minutes in all.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::found_program;
using sonavel::bench::median;
using sonavel::bench::run;
using sonavel::bench::run_together;
using sonavel::bench::seconds_since;

namespace {

const char* const DEFAULT_TRACKS[] = {
    "/usr/share/games/wesnoth/1.16/data/core/music/breaking_the_chains.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/elvish-theme.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/heroes_rite.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/into_the_shadows.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/journeys_end.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/legends_of_the_north.ogg",
    "/usr/share/games/wesnoth/1.16/data/core/music/northern_mountains.ogg",
    "/usr/share/games/asc/music/frontiers.mp3",
    "/usr/share/games/asc/music/machine_wars.mp3",
    "/usr/share/games/asc/music/time_to_strike.mp3",
};
constexpr double TARGET_LUFS = -16.0, CEILING_DBTP = -1.0;
constexpr double TIME_GOAL = 0.8, MISS_GOAL_LU = 0.05;

// loudgain's integrated loudness and true peak of each file in `folder`.
struct Landed {
    std::string name;
    double lufs = NAN, peak_dbtp = NAN;
};
struct Landing {
    std::vector<Landed> files;
    double worst_miss = 0, highest_peak = -INFINITY;
};
Landing landing_of(const fs::path& folder) {
    Landing landing;
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".flac") outputs.push_back(entry.path());
    std::sort(outputs.begin(), outputs.end());
    for (const auto& output : outputs) {
        sonavel::platform::StartError error;
        auto child = sonavel::platform::ChildProcess::start(
            {found_program("loudgain"), "-O", "-s", "e", output.string()},
            sonavel::platform::StdoutMode::capture, error);
        if (!child) return {};
        std::string out;
        while (const auto chunk = child->read_stdout()) out += *chunk;
        while (child->read_stderr()) {
        }
        child->wait();
        // The second line: file, "L LUFS", range, peak, "P dBTP", ...
        const auto line = out.find('\n');
        if (line == std::string::npos) continue;
        const std::string row = out.substr(line + 1);
        const auto field = [&row](int index) {
            std::size_t start = 0;
            for (int i = 0; i < index; ++i) start = row.find('\t', start) + 1;
            return std::strtod(row.c_str() + start, nullptr);
        };
        landing.files.push_back({output.filename().string(), field(1), field(4)});
        // A file loudgain could not read counts as missing by everything.
        const double miss = std::abs(field(1) - TARGET_LUFS);
        landing.worst_miss = std::max(landing.worst_miss, std::isnan(miss) ? INFINITY : miss);
        landing.highest_peak = std::max(landing.highest_peak, field(4));
    }
    return landing;
}

const char* verdict(bool met) { return met ? "PASS" : "MISS"; }

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int rounds = 3;
    std::vector<std::string> tracks;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir" && i + 1 < argc)
            ffmpeg_dir = argv[++i];
        else if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else
            tracks.push_back(option);
    }
    if (tracks.empty()) tracks.assign(std::begin(DEFAULT_TRACKS), std::end(DEFAULT_TRACKS));
    for (const auto& track : tracks)
        if (!fs::exists(track)) {
            std::fprintf(stderr,
                         "%s is missing: apt-get install wesnoth-1.16-music asc-music, or name "
                         "the tracks\n",
                         track.c_str());
            return 1;
        }
    const fs::path cli = fs::absolute(fs::path(argv[0])).parent_path() / "sonavel-cli";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    const fs::path peer_out = dir / "peer", sonavel_out = dir / "sonavel",
                   unlimited_out = dir / "unlimited";
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s failed\n", what);
        fs::remove_all(dir);
        return 1;
    };

    const auto fresh = [](const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    };
    const auto peer = [&] {
        fresh(peer_out);
        std::vector<std::vector<std::string>> halves(2);
        for (auto& half : halves)
            half = {found_program("bs1770gain"), "--norm=-16",    "--apply=1.0",  "-o",
                    peer_out.string(),           "--suffix=flac", "--codec=flac", "--quiet"};
        for (std::size_t i = 0; i < tracks.size(); ++i) halves[i % 2].push_back(tracks[i]);
        const auto start = Clock::now();
        return run_together(halves) ? seconds_since(start) : -1.0;
    };
    const auto sonavel = [&](const char* peaks, const fs::path& out) {
        fresh(out);
        std::vector<std::string> command{cli.string(), "normalize"};
        command.insert(command.end(), tracks.begin(), tracks.end());
        command.insert(command.end(),
                       {"--format", "FLAC", "--lufs", "-16", "--tp", "-1", "--peaks", peaks,
                        "--jobs", "2", "--output-dir", out.string(), "--ffmpeg", ffmpeg_dir});
        const auto start = Clock::now();
        // A file held under the target by --peaks lower makes the exit status 1.
        const int status = run(command);
        return status == 0 || (status == 1 && std::string(peaks) == "lower") ? seconds_since(start)
                                                                             : -1.0;
    };

    // A machine's speed drifts within a minute, so the two take turns.
    std::vector<double> peer_times, sonavel_times, unlimited_times;
    for (int round = 0; round < rounds; ++round) {
        const double p = peer(), s = sonavel("limit", sonavel_out),
                     u = sonavel("lower", unlimited_out);
        if (p < 0) return fail("bs1770gain");
        if (s < 0 || u < 0) return fail("sonavel-cli");
        std::printf("round %d: bs1770gain %.2f s, Sonavel %.2f s, without the limiter %.2f s\n",
                    round + 1, p, s, u);
        std::fflush(stdout);
        peer_times.push_back(p);
        sonavel_times.push_back(s);
        unlimited_times.push_back(u);
    }
    const double p = median(peer_times), s = median(sonavel_times), u = median(unlimited_times);
    std::printf(
        "%zu tracks to -16 LUFS FLAC, two at a time, median of %d rounds: bs1770gain %.2f s, "
        "Sonavel %.2f s; Sonavel without the limiter (--peaks lower) %.2f s, %.3f of the "
        "peer's time\n",
        tracks.size(), rounds, p, s, u, u / p);
    const Landing peer_landing = landing_of(peer_out), sonavel_landing = landing_of(sonavel_out);
    std::printf("Sonavel's outputs by loudgain (target %.1f LUFS, ceiling %.1f dBTP):\n",
                TARGET_LUFS, CEILING_DBTP);
    for (const auto& file : sonavel_landing.files)
        std::printf("  %-40s %7.2f LUFS (%+.2f LU) %s  %6.2f dBTP %s\n", file.name.c_str(),
                    file.lufs, file.lufs - TARGET_LUFS,
                    verdict(std::abs(file.lufs - TARGET_LUFS) <= MISS_GOAL_LU), file.peak_dbtp,
                    verdict(file.peak_dbtp <= CEILING_DBTP));
    std::printf(
        "bs1770gain's outputs by loudgain: worst %.2f LU off, highest true peak %.2f dBTP "
        "(%zu files)\n",
        peer_landing.worst_miss, peer_landing.highest_peak, peer_landing.files.size());
    // The goals, each on its own line.
    const bool every_file = sonavel_landing.files.size() == tracks.size();
    std::printf("goal: time at most %.1f of the peer's: %.3f  %s\n", TIME_GOAL, s / p,
                verdict(s / p <= TIME_GOAL));
    std::printf(
        "goal: every output within %.2f LU of %.1f LUFS: worst %.2f LU (%zu of %zu files "
        "read)  %s\n",
        MISS_GOAL_LU, TARGET_LUFS, sonavel_landing.worst_miss, sonavel_landing.files.size(),
        tracks.size(), verdict(every_file && sonavel_landing.worst_miss <= MISS_GOAL_LU));
    std::printf("goal: every output's true peak at most %.1f dBTP: highest %.2f dBTP  %s\n",
                CEILING_DBTP, sonavel_landing.highest_peak,
                verdict(every_file && sonavel_landing.highest_peak <= CEILING_DBTP));
    fs::remove_all(dir);
    return 0;
}
