// What Sonavel's own meter costs: one hour of stereo 44.1 kHz recording-like
// audio decoded by FFmpeg to float samples on a pipe and metered (every
// figure: loudness, range, true peak at 176.4 kHz, levels), beside the floor
// of the same decode into nothing, and beside FFmpeg's own meter as every
// figure was read before (ebur128 twice, the true peak at 192 kHz), each the
// median of three rounds taken in turn. Goal: the meter at most 2 times the decode.
//
//   meter_cost [--ffmpeg-dir DIR] [--minutes N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "bench_support.h"
#include "support/ebur128_oracle.h"

namespace fs = std::filesystem;
using sonavel::bench::make_recording;
using sonavel::bench::median;
using sonavel::bench::run;
using sonavel::bench::seconds_since;

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    int minutes = 60, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--minutes") minutes = std::stoi(argv[i + 1]);
        if (option == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    }
    const std::string ffmpeg = ffmpeg_dir + "/ffmpeg";
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const std::string minute = (dir / "minute.wav").string();
    const std::string hour = (dir / "hour.wav").string();
    if (!make_recording(ffmpeg, minute, 60, 0.08, 0.3) ||
        run({ffmpeg, "-v", "error", "-y", "-stream_loop", std::to_string(minutes - 1), "-i", minute,
             "-c", "copy", hour}) != 0) {
        std::fprintf(stderr, "generating the file failed\n");
        return 1;
    }
    sonavel::audio::FFMpegProcessor processor(ffmpeg_dir, {});
    std::vector<double> decode, meter, ffmpeg_meter;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        run({ffmpeg, "-v", "error", "-nostdin", "-i", hour, "-map", "0:a:0", "-f", "f32le", "-c:a",
             "pcm_f32le", "-y", "/dev/null"});
        decode.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        sonavel::audio::LoudnessReading reading;
        const auto ours = processor.meter(hour, reading);
        meter.push_back(seconds_since(start));
        if (ours.return_code != 0) {
            std::fprintf(stderr, "the meter failed: %s\n", ours.text.c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        run({ffmpeg, "-v", "error", "-nostdin", "-i", hour, "-map", "0:a:0", "-af",
             sonavel::testing::meter_filter(), "-f", "null", "-"});
        ffmpeg_meter.push_back(seconds_since(start));
        std::printf("round %d: decode %.2f s, own meter %.2f s, FFmpeg's meter %.2f s\n", round + 1,
                    decode.back(), meter.back(), ffmpeg_meter.back());
    }
    const double ratio = median(meter) / median(decode);
    std::printf("%d min: own meter %.2f s = %.2f x the decode (goal <= 2), %.2f x FFmpeg's meter\n",
                minutes, median(meter), ratio, median(meter) / median(ffmpeg_meter));
    fs::remove_all(dir);
    return ratio <= 2.0 ? 0 : 1;
}
