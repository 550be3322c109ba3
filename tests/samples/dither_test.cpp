// TPDF dither: an error of the size theory gives and nothing of the signal
// in it, the same integers for any cut of the stream, and full scale
// clipped rather than wrapped.
#include "samples/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "samples/gain.h"
#include "support/spectrum.h"

namespace sonavel::samples {
namespace {

std::vector<std::int32_t> quantized(const std::vector<float>& samples, int bits, std::uint64_t seed,
                                    std::size_t piece = 0) {
    Dither dither(bits, seed);
    std::vector<std::int32_t> out(samples.size());
    if (piece == 0) piece = samples.size();
    for (std::size_t done = 0; done < samples.size(); done += piece) {
        const std::size_t count = std::min(piece, samples.size() - done);
        dither.quantize(std::span(samples).subspan(done, count),
                        std::span(out).subspan(done, count));
    }
    return out;
}

// A quiet signal that moves across many steps: a slow sine 40 dB down.
std::vector<float> quiet_sine(std::size_t count, double frequency = 997.0) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(
            0.01 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / 48000));
    return samples;
}

// The error against the exact value, in steps: mean 0, and a variance of a
// quarter step squared (a twelfth of the rounding and two twelfths of the
// two uniform values of the TPDF), within a few per cent.
TEST(Dither, ErrorIsTpdfNoiseOfAQuarterStepSquared) {
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const auto samples = quiet_sine(1 << 20);
        const auto out = quantized(samples, bits, 42);
        const double scale = std::ldexp(1.0, bits - 1);
        double sum = 0, squares = 0, largest = 0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double error = out[n] - samples[n] * scale;
            sum += error;
            squares += error * error;
            largest = std::max(largest, std::abs(error));
        }
        const double count = static_cast<double>(samples.size());
        EXPECT_NEAR(sum / count, 0.0, 0.005);
        EXPECT_NEAR(squares / count, 0.25, 0.01);
        EXPECT_LT(largest, 1.5) << "TPDF noise spans one step either way, rounding half of one";
    }
}

// A sine of a third of a step (-100 dBFS at 16 bits) lives on in the
// output at its own level, and its error holds no harmonics: undithered
// rounding would give silence or a square wave full of them.
TEST(Dither, LeavesNoTraceOfTheSignalInTheError) {
    const std::size_t size = 1 << 14;
    const double frequency = 48000.0 * 301 / size;  // on a bin
    const double amplitude = std::pow(10.0, -100 / 20.0);
    std::vector<float> samples(1 << 21);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency *
                                                             static_cast<double>(n) / 48000));
    const auto out = quantized(samples, 16, 7);
    std::vector<double> output(out.size()), error(out.size());
    for (std::size_t n = 0; n < out.size(); ++n) {
        output[n] = out[n] / 32768.0;
        error[n] = output[n] - samples[n];
    }
    const auto fit = testing::fit_sine(output, frequency, 48000);
    EXPECT_NEAR(20 * std::log10(fit.amplitude), -100.0, 0.5);
    const auto power = testing::averaged_power_spectrum(error, size);
    for (std::size_t harmonic = 1; harmonic <= 7; ++harmonic) {
        const std::size_t bin = 301 * harmonic;
        // The noise floor around the bin, from its neighbours 10 to 40 bins off.
        std::vector<double> floor;
        for (std::size_t k = bin - 40; k <= bin + 40; ++k)
            if (k + 10 <= bin || k >= bin + 10) floor.push_back(power[k]);
        std::nth_element(floor.begin(), floor.begin() + floor.size() / 2, floor.end());
        EXPECT_LT(power[bin], 2.0 * floor[floor.size() / 2]) << "harmonic " << harmonic;
    }
}

TEST(Dither, GivesTheSameIntegersHoweverTheStreamIsCut) {
    const auto samples = quiet_sine(100000);
    const auto whole = quantized(samples, 16, 99);
    for (const std::size_t piece : {1u, 2u, 7u, 4096u, 99999u}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(quantized(samples, 16, 99, piece), whole);
    }
}

TEST(Dither, AnotherSeedGivesOtherNoise) {
    const auto samples = quiet_sine(10000);
    const auto one = quantized(samples, 24, 1), other = quantized(samples, 24, 2);
    std::size_t differ = 0;
    for (std::size_t n = 0; n < one.size(); ++n) differ += one[n] != other[n];
    // Two independent TPDF draws round a sample alike about half the time.
    EXPECT_GT(differ, one.size() / 3);
}

// Full scale and beyond stop at the largest integers, never wrapping round
// to the other end of the range.
TEST(Dither, ClipsFullScaleWithoutWrapping) {
    const struct {
        int bits;
        std::int32_t lowest, highest;
    } cases[] = {{16, -32768, 32767}, {24, -8388608, 8388607}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        // The largest integer, as a sample: it stays within a step of it.
        const float top = static_cast<float>(c.highest) / -static_cast<float>(c.lowest);
        const std::vector<float> samples = {1.0f, -1.0f, 1.5f, -4.0f, top, -top, 1e30f};
        for (std::uint64_t seed = 0; seed < 50; ++seed) {
            const auto out = quantized(samples, c.bits, seed);
            EXPECT_EQ(out[0], c.highest);
            EXPECT_EQ(out[2], c.highest);
            EXPECT_EQ(out[3], c.lowest);
            EXPECT_EQ(out[6], c.highest);
            EXPECT_GE(out[1], c.lowest);
            EXPECT_LE(out[1], c.lowest + 1);
            EXPECT_GE(out[4], c.highest - 1);
            EXPECT_GE(out[5], c.lowest);
        }
    }
}

// The seed is the signal's own: the same samples give the same seed, a
// change of one sample's lowest bit, of the length or of the channels
// another.
TEST(Dither, TakesItsSeedFromTheSamples) {
    auto samples = quiet_sine(48000);
    const auto seed = seed_from_samples(samples, 2);
    EXPECT_EQ(seed_from_samples(samples, 2), seed);
    EXPECT_NE(seed_from_samples(samples, 1), seed);
    EXPECT_NE(seed_from_samples(std::span(samples).first(47998), 2), seed);
    samples[30000] = std::nextafter(samples[30000], 1.0f);
    EXPECT_NE(seed_from_samples(samples, 2), seed);
}

// A gain of 0 dB leaves every sample's bits as they were; any other is one
// float factor for all.
TEST(Gain, IsOneFloatFactorForEverySample) {
    const auto samples = quiet_sine(1000);
    auto same = samples;
    apply_gain(same, 0.0);
    EXPECT_EQ(same, samples);
    auto gained = samples;
    apply_gain(gained, -6.5);
    const auto factor = static_cast<float>(std::pow(10.0, -6.5 / 20));
    for (std::size_t n = 0; n < samples.size(); ++n) ASSERT_EQ(gained[n], samples[n] * factor);
}

}  // namespace
}  // namespace sonavel::samples
