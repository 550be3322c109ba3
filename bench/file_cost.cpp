// What one file costs: a linear normalization to WAV of (a) one hour of
// stereo 44.1 kHz recording-like audio and (b) 40 files of 4 s, one after
// another, against the floor of the same work: one bare ffmpeg `volume` pass
// per file, and for the hour loudgain's own measurement (libebur128), each
// measured in the same run, so that the ratio does not move with the
// machine's speed. Goals: the hour at most 0.5 times loudgain's
// measurement; a 4 s file at most 2.0 times its bare pass.
//
//   file_cost [--ffmpeg-dir DIR] [--minutes N] [--short-files N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "batch/batch_files.h"
#include "bench_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::found_program;
using sonavel::bench::make_recording;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

// One linear gain brings this material to -23 LUFS under -1 dBTP.
constexpr double BED = 0.08, HITS = 0.3;

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int minutes = 60, short_files = 40, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--minutes") minutes = std::stoi(argv[i + 1]);
        if (option == "--short-files") short_files = std::stoi(argv[i + 1]);
        if (option == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    }
    const std::string ffmpeg = ffmpeg_dir + "/ffmpeg";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s failed\n", what);
        fs::remove_all(dir);
        return 1;
    };

    // The long file: one generated minute, looped without decoding.
    std::printf("Generating %d minutes and %d files of 4 s...\n", minutes, short_files);
    std::fflush(stdout);
    const std::string minute = (dir / "minute.wav").string();
    const std::string hour = (dir / "hour.wav").string();
    if (!make_recording(ffmpeg, minute, 60, BED, HITS) ||
        run({ffmpeg, "-v", "error", "-y", "-stream_loop", std::to_string(minutes - 1), "-i", minute,
             "-c", "copy", hour}) != 0)
        return fail("generating the long file");
    std::vector<std::string> shorts;
    for (int i = 0; i < short_files; ++i) {
        shorts.push_back((dir / ("short" + std::to_string(i) + ".wav")).string());
        if (i == 0 ? !make_recording(ffmpeg, shorts[0], 4, BED, HITS)
                   : !fs::copy_file(shorts[0], shorts[i]))
            return fail("generating the short files");
    }

    sonavel::batch::BatchSettings settings;
    settings.task_type = "normalize";
    settings.spec.target = -23.0;
    settings.spec.ceiling = -1.0;
    sonavel::audio::FFMpegProcessor processor(ffmpeg_dir, {});
    // Each returns its seconds, or a negative number when it failed.
    const auto normalize = [&](const std::string& file) {
        const auto start = Clock::now();
        const auto result = sonavel::batch::run_file(processor, settings, file);
        if (result.return_code != 0 || result.gain_used != "linear") {
            std::fprintf(stderr, "%s", result.text.c_str());
            return -1.0;
        }
        const double seconds = seconds_since(start);
        // Each round writes a new output, not one over the round before's.
        fs::remove(sonavel::batch::output_path_for(file, settings.output_format));
        return seconds;
    };
    const auto bare = [&](const std::string& file) {
        const auto start = Clock::now();
        if (run({ffmpeg, "-v", "error", "-y", "-i", file, "-af", "volume=-3dB", "-c:a", "pcm_s16le",
                 file + ".bare.wav"}) != 0)
            return -1.0;
        return seconds_since(start);
    };
    const std::string loudgain_path = found_program("loudgain");
    const auto loudgain = [&](const std::string& file) {
        const auto start = Clock::now();
        if (run({loudgain_path, "-s", "e", file}) != 0) return -1.0;
        return seconds_since(start);
    };

    // A machine's speed drifts by several percent within a minute, so each
    // figure and its floor take turns: loudgain before and after each
    // normalization of the hour (their mean is its floor; the round with the
    // median ratio is the one shown), and each short file's bare pass right
    // after its normalization.
    struct Round {
        double sonavel, loudgain;
        double ratio() const { return sonavel / loudgain; }
    };
    std::vector<Round> hour_rounds;
    double loudgain_before = loudgain(hour);
    for (int round = 0; round < rounds; ++round) {
        const double normalized = normalize(hour), loudgain_after = loudgain(hour);
        if (normalized < 0) return fail("normalizing");
        if (loudgain_before < 0 || loudgain_after < 0) return fail("loudgain");
        hour_rounds.push_back({normalized, (loudgain_before + loudgain_after) / 2});
        loudgain_before = loudgain_after;
    }
    std::sort(hour_rounds.begin(), hour_rounds.end(),
              [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
    const Round median = hour_rounds[hour_rounds.size() / 2];
    const double hour_bare = bare(hour);
    double shorts_sonavel = 0, shorts_bare = 0;
    for (const auto& file : shorts) {
        const double normalized = normalize(file), bared = bare(file);
        if (normalized < 0) return fail("normalizing");
        if (bared < 0) return fail("the bare volume pass");
        shorts_sonavel += normalized;
        shorts_bare += bared;
    }
    if (hour_bare < 0) return fail("the bare volume pass");

    std::printf("%d min of stereo 44.1 kHz, ratio of each round:", minutes);
    for (const auto& round : hour_rounds) std::printf(" %.3f", round.ratio());
    std::printf(
        "\n%d min of stereo 44.1 kHz, the median round: Sonavel %.2f s, floor: loudgain's "
        "measurement %.2f s; ratio %.3f (goal: at most 0.5); bare volume pass %.2f s\n",
        minutes, median.sonavel, median.loudgain, median.ratio(), hour_bare);
    std::printf(
        "%d files of 4 s: Sonavel %.3f s a file, floor: a bare volume pass %.3f s a file; "
        "ratio %.2f (goal: at most 2.0)\n",
        short_files, shorts_sonavel / short_files, shorts_bare / short_files,
        shorts_sonavel / shorts_bare);
    fs::remove_all(dir);
    return 0;
}
