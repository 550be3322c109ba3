// The limiter against Sonavel's meter: the ceiling held between samples on
// the signals that make limiters fail, the signal left alone where nothing
// needs limiting, every frame in its place, the same output however the
// stream is cut, the gain back at 1 after a peak, one gain for all channels.
#include "samples/true_peak_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "samples/gain.h"
#include "samples/test_signals.h"
#include "support/spectrum.h"

namespace sonavel::samples {
namespace {

using testing::made;
using testing::Signal;
using testing::true_peak_dbtp;

Signal limited(const Signal& in, const LimiterSettings& settings = {}, double gain_db = 0,
               double* deepest_db = nullptr) {
    Signal out{in.rate, in.channels, {}};
    const auto figures =
        gain_and_limit(in.samples, out.samples, in.rate, in.channels, gain_db, settings);
    if (deepest_db) *deepest_db = figures.deepest_reduction_db;
    return out;
}

// The stream cut into `cuts` (frames a call, over and over).
Signal limited_in_pieces(const Signal& in, const std::vector<std::size_t>& cuts,
                         const LimiterSettings& settings = {}) {
    TruePeakLimiter limiter(in.rate, in.channels, settings);
    Signal out{in.rate, in.channels, {}};
    const auto channels = static_cast<std::size_t>(in.channels);
    std::size_t done = 0;
    for (std::size_t i = 0; done < in.frames(); ++i) {
        const std::size_t frames = std::min(cuts[i % cuts.size()], in.frames() - done);
        limiter.process(std::span(in.samples).subspan(done * channels, frames * channels),
                        out.samples);
        done += frames;
    }
    limiter.finish(out.samples);
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct HotSignal {
    const char* name;
    std::function<Signal(int rate, int channels)> make;
};

// What makes a limiter pass its ceiling: crests between samples, energy up
// to the top of the band, peaks in the first and last frames.
const std::vector<HotSignal> HOT_SIGNALS = {
    {"hard-clipped master",
     [](int rate, int channels) { return testing::clipped_master(rate, channels, 1.5); }},
    {"full-scale sine at fs/4, 45 degrees",
     [](int rate, int channels) { return testing::quarter_rate_sine(rate, channels, 0.5); }},
    {"1 kHz square wave at full scale",
     [](int rate, int channels) {
         return made(rate, channels, 0.5, [&](long long n, int) {
             return std::fmod(static_cast<double>(n) * 1000 / rate, 1.0) < 0.5 ? 1.0 : -1.0;
         });
     }},
    {"square wave of 3 samples a half",
     [](int rate, int channels) {
         return made(rate, channels, 0.5,
                     [](long long n, int) { return (n / 3) % 2 ? 1.0 : -1.0; });
     }},
    {"full-scale impulses, one a channel apart",
     [](int rate, int channels) {
         return made(rate, channels, 0.5,
                     [](long long n, int c) { return n % 997 == 41 * c ? 1.0 : 0.0; });
     }},
    {"steps between full scale and minus full scale",
     [](int rate, int channels) {
         return made(rate, channels, 0.5,
                     [&](long long n, int) { return (n / (rate / 20)) % 2 ? 1.0 : -1.0; });
     }},
    {"a single sample at full scale in silence",
     [](int rate, int channels) {
         return made(rate, channels, 0.3,
                     [&](long long n, int) { return n == rate / 7 ? 1.0 : 0.0; });
     }},
    {"the first sample at full scale, then its opposite",
     [](int rate, int channels) {
         return made(rate, channels, 0.3, [](long long n, int) {
             return n == 0 ? 1.0 : n == 1 ? -1.0 : 0.0;
         });
     }},
    {"the last two samples at full scale, opposite",
     [](int rate, int channels) {
         const auto last = static_cast<long long>(std::llround(0.3 * rate)) - 1;
         return made(rate, channels, 0.3, [&](long long n, int) {
             return n == last ? 1.0 : n == last - 1 ? -1.0 : 0.0;
         });
     }},
    {"a clipped tone near the top of the band with noise, 8 dB over",
     [](int rate, int channels) {
         std::mt19937 random(5);
         std::normal_distribution<double> noise(0, 0.5);
         return made(rate, channels, 0.5, [&](long long n, int) {
             const double tone = 2 * std::sin(2 * std::numbers::pi * 0.41 * static_cast<double>(n));
             return 2.5 * std::clamp(tone + noise(random), -1.0, 1.0);
         });
     }},
    {"white noise 12 dB over full scale, clipped",
     [](int rate, int channels) {
         std::mt19937 random(3);
         std::normal_distribution<double> noise(0, 4);
         return made(rate, channels, 0.5,
                     [&](long long, int) { return std::clamp(noise(random), -1.0, 1.0); });
     }},
};

class HoldsTheCeiling : public ::testing::TestWithParam<HotSignal> {};

// At every rate and channel count the program meets, by the meter that
// judges the output. At the low rates of speech recordings the attack spans
// the fewest samples, and its gain changes most over the samples a point is
// interpolated from.
TEST_P(HoldsTheCeiling, AtEveryRateAndChannelCount) {
    for (const int rate : {8000, 22050, 44100, 48000, 96000})
        for (const int channels : {1, 2, 6}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            const Signal in = GetParam().make(rate, channels);
            ASSERT_GT(true_peak_dbtp(in), -0.1) << "the signal is hot to begin with";
            const Signal out = limited(in);
            ASSERT_EQ(out.samples.size(), in.samples.size());
            EXPECT_LE(true_peak_dbtp(out), -1.0);
        }
}

INSTANTIATE_TEST_SUITE_P(Limiter, HoldsTheCeiling, ::testing::ValuesIn(HOT_SIGNALS));

// Other ceilings, and gains that drive a master over them by 3 to 30 dB:
// the ceiling is met, and not by more than it takes (the loudest peak lands
// within a hundredth of a dB of it).
TEST(Limiter, LandsItsLoudestPeakOnTheCeiling) {
    const Signal master = testing::clipped_master(48000, 2, 2.0, 1.0);
    for (const double ceiling : {-0.1, -1.0, -2.0, -9.0})
        for (const double gain : {3.0, 9.0, 20.0}) {
            SCOPED_TRACE(std::to_string(ceiling) + " dBTP, +" + std::to_string(gain) + " dB");
            double deepest = 0;
            const Signal out = limited(master, {.ceiling_dbtp = ceiling}, gain, &deepest);
            const double peak = true_peak_dbtp(out);
            EXPECT_LE(peak, ceiling);
            EXPECT_GT(peak, ceiling - 0.01);
            EXPECT_NEAR(deepest, true_peak_dbtp(master) + gain - ceiling, 0.01);
        }
}

// Silence, and a signal 1 dB under the ceiling once gained, come out as the
// gained input to the bit.
TEST(Limiter, LeavesASignalThatNeedsNoLimitingAsItWas) {
    Signal quiet = testing::clipped_master(44100, 2, 1.0, 1.0);
    const double gain = -1.0 - 1.0 - true_peak_dbtp(quiet);
    double deepest = -1;
    const Signal out = limited(quiet, {}, gain, &deepest);
    apply_gain(quiet.samples, gain);
    EXPECT_TRUE(same_bits(out.samples, quiet.samples));
    EXPECT_EQ(deepest, 0.0);

    const Signal silence = made(48000, 6, 0.5, [](long long, int) { return 0.0; });
    EXPECT_TRUE(same_bits(limited(silence).samples, silence.samples));
    EXPECT_TRUE(limited(Signal{48000, 2, {}}).samples.empty());
}

// The look-ahead delays nothing the caller sees: a click too loud for the
// ceiling comes out as the loudest sample in its own frame, and the quiet
// tone around it is where it was.
TEST(Limiter, KeepsEveryFrameInItsPlace) {
    for (const int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        Signal in = testing::tone(rate, 2, 1.0, 440, 0.1);
        const std::size_t click = static_cast<std::size_t>(rate) / 3 + 5;
        in.at(click, 0) = in.at(click, 1) = 1.0f;
        const Signal out = limited(in);
        ASSERT_EQ(out.frames(), in.frames());
        std::size_t loudest = 0;
        for (std::size_t n = 0; n < out.frames(); ++n)
            if (std::abs(out.at(n, 0)) > std::abs(out.at(loudest, 0))) loudest = n;
        EXPECT_EQ(loudest, click);
        // Well before the click and well after its release, untouched.
        for (const std::size_t n : {click - static_cast<std::size_t>(rate) / 10,
                                    click + static_cast<std::size_t>(rate) / 10})
            EXPECT_EQ(out.at(n, 0), in.at(n, 0)) << n;
    }
}

// The stream cut into calls of any size, one frame up, gives the output of
// the whole signal in one call, to the bit, and the same deepest reduction.
TEST(Limiter, GivesTheSameOutputHoweverTheStreamIsCut) {
    // Driven less than a master, so that its quieter stretches need no
    // limiting and its louder ones do.
    const Signal in = testing::clipped_master(44100, 2, 1.5, 1.3);
    const Signal whole = limited(in);
    const std::vector<std::vector<std::size_t>> cuttings = {
        {1}, {7}, {64}, {4095, 1}, {9000}, {3, 1000, 17, 20000, 255}, {1u << 20}};
    for (const auto& cuts : cuttings) {
        SCOPED_TRACE(cuts.front());
        EXPECT_TRUE(same_bits(limited_in_pieces(in, cuts).samples, whole.samples));
    }
}

// After a burst that needs some 10 dB, the gain comes back to 1 within the
// look-ahead and the release, and the quiet tone after it passes as it
// was; during the burst the tone went down with it.
TEST(Limiter, ComesBackToUnityAfterAPeak) {
    const int rate = 48000;
    Signal in = testing::tone(rate, 1, 1.0, 1000, 0.2);
    const std::size_t start = rate / 4, end = start + rate / 50;
    for (std::size_t n = start; n < end; ++n) in.at(n, 0) += 2.6f * (n % 2 ? 1.0f : -1.0f);
    const LimiterSettings settings;
    const Signal out = limited(in, settings);
    EXPECT_LT(std::abs(out.at(start - 10, 0)), 0.9 * std::abs(in.at(start - 10, 0)) + 1e-6)
        << "the gain is down before the burst";
    const auto back = end + static_cast<std::size_t>(
                                (settings.lookahead_ms + settings.release_ms + 1) * rate / 1000);
    for (std::size_t n = back; n < in.frames(); ++n) ASSERT_EQ(out.at(n, 0), in.at(n, 0)) << n;
    // Still on the way back just after the burst.
    EXPECT_NE(out.at(end + static_cast<std::size_t>(rate) / 400, 0),
              in.at(end + static_cast<std::size_t>(rate) / 400, 0));
}

// One gain for all channels: a peak in the left channel takes the right
// down with it by the same factor at every frame, so that the image holds.
TEST(Limiter, GainsAllChannelsAlike) {
    const int rate = 48000;
    Signal in = made(rate, 2, 0.5, [&](long long n, int c) {
        const double t = static_cast<double>(n) / rate;
        const double quiet = 0.1 * std::sin(2 * std::numbers::pi * 300 * t);
        if (c == 1) return quiet;
        return quiet + (t > 0.2 && t < 0.25 ? 1.5 * std::sin(2 * std::numbers::pi * 60 * t) : 0.0);
    });
    const Signal out = limited(in);
    double right_reduced = 0;
    for (std::size_t n = 0; n < in.frames(); ++n) {
        if (std::abs(in.at(n, 0)) < 0.01 || std::abs(in.at(n, 1)) < 0.01) continue;
        const double left = out.at(n, 0) / in.at(n, 0), right = out.at(n, 1) / in.at(n, 1);
        ASSERT_NEAR(left, right, 1e-6) << n;
        right_reduced = std::max(right_reduced, 1 - right);
    }
    EXPECT_GT(right_reduced, 0.3) << "the right channel went down with the left";
}

// A steady tone held over the ceiling gets one steady gain: no distortion
// of its own (a limiter that follows every crest would make harmonics).
TEST(Limiter, HoldsASteadyToneWithoutDistortingIt) {
    const int rate = 48000;
    for (const double frequency : {1000.0, 60.0}) {
        SCOPED_TRACE(frequency);
        const Signal out =
            limited(testing::tone(rate, 1, 3.0, frequency, std::pow(10.0, 5 / 20.0)));
        std::vector<double> settled;
        for (std::size_t n = rate; n < 3 * static_cast<std::size_t>(rate) - rate / 2; ++n)
            settled.push_back(out.at(n, 0));
        const auto fit = testing::fit_sine(settled, frequency, rate);
        double residual = 0;
        for (const double r : fit.residual) residual += r * r;
        const double thd_n_db = 10 * std::log10(residual / static_cast<double>(settled.size()) /
                                                (fit.amplitude * fit.amplitude / 2));
        // The gain's ripple between the crests of a low tone lifts its
        // average a little over the ceiling its crests are held to.
        EXPECT_NEAR(20 * std::log10(fit.amplitude), -1.0, frequency > 100 ? 0.01 : 0.05);
        EXPECT_LT(thd_n_db, frequency > 100 ? -120.0 : -40.0);
    }
}

}  // namespace
}  // namespace sonavel::samples
