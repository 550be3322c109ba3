// The tests' reading of FFmpeg's meter (tests/support/ebur128_oracle.h):
// what its two outputs say, and where it finds the sound to start.
#include "support/ebur128_oracle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonavel::testing {
namespace {

using audio::LoudnessReading;

// ametadata's print format on standard output (the true-peak branch's line
// among the loudness meter's), and the end of the error stream with both
// meters' summaries; the true-peak branch's figures there are meaningless.
const char* const METADATA[] = {
    "frame:0    pts:0       pts_time:0\n",
    "lavfi.r128.M=-120.691\n",
    "lavfi.r128.S=-inf\n",
    "lavfi.r128.I=-70.000\n",
    "lavfi.r128.LRA=0.000\n",
    "frame:41   pts:196800  pts_time:4.1\n",
    "lavfi.r128.M=-28.100\n",
    "lavfi.r128.S=-29.512\n",
    "frame:41   pts:196800  pts_time:4.1\n",
    "lavfi.r128.true_peak=888.324431516\n",
    "lavfi.r128.I=-29.954\n",
    "lavfi.r128.LRA=20.123\n",
    "lavfi.r128.LRA.low=-45.100\n",
};
const std::string SUMMARIES =
    "[ebur128@true_peak @ 0x5600] Summary:\n\n  Integrated loudness:\n    I:          10.0 LUFS\n"
    "    Threshold:  31.0 LUFS\n"
    "[ebur128@loudness @ 0x5610] Summary:\n\n  Integrated loudness:\n    I:         -30.0 LUFS\n"
    "    Threshold: -40.2 LUFS\n\n  Loudness range:\n    LRA:        20.1 LU\n"
    "    Threshold: -50.2 LUFS\n";

TEST(Ebur128Oracle, ReadsTheLastFiguresOfBothStreams) {
    MeterOutput output;
    for (const char* line : METADATA) output.take_stdout_line(line);
    const LoudnessReading reading = output.reading(
        "size=N/A time=00:00:00.00 \rsize=N/A time=01:00:04.10 bitrate=N/A\n" + SUMMARIES);
    EXPECT_DOUBLE_EQ(reading.integrated_lufs, -29.954);
    EXPECT_DOUBLE_EQ(reading.range_lu, 20.123);
    EXPECT_NEAR(reading.true_peak_dbtp, -1.234567, 1e-9) << "the raised peak brought back";
    EXPECT_DOUBLE_EQ(reading.threshold_lufs, -40.2)
        << "the loudness meter's gate, not the true-peak branch's";
    EXPECT_TRUE(reading.measurable());
    EXPECT_EQ(reading.duration_seconds, 3604.1) << "the last progress line's time";
    EXPECT_EQ(reading.short_term_lufs, (std::vector<float>{-INFINITY, -29.512f}))
        << "one short-term value a step, silence included";
    EXPECT_EQ(reading.block_lufs, (std::vector<float>{-28.1f}))
        << "the blocks over the absolute gate, for gating files together";
}

TEST(Ebur128Oracle, NothingAboveTheGateIsUnmeasurable) {
    const struct {
        const char* name;
        std::vector<std::string> metadata;
        std::string error_stream;
    } cases[] = {
        // Shorter than one 100 ms step: no metadata at all.
        {"no metadata", {"lavfi.r128.true_peak=0.000\n"}, "size=N/A time=00:00:00.05\n"},
        {"all blocks gated", {"lavfi.r128.I=-70.000\n"}, SUMMARIES},
        {"garbage", {"lavfi.r128.I=loud\n"}, "no summary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeterOutput output;
        for (const auto& line : c.metadata) output.take_stdout_line(line);
        const LoudnessReading reading = output.reading(c.error_stream);
        EXPECT_FALSE(reading.measurable());
        EXPECT_EQ(reading.integrated_lufs, -INFINITY);
        EXPECT_EQ(reading.threshold_lufs, -INFINITY);
    }
}

// Where the sound starts: a step before the first 400 ms block above the
// gate, so that the cut never falls into the sound.
TEST(Ebur128Oracle, SoundStartIsTheFirstBlockAboveTheGate) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::optional<double> start;
        std::size_t lines_read;  // the finder wants no more after these
    } cases[] = {
        {"after 4 s of silence",
         {"frame:39   pts:171990  pts_time:3.9\n", "lavfi.r128.M=-163.156\n",
          "frame:40   pts:176400  pts_time:4\n", "lavfi.r128.M=-45.045\n",
          "frame:41   pts:180810  pts_time:4.1\n", "lavfi.r128.M=-42.140\n"},
         3.6,
         4},
        {"at once", {"frame:0    pts:0       pts_time:0\n", "lavfi.r128.M=-20.5\n"}, 0.0, 2},
        {"quieter than the gate throughout",
         {"frame:0    pts:0       pts_time:0\n", "lavfi.r128.M=-71.000\n",
          "frame:1    pts:4410    pts_time:0.1\n", "lavfi.r128.M=-inf\n"},
         std::nullopt,
         4},
        {"a figure that does not read",
         {"frame:20 pts_time:2\n", "lavfi.r128.M=loud\n"},
         std::nullopt,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundStartFinder finder;
        std::size_t read = 0;
        for (const auto& line : c.lines) {
            ++read;
            if (!finder.take_stdout_line(line)) break;
        }
        EXPECT_EQ(read, c.lines_read);
        ASSERT_EQ(finder.start_seconds().has_value(), c.start.has_value());
        if (c.start) {
            EXPECT_NEAR(*finder.start_seconds(), *c.start, 1e-9);
        }
    }
}

// The levels come from the 100 ms frames the loudness branch hands on: the
// RMS weighs each frame by its samples (the last one is short), a window of
// digital silence is no noise floor, and the maxima take every step.
TEST(Ebur128Oracle, LevelsComeFromEveryFrame) {
    MeterOutput output;
    const auto frame = [&](const char* rms, const char* peak, const char* samples,
                           const char* momentary) {
        output.take_stdout_line("frame:0    pts:0       pts_time:0\n");
        if (momentary) {
            output.take_stdout_line(std::string("lavfi.r128.M=") + momentary + "\n");
            output.take_stdout_line(std::string("lavfi.r128.S=") + momentary + "\n");
        }
        output.take_stdout_line(std::string("lavfi.astats.Overall.Peak_level=") + peak + "\n");
        output.take_stdout_line(std::string("lavfi.astats.Overall.RMS_level=") + rms + "\n");
        output.take_stdout_line(std::string("lavfi.astats.Overall.Number_of_samples=") + samples +
                                "\n");
    };
    // Digital silence, then room tone at -70 under speech at -20 and -18.
    for (int i = 0; i < 6; ++i) frame("-inf", "-inf", "4800.000000", "-120.7");
    for (int i = 0; i < 5; ++i) frame("-70.000000", "-60.000000", "4800.000000", "-68.0");
    for (int i = 0; i < 4; ++i) frame("-20.000000", "-6.500000", "4800.000000", "-19.0");
    frame("-18.000000", "-3.250000", "2400.000000", nullptr);  // the short last frame
    const LoudnessReading reading = output.reading("");
    // The power of every sample over all of them.
    const double energy = 5 * 4800 * 1e-7 + 4 * 4800 * 1e-2 + 2400 * std::pow(10.0, -1.8);
    EXPECT_NEAR(reading.levels.rms_dbfs, 10 * std::log10(energy / (15 * 4800 + 2400)), 1e-6);
    EXPECT_DOUBLE_EQ(reading.levels.sample_peak_dbfs, -3.25);
    EXPECT_NEAR(reading.levels.noise_floor_dbfs, -70.0, 1e-6);
    EXPECT_DOUBLE_EQ(reading.levels.max_momentary_lufs, -19.0);
    EXPECT_DOUBLE_EQ(reading.levels.max_short_term_lufs, -19.0);
    EXPECT_EQ(reading.momentary_lufs.size(), 15u);
}

TEST(Ebur128Oracle, OnlyDigitalSilenceHasNoNoiseFloor) {
    MeterOutput output;
    for (int i = 0; i < 8; ++i) {
        output.take_stdout_line("lavfi.astats.Overall.RMS_level=-inf\n");
        output.take_stdout_line("lavfi.astats.Overall.Number_of_samples=4410.000000\n");
    }
    const LoudnessReading reading = output.reading("");
    EXPECT_EQ(reading.levels.noise_floor_dbfs, -INFINITY);
    EXPECT_EQ(reading.levels.rms_dbfs, -INFINITY);
}

}  // namespace
}  // namespace sonavel::testing
