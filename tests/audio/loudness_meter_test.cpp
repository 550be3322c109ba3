// The figures' lines, the progress line's time, and the loudness of an album.
#include "audio/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonavel::audio {
namespace {

TEST(LoudnessMeter, ProgressTimeIsTheLastLinesTime) {
    EXPECT_EQ(progress_time("size=N/A time=00:00:00.00 \rsize=N/A time=01:00:04.10 bitrate=N/A\n"),
              3604.1);
    EXPECT_EQ(progress_time("size=N/A time=N/A bitrate=N/A\n"), std::nullopt);
    EXPECT_EQ(progress_time("no progress here\n"), std::nullopt);
}

// Readings that hold only the blocks the pooled gate sees.
LoudnessReading blocks(std::vector<float> lufs) {
    LoudnessReading reading;
    reading.block_lufs = std::move(lufs);
    return reading;
}

TEST(LoudnessMeter, PooledLoudnessGatesAllFilesBlocksTogether) {
    // 10 log10 of the mean of 10^(l/10): the -0.691 offset cancels out.
    const auto mean_of = [](std::initializer_list<double> lufs) {
        double sum = 0;
        for (const double l : lufs) sum += std::pow(10.0, l / 10.0);
        return 10.0 * std::log10(sum / static_cast<double>(lufs.size()));
    };
    const struct {
        const char* name;
        std::vector<LoudnessReading> files;
        double expected;
    } cases[] = {
        {"one file of equal blocks", {blocks({-20, -20, -20})}, -20.0},
        {"a quiet file's blocks count as much as a loud one's",
         {blocks({-12, -12}), blocks({-18, -18})},
         mean_of({-12, -12, -18, -18})},
        // The mean of all blocks is -17.68, so the gate lies at -27.68: the
        // -24 blocks of the quiet file pass, its -30 block does not.
        {"the relative gate lies under the mean of all files",
         {blocks({-15, -15}), blocks({-24, -30})},
         mean_of({-15, -15, -24})},
        // Each file alone would pass its own -30 block: the album's gate
        // is not any file's.
        {"a block one file would keep, the album gates away",
         {blocks({-12, -12, -12}), blocks({-30})},
         -12.0},
        {"files without a block add nothing", {blocks({-20}), blocks({})}, -20.0},
        {"no block at all", {blocks({}), blocks({})}, -INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const LoudnessReading*> readings;
        for (const auto& file : c.files) readings.push_back(&file);
        if (std::isinf(c.expected))
            EXPECT_EQ(pooled_loudness(readings), c.expected);
        else
            EXPECT_NEAR(pooled_loudness(readings), c.expected, 1e-4);
    }
}

TEST(LoudnessMeter, LinesShowTwoDecimalsWhateverTheLocale) {
    const LoudnessReading reading{-16.0249, -1.605, 6.75, -INFINITY, {}, {}, {}, {}, {}};
    EXPECT_EQ(result_line(reading, -16, -1.5),
              "--> Result: -16.02 LUFS, -1.60 dBTP (target -16.0 LUFS, -1.5 dBTP)\n");
    EXPECT_EQ(measured_line({-20.314, -3.52, 6.8, -INFINITY, {}, {}, {}, {}, {}}),
              "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n");
    EXPECT_EQ(measured_line({}), "--> Measured: -inf LUFS, -inf dBTP, LRA 0.0 LU\n");
    EXPECT_EQ(format_fixed(-0.001, 2), "0.00");
    EXPECT_EQ(format_fixed(3.14159, 3), "3.142");
}

}  // namespace
}  // namespace sonavel::audio
