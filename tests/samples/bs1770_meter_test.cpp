// The meter against the figures EBU Tech 3341 (loudness, true peak) and EBU
// Tech 3342 (loudness range) give for their test signals, generated here as
// the documents describe them.
#include "samples/bs1770_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace sonavel::samples {
namespace {

struct Part {
    double dbfs;  // the sine's peak
    double seconds;
};

// A 1 kHz sine in every channel, at the levels of `parts` one after another,
// or at `channel_db` in each channel.
std::vector<float> sine(int rate, int channels, const std::vector<Part>& parts,
                        double frequency = 1000.0, std::vector<double> channel_db = {}) {
    std::vector<float> samples;
    long long n = 0;
    for (const auto& part : parts) {
        const auto frames = static_cast<long long>(std::llround(part.seconds * rate));
        for (long long i = 0; i < frames; ++i, ++n) {
            const double value =
                std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
            for (int c = 0; c < channels; ++c) {
                const double db = channel_db.empty() ? part.dbfs : channel_db[c];
                samples.push_back(static_cast<float>(std::pow(10.0, db / 20.0) * value));
            }
        }
    }
    return samples;
}

LoudnessReading measure(int rate, int channels, const std::vector<float>& samples) {
    Bs1770Meter meter(rate, channels);
    // In uneven pieces, as a pipe hands them over.
    std::size_t done = 0;
    const std::size_t total = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t piece = 1; done < total; piece = piece * 3 % 4099 + 1) {
        const std::size_t frames = std::min(piece, total - done);
        meter.add(samples.data() + done * static_cast<std::size_t>(channels), frames);
        done += frames;
    }
    return meter.reading();
}

struct LoudnessCase {
    const char* name;
    int channels;
    std::vector<Part> parts;
    std::vector<double> channel_db;
    double expected_lufs;
};

// EBU Tech 3341's loudness cases, their sines at 1 kHz, stereo but for 6.
const std::vector<LoudnessCase> TECH_3341 = {
    {"1: -23 dBFS", 2, {{-23, 20}}, {}, -23.0},
    {"2: -33 dBFS", 2, {{-33, 20}}, {}, -33.0},
    {"3: relative gate", 2, {{-36, 10}, {-23, 60}, {-36, 10}}, {}, -23.0},
    {"4: both gates", 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, {}, -23.0},
    {"5: no gate", 2, {{-26, 20}, {-20, 20.1}, {-26, 20}}, {}, -23.0},
    // The surrounds count 1.5 dB more than the front.
    {"6: 5.0 channels", 5, {{0, 20}}, {-28, -28, -24, -30, -30}, -23.0},
};

LoudnessReading measure_case(const LoudnessCase& c) {
    return measure(48000, c.channels, sine(48000, c.channels, c.parts, 1000.0, c.channel_db));
}

