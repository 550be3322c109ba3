// Where the sound of a decoded stream starts, found by the meter as the
// stream arrives.
#include "audio/decoded_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace sonavel::audio {
namespace {

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;

// A float WAV stream's header as ffmpeg writes one to a pipe: sizes unknown.
std::string wav_header() {
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    return "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + "fmt " + le(16, 4) + le(3, 2) + le(CHANNELS, 2) +
           le(RATE, 4) + le(RATE * 4 * CHANNELS, 4) + le(4 * CHANNELS, 2) + le(32, 2) + "data" +
           le(0xFFFFFFFF, 4);
}

// Interleaved stereo: digital silence for `silence` seconds, then a 1 kHz
// tone of `amplitude` (both channels) for `sound` seconds, then silence up
// to `seconds`.
std::vector<float> signal(double seconds, double silence, double sound, double amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    std::vector<float> samples(frames * CHANNELS, 0.0f);
    for (std::size_t n = static_cast<std::size_t>(silence * RATE);
         n < std::min(frames, static_cast<std::size_t>((silence + sound) * RATE)); ++n) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * n / RATE));
        samples[n * CHANNELS] = samples[n * CHANNELS + 1] = value;
    }
    return samples;
}

// The amplitude of that tone whose loudness is `lufs`, by the meter itself.
double amplitude_for(double lufs) {
    const std::vector<float> tone = signal(2, 0, 2, 0.1);
    samples::Bs1770Meter meter(RATE, CHANNELS);
    meter.add(tone.data(), tone.size() / CHANNELS);
    return 0.1 * std::pow(10.0, (lufs - meter.reading().integrated_lufs) / 20.0);
}

struct Scan {
    std::optional<double> start;
    std::size_t bytes_offered = 0;  // up to the end of the last read, the one refused
    long long frames_read = 0;
    std::string fault;
};

// The stream handed over in reads of `chunk` bytes, as a pipe gives them,
// until the feed wants no more.
Scan scan(const std::string& stream, std::size_t chunk = 4093) {
    SoundStartFeed feed;
    Scan result;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        result.bytes_offered = std::min(stream.size(), at + chunk);
        if (!feed.take(std::string_view(stream).substr(at, chunk))) break;
    }
    result.start = feed.start_seconds();
    result.frames_read = feed.feed().frames();
    result.fault = feed.feed().fault();
    return result;
}

std::string stream_of(const std::vector<float>& samples) {
    std::string stream = wav_header();
    stream.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return stream;
}

// The start of the first block over the absolute gate (a step early), a
// step being the 100 ms the meter's blocks are made of.
TEST(SoundStartFeed, FindsTheFirstBlockOverTheGateAndReadsNoFurther) {
    const struct {
        const char* name;
        std::vector<float> samples;
        std::optional<double> start;
    } cases[] = {
        {"sound at once", signal(20, 0, 20, 0.5), 0.0},
        // The block that ends with the sound's first step (2.5 to 2.6 s)
        // starts at 2.2 s; a step earlier is 2.1 s.
        {"2.5 s of digital silence, then sound", signal(20, 2.5, 17.5, 0.5), 2.1},
        // Room tone just over the gate counts as the sound's start, as it
        // counts for the integrated loudness: from the block that holds
        // three steps of it (-69.25 LUFS), not two (-71.0).
        {"room tone at -68 LUFS after 4 s", signal(20, 4, 16, amplitude_for(-68)), 3.8},
        {"a 50 ms click after 1 s", signal(20, 1, 0.05, 0.5), 0.6},
        {"a click in the first step", signal(20, 0.02, 0.05, 0.5), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = stream_of(c.samples);
        const Scan found = scan(stream);
        ASSERT_EQ(found.fault, "");
        ASSERT_TRUE(found.start);
        EXPECT_NEAR(*found.start, *c.start, 1e-9);
        // Refused the first read after the one that held the block's last
        // byte: the decoder is stopped there, not at the end of the file.
        const double block_end = *c.start < 0.05 ? 0.4 : *c.start + 0.5;
        const auto last_byte =
            wav_header().size() +
            static_cast<std::size_t>(std::lround(block_end * RATE)) * CHANNELS * sizeof(float);
        EXPECT_EQ(found.bytes_offered, (last_byte + 4092) / 4093 * 4093);
        EXPECT_LT(found.bytes_offered, stream.size() / 2);
    }
}

// Under the gate throughout, or never a whole block: no start, and the whole
// stream is read.
TEST(SoundStartFeed, NoStartWhereNoBlockPassesTheGate) {
    const struct {
        const char* name;
        std::vector<float> samples;
    } cases[] = {
        {"digital silence", signal(5, 0, 0, 0)},
        {"room tone at -72 LUFS", signal(5, 0, 5, amplitude_for(-72))},
        {"sound shorter than one block", signal(0.35, 0, 0.35, 0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = stream_of(c.samples);
        const Scan found = scan(stream);
        EXPECT_EQ(found.start, std::nullopt);
        EXPECT_EQ(found.bytes_offered, stream.size());
        EXPECT_EQ(found.frames_read, static_cast<long long>(c.samples.size() / CHANNELS));
    }
}

// The start is where the meter's own reading has its first gated block, by
// whatever reads the pipe gives.
TEST(SoundStartFeed, AgreesWithTheReadingsBlocksWhateverTheReads) {
    const std::vector<float> fade = [] {
        // 3 s of silence, then a tone fading in from -100 dBFS over 4 s.
        std::vector<float> samples = signal(8, 3, 5, 0.5);
        for (std::size_t n = 3 * RATE; n < samples.size() / CHANNELS; ++n) {
            const double rise = std::min(1.0, (static_cast<double>(n) / RATE - 3) / 4);
            const auto gain = static_cast<float>(std::pow(10.0, -5 * (1 - rise)));
            samples[n * CHANNELS] *= gain;
            samples[n * CHANNELS + 1] *= gain;
        }
        return samples;
    }();
    samples::Bs1770Meter meter(RATE, CHANNELS);
    meter.add(fade.data(), fade.size() / CHANNELS);
    const LoudnessReading reading = meter.reading();
    std::size_t first = 3;
    while (first < reading.momentary_lufs.size() && !(reading.momentary_lufs[first] > -70)) ++first;
    ASSERT_LT(first, reading.momentary_lufs.size());
    const double expected = (static_cast<double>(first) - 4) * 0.1;
    ASSERT_GT(expected, 3.0) << "the fade passes the gate after the silence";
    for (const std::size_t chunk : {std::size_t{3}, std::size_t{7}, std::size_t{65536}}) {
        SCOPED_TRACE(chunk);
        const Scan found = scan(stream_of(fade), chunk);
        ASSERT_TRUE(found.start);
        EXPECT_NEAR(*found.start, expected, 1e-9);
    }
}

TEST(SoundStartFeed, AStreamThatIsNoWavEndsTheScan) {
    const Scan found =
        scan("ID3 tags and then nothing of a WAV stream at all, " + std::string(10000, 'x'));
    EXPECT_EQ(found.fault, "the stream is not WAV");
    EXPECT_EQ(found.start, std::nullopt);
    EXPECT_LT(found.bytes_offered, std::size_t{10000}) << "refused at the first read";
}

}  // namespace
}  // namespace sonavel::audio
