// The sample path's own pieces: how a limiter's gain is landed, and what the
// encoder is handed.
#include "audio/sample_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/decoded_meter.h"

namespace sonavel::audio {
namespace {

// A level that rises with the gain one for one up to a knee, then by
// `slope` a dB: a limiter that takes more the harder it is driven.
struct Response {
    double knee_gain;
    double slope;
    double level_at_zero;
    double operator()(double gain) const {
        const double under = std::min(gain, knee_gain);
        return level_at_zero + under + slope * std::max(0.0, gain - knee_gain);
    }
};

TEST(SamplePath, TheLimitersGainLandsTheLevelOrStopsAtTheMostItMayTake) {
    struct Case {
        const char* name;
        Response response;
        double start, landing, most_gain;
        bool reaches;
    };
    const Case cases[] = {
        {"one for one", {100, 1, -30}, 10, -14, 30, true},
        {"a limiter that takes a lot", {4, 0.25, -30}, 16, -24, 30, true},
        {"a limiter near its depth of use", {2, 0.08, -30}, 16, -27.5, 30, true},
        {"held back by the most gain", {4, 0.25, -30}, 16, -14, 12, false},
        {"started over the most gain", {100, 1, -30}, 20, -14, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double highest_tried = -INFINITY;
        int runs = 0;
        const auto trial = land(c.start, c.landing, c.most_gain, 8, [&](double gain) {
            ++runs;
            highest_tried = std::max(highest_tried, gain);
            return std::optional(Trial{gain, c.response(gain), 0});
        });
        ASSERT_TRUE(trial);
        EXPECT_LE(highest_tried, c.most_gain + 1e-9);
        if (c.reaches) {
            EXPECT_NEAR(trial->level, c.landing, LANDING_TOLERANCE_LU);
        } else {
            EXPECT_NEAR(trial->gain_db, c.most_gain, 1e-9);
            EXPECT_LT(trial->level, c.landing);
        }
        EXPECT_LE(runs, 8);
    }
}

TEST(SamplePath, AFailedTryFailsTheLanding) {
    int runs = 0;
    const auto trial = land(6, -14, 20, 8, [&](double gain) -> std::optional<Trial> {
        if (++runs == 2) return std::nullopt;
        return Trial{gain, -30 + gain * 0.5, 0};
    });
    EXPECT_FALSE(trial);
    EXPECT_EQ(runs, 2);
}

// A second of a quiet 16-bit sine with a full-scale click, as floats.
std::vector<float> sixteen_bit_signal(int rate, int channels) {
    std::vector<float> samples;
    for (int n = 0; n < rate; ++n)
        for (int c = 0; c < channels; ++c) {
            double value = 0.05 * std::sin(2 * std::numbers::pi * 440 * n / rate);
            if (n == rate / 2) value = 32767.0 / 32768;
            samples.push_back(static_cast<float>(std::round(value * 32768) / 32768));
        }
    return samples;
}

EncoderInput written_as(int bits, bool dither, std::uint64_t seed = 0, std::size_t skipped = 0) {
    EncoderInput shaping;
    shaping.bits = bits;
    shaping.dither = dither;
    shaping.seed = seed;
    shaping.skipped_frames = skipped;
    return shaping;
}

std::string fed(const SignalFormat& format, const EncoderInput& shaping,
                const std::vector<float>& samples, std::size_t chunk_frames,
                LoudnessReading* reading = nullptr) {
    EncoderFeed feed(format, shaping);
    std::string bytes = feed.header();
    const std::size_t step = chunk_frames * static_cast<std::size_t>(format.channels);
    for (std::size_t at = 0; at < samples.size(); at += step)
        feed.take(std::span(samples).subspan(at, std::min(step, samples.size() - at)), bytes);
    if (reading) *reading = feed.reading();
    return bytes;
}

TEST(SamplePath, UnchangedSamplesAreHandedOnAsTheyWere) {
    const SignalFormat format{44100, 2, 0x3};
    const std::vector<float> samples = sixteen_bit_signal(format.rate, format.channels);
    const std::string bytes = fed(format, written_as(16, false), samples, 1000);
    const std::string header = EncoderFeed(format, written_as(16, false)).header();
    ASSERT_EQ(bytes.size(), header.size() + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[header.size() + 2 * i]);
        const auto high = static_cast<unsigned char>(bytes[header.size() + 2 * i + 1]);
        const auto value = static_cast<std::int16_t>(low | high << 8);
        ASSERT_EQ(value, std::lround(samples[i] * 32768)) << "sample " << i;
    }
}

TEST(SamplePath, DitherGivesTheSameBytesHoweverTheStreamIsCut) {
    const SignalFormat format{48000, 2, 0x3};
    std::vector<float> samples = sixteen_bit_signal(format.rate, format.channels);
    for (float& s : samples) s *= 0.7071f;  // changed, so dithered
    const EncoderInput shaping = written_as(16, true, 12345);
    const std::string whole = fed(format, shaping, samples, samples.size());
    EXPECT_EQ(fed(format, shaping, samples, 777), whole);
    EXPECT_EQ(fed(format, shaping, samples, 1), whole.substr(0, whole.size()));
    EncoderInput other = shaping;
    other.seed = 54321;
    EXPECT_NE(fed(format, other, samples, 777), whole);
}

TEST(SamplePath, TheFeedsReadingIsThatOfTheStreamItWrites) {
    // Floats handed on as floats: the meter's reading of the bytes, read
    // back as ffmpeg's stream would be, is the feed's own.
    const SignalFormat format{48000, 2, 0x3};
    std::vector<float> samples = sixteen_bit_signal(format.rate, format.channels);
    LoudnessReading written;
    const std::string bytes = fed(format, written_as(0, false, 0, 1024), samples, 4096, &written);
    MeterFeed back;
    back.take(bytes);
    ASSERT_TRUE(back.reading());
    EXPECT_EQ(back.frames(), format.rate - 1024);
    EXPECT_EQ(kept_reading(*back.reading()), written);
    EXPECT_EQ(written.duration_seconds, (format.rate - 1024.0) / format.rate);
}

}  // namespace
}  // namespace sonavel::audio