class Tech3341 : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(Tech3341, IntegratedLoudnessWithinATenth) {
    const auto& c = GetParam();
    EXPECT_NEAR(measure_case(c).integrated_lufs, c.expected_lufs, 0.1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Meter, Tech3341, ::testing::ValuesIn(TECH_3341));

struct RangeCase {
    const char* name;
    std::vector<Part> parts;
    double expected_lu;
};

// EBU Tech 3342's loudness range cases: stereo 1 kHz sines.
const std::vector<RangeCase> TECH_3342 = {
    {"1", {{-20, 20}, {-30, 20}}, 10},
    {"2", {{-20, 20}, {-15, 20}}, 5},
    {"3", {{-40, 20}, {-20, 20}}, 20},
    {"4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
};

class Tech3342 : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Tech3342, LoudnessRangeWithinOneLu) {
    const auto& c = GetParam();
    const auto reading = measure(48000, 2, sine(48000, 2, c.parts));
    EXPECT_NEAR(reading.range_lu, c.expected_lu, 1.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Meter, Tech3342, ::testing::ValuesIn(TECH_3342));

// A sine that rises steadily from -40 to -20 dBFS over a minute: the
// short-term values of its full windows spread evenly from -39.5 to -20.5
// LUFS (the windows' centres), so its range is that spread's 10th to 95th
// percentile: 0.85 of 19 LU.
TEST(Meter, TheRangeOfASteadyRiseIsItsSpreadBetweenThePercentiles) {
    const int rate = 48000;
    std::vector<float> samples;
    for (int i = 0; i < 60 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double value =
            std::pow(10.0, (-40.0 + t / 3.0) / 20.0) * std::sin(2 * std::numbers::pi * 1000.0 * t);
        samples.insert(samples.end(), 2, static_cast<float>(value));
    }
    EXPECT_NEAR(measure(rate, 2, samples).range_lu, 0.85 * 19.0, 0.15);
}

// A window not yet full counts what it lacks as silence, as FFmpeg's meter
// does: one second of a -23 LUFS tone reads -23 momentary, but its 3 s
// window holds a third of it.
TEST(Meter, AWindowNotYetFullCountsItsMissingPartAsSilence) {
    const auto second = measure(48000, 2, sine(48000, 2, {{-23, 1.0}}));
    EXPECT_NEAR(second.levels.max_momentary_lufs, -23.0, 0.05);
    EXPECT_NEAR(second.levels.max_short_term_lufs, -23.0 + 10 * std::log10(1.0 / 3.0), 0.05);
    EXPECT_EQ(second.short_term_lufs.size(), 10u) << "a value every 100 ms";
}

struct PeakCase {
    const char* name;
    double frequency_share;  // of the rate
    double phase_degrees;
    double peak_dbfs;
};

// EBU Tech 3341's true-peak cases: stereo sines at 48 kHz whose samples
// miss their crests.
const std::vector<PeakCase> TRUE_PEAK_CASES = {
    {"fs/4 at 0°", 0.25, 0, -6},
    {"fs/4 at 45°", 0.25, 45, -6},
    {"fs/6 at 60°", 1.0 / 6, 60, -6},
    {"fs/8 at 67.5°", 0.125, 67.5, -6},
    {"fs/4 at 45°, over full scale", 0.25, 45, 3},
};

// The case's sine, faded in over 100 ms: a sine that starts at full height
// starts with a step, and the step's own overshoot is no crest of the sine.
std::vector<float> peak_case_signal(const PeakCase& c) {
    const int rate = 48000;
    std::vector<float> samples;
    const double amplitude = std::pow(10.0, c.peak_dbfs / 20.0);
    for (int i = 0; i < rate; ++i) {
        const double fade =
            std::pow(std::sin(std::min(1.0, i / (rate / 10.0)) * std::numbers::pi / 2), 2);
        const double value = fade * amplitude *
                             std::sin(2 * std::numbers::pi * c.frequency_share * i +
                                      c.phase_degrees * std::numbers::pi / 180.0);
        samples.insert(samples.end(), 2, static_cast<float>(value));
    }
    return samples;
}

class TruePeak : public ::testing::TestWithParam<PeakCase> {};

// A sine whose samples miss its crests: its true peak within +0.2 / -0.4 dB
// (Tech 3341's tolerance), its sample peak exact.
TEST_P(TruePeak, FindsTheCrestBetweenSamples) {
    const auto& c = GetParam();
    const auto samples = peak_case_signal(c);
    double sample_peak = 0;
    for (const float sample : samples)
        sample_peak = std::max(sample_peak, std::abs(static_cast<double>(sample)));
    const auto reading = measure(48000, 2, samples);
    EXPECT_GE(reading.true_peak_dbtp, c.peak_dbfs - 0.4) << c.name;
    EXPECT_LE(reading.true_peak_dbtp, c.peak_dbfs + 0.2) << c.name;
    EXPECT_DOUBLE_EQ(reading.levels.sample_peak_dbfs, 20 * std::log10(sample_peak));
}

INSTANTIATE_TEST_SUITE_P(Meter, TruePeak, ::testing::ValuesIn(TRUE_PEAK_CASES));

// A stretch is left uninterpolated only where it cannot raise the peak: a
// crest between samples lower than an earlier sample still counts in full.
// Here the samples of a full-scale fs/4 sine at 45° (0.707) stay under a
// click of 0.8 before them, and its crest of 1.0 is found all the same.
TEST(Meter, ACrestBetweenSamplesUnderAnEarlierSampleStillCounts) {
    const int rate = 48000;
    std::vector<float> samples(static_cast<std::size_t>(rate) * 2, 0.0f);
    for (int i = rate / 2; i < rate; ++i) {
        const double fade = std::pow(
            std::sin(std::min(1.0, (i - rate / 2) / (rate / 10.0)) * std::numbers::pi / 2), 2);
        const auto value = static_cast<float>(fade * std::sin(std::numbers::pi * (i / 2.0 + 0.25)));
        samples[2 * static_cast<std::size_t>(i)] = samples[2 * static_cast<std::size_t>(i) + 1] =
            value;
    }
    const auto sine_alone = measure(rate, 2, samples);
    samples[2 * 4800] = 0.8f;
    const auto after_click = measure(rate, 2, samples);
    EXPECT_NEAR(sine_alone.true_peak_dbtp, 0.0, 0.05);
    EXPECT_DOUBLE_EQ(after_click.true_peak_dbtp, sine_alone.true_peak_dbtp);
    EXPECT_LT(after_click.levels.sample_peak_dbfs, -1.9);
}

// The points between samples bring every rate to at least 192 kHz: four a
// sample up to 88.2 kHz (176.4 kHz with two would not), two at 96 kHz. Each
// sine at a quarter of the rate, faded in, has its crests where only those
// points look: a quarter of a sample past one (where two points a sample
// read the samples' own -0.69 dB), or half of one.
TEST(Meter, EveryRateLooksForTheCrestWhereItsPointsFallBetweenSamples) {
    const struct {
        int rate;
        double phase_degrees;  // 67.5: the crests a quarter past a sample; 45: half
    } cases[] = {{44100, 67.5}, {48000, 67.5}, {88200, 67.5}, {96000, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<float> samples;
        for (int i = 0; i < c.rate; ++i) {
            const double fade =
                std::pow(std::sin(std::min(1.0, i / (c.rate / 10.0)) * std::numbers::pi / 2), 2);
            const double value = fade * std::sin(std::numbers::pi * i / 2.0 +
                                                 c.phase_degrees * std::numbers::pi / 180.0);
            samples.insert(samples.end(), 2, static_cast<float>(value));
        }
        const auto reading = measure(c.rate, 2, samples);
        EXPECT_LT(reading.levels.sample_peak_dbfs, -0.6) << "the samples miss the crests";
        EXPECT_NEAR(reading.true_peak_dbtp, 0.0, 0.05);
    }
}

// The RMS level counts every sample, those of a last step shorter than
// 100 ms too: a quiet bed, then a full-scale burst in the last 50 ms.
TEST(Meter, TheRmsCountsTheFramesOfALastPartialStep) {
    const int rate = 48000;
    const struct {
        const char* what;
        double seconds;
    } cases[] = {
        {"whole steps", 1.0}, {"a partial step after them", 1.05}, {"a partial step alone", 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frames = static_cast<int>(std::lround(c.seconds * rate));
        std::vector<float> samples;
        double squares = 0;
        for (int i = 0; i < frames; ++i) {
            const double level = i >= frames - rate / 20 ? 1.0 : 0.01;
            const auto value =
                static_cast<float>(level * std::sin(2 * std::numbers::pi * 440.0 * i / rate + 0.3));
            samples.insert(samples.end(), 2, value);
            squares += 2.0 * static_cast<double>(value) * value;
        }
        const double expected = 10 * std::log10(squares / (2.0 * frames));
        EXPECT_NEAR(measure(rate, 2, samples).levels.rms_dbfs, expected, 1e-6);
    }
}

// The K-weighting at 48 kHz is BS.1770-4's own filter: a 1 kHz sine reads
// its level in every rate the program meets.
TEST(Meter, EveryRateReadsTheSameLoudness) {
    for (const int rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const auto reading = measure(rate, 2, sine(rate, 2, {{-23, 10}}));
        EXPECT_NEAR(reading.integrated_lufs, -23.0, 0.05);
        EXPECT_NEAR(*reading.duration_seconds, 10.0, 1e-9);
    }
}

TEST(Meter, SilenceHasNoLoudnessAndAClickTheLoudnessOfItsBlocks) {
    std::vector<float> samples(48000 * 2, 0.0f);
    const auto silence = measure(48000, 2, samples);
    EXPECT_FALSE(silence.measurable());
    EXPECT_FALSE(std::isfinite(silence.true_peak_dbtp));
    // One full-scale sample in digital silence: every block that holds it
    // holds all of it, so the whole reads as one of them.
    samples[48000] = 1.0f;
    const auto click = measure(48000, 2, samples);
    ASSERT_TRUE(click.measurable());
    EXPECT_NEAR(click.integrated_lufs, click.levels.max_momentary_lufs, 1e-9);
    EXPECT_DOUBLE_EQ(click.levels.sample_peak_dbfs, 0.0);
    EXPECT_GE(click.true_peak_dbtp, 0.0);
    EXPECT_FALSE(std::isfinite(click.levels.noise_floor_dbfs)) << "every window holds silence";
    // Shorter than one block.
    EXPECT_FALSE(measure(48000, 2, sine(48000, 2, {{-10, 0.3}})).measurable());
}

// The LFE channel does not count, whatever it holds.
TEST(Meter, TheLfeIsLeftOutOfFivePointOne) {
    const auto with_lfe =
        measure(48000, 6, sine(48000, 6, {{0, 10}}, 1000.0, {-28, -28, -24, 0, -30, -30}));
    EXPECT_NEAR(with_lfe.integrated_lufs, -23.0, 0.1);
}

std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The conformance table of docs/accuracy.md is this meter's reading of every
// case above, between its two markers: a change of the meter that moves a
// figure shows in this test until the table says it too.
TEST(Meter, TheDocumentedConformanceTableIsWhatTheMeterReads) {
    std::string table = "| Case | Expected | Sonavel | Tolerance |\n| --- | --- | --- | --- |\n";
    for (const auto& c : TECH_3341)
        table += "| Tech 3341 case " + std::string(c.name) + " | " + figure(c.expected_lufs) +
                 " LUFS | " + figure(measure_case(c).integrated_lufs) + " LUFS | ±0.10 LU |\n";
    for (const auto& c : TECH_3342)
        table += "| Tech 3342 case " + std::string(c.name) + " | " + figure(c.expected_lu) +
                 " LU | " + figure(measure(48000, 2, sine(48000, 2, c.parts)).range_lu) +
                 " LU | ±1.00 LU |\n";
    for (const auto& c : TRUE_PEAK_CASES)
        table += "| Tech 3341 true peak, " + std::string(c.name) + " | " + figure(c.peak_dbfs) +
                 " dBTP | " + figure(measure(48000, 2, peak_case_signal(c)).true_peak_dbtp) +
                 " dBTP | +0.20 / −0.40 dB |\n";
    std::ifstream file(std::string(SONAVEL_SOURCE_DIR) + "/docs/accuracy.md", std::ios::binary);
    ASSERT_TRUE(file);
    const std::string page{std::istreambuf_iterator<char>(file), {}};
    const std::string start =
        "<!-- conformance table: from Meter.TheDocumentedConformanceTable -->\n";
    const std::string end = "<!-- end of the conformance table -->";
    const auto from = page.find(start);
    ASSERT_NE(from, std::string::npos) << "docs/accuracy.md lacks its table:\n" << table;
    const auto to = page.find(end, from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(page.substr(from + start.size(), to - from - start.size()), table);
}

}  // namespace
}  // namespace sonavel::samples
