// The interpolator the meter and the limiter share: the limiter's finer
// points hold the meter's among them to the bit, and its frame by frame
// peaks give the meter's figure to the bit, however many values a call
// takes.
#include "samples/true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "samples/bs1770_meter.h"

namespace sonavel::samples {
namespace {

TEST(Interpolator, EightPointsASampleHoldTheMetersFourToTheBit) {
    const auto four = interpolator(4), eight = interpolator(8), sixteen = interpolator(16);
    ASSERT_EQ(four.size(), 3 * INTERPOLATOR_TAPS);
    ASSERT_EQ(eight.size(), 7 * INTERPOLATOR_TAPS);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t t = 0; t < INTERPOLATOR_TAPS; ++t) {
            EXPECT_EQ(eight[(2 * p + 1) * INTERPOLATOR_TAPS + t], four[p * INTERPOLATOR_TAPS + t]);
            EXPECT_EQ(sixteen[(4 * p + 3) * INTERPOLATOR_TAPS + t],
                      four[p * INTERPOLATOR_TAPS + t]);
        }
}

// Noise with a crest between samples here and there, in one channel.
std::vector<float> noise_with_crests(std::size_t count) {
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0, 0.2f);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = noise(random);
    for (std::size_t n = 1000; n + 8 < count; n += 7919)
        for (std::size_t k = 0; k < 8; ++k)
            samples[n + k] = 0.9f * std::sin(3.14159265f * (k / 2.0f + 0.25f));
    return samples;
}

// The frame by frame peaks of the limiter, in uneven calls, and the
// meter's true peak of the same samples: one figure.
TEST(Interpolator, FrameByFramePeaksGiveTheMetersFigure) {
    for (const int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        const auto signal = noise_with_crests(50000);
        Bs1770Meter meter(rate, 1);
        meter.add(signal.data(), signal.size());
        const double meter_peak = meter.reading().true_peak_dbtp;

        const auto taps = interpolator(oversampling_of(rate));
        std::vector<float> window(INTERPOLATOR_TAPS - 1, 0.0f);
        window.insert(window.end(), signal.begin(), signal.end());
        const std::size_t values = signal.size();
        std::vector<float> peaks(values, 0.0f);
        for (std::size_t first = 0, piece = 1; first < values;
             first += piece, piece = piece * 5 % 997 + 3)
            raise_to_interpolated_peaks(taps, window.data() + first,
                                        std::min(piece, values - first), peaks.data() + first);
        const float highest = std::max(*std::max_element(peaks.begin(), peaks.end()),
                                       highest_magnitude(signal.data(), signal.size()));
        EXPECT_EQ(20.0 * std::log10(static_cast<double>(highest)), meter_peak);
        EXPECT_EQ(interpolated_peak(taps, window.data(), values),
                  *std::max_element(peaks.begin(), peaks.end()));
        // Each value in its own place, eight at a time or alone alike.
        for (std::size_t n = 0; n < values; ++n)
            ASSERT_EQ(peaks[n], interpolated_peak(taps, window.data() + n, 1)) << n;
    }
}

TEST(Interpolator, HighestMagnitudeCountsNegativeSamples) {
    const std::vector<float> samples = {0.1f, -0.7f, 0.5f, -0.0f, 0.69f};
    EXPECT_EQ(highest_magnitude(samples.data(), samples.size()), 0.7f);
    EXPECT_EQ(highest_magnitude(samples.data(), 1), 0.1f);
    EXPECT_EQ(highest_magnitude(samples.data(), 0), 0.0f);
}

}  // namespace
}  // namespace sonavel::samples
