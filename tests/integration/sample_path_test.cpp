// The sample work against real FFmpeg: the WAV stream Sonavel writes is
// read back by FFmpeg's demuxer sample for sample, in its layout, and the
// limiter's output holds its ceiling by FFmpeg's own meter at 192 kHz.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/audio_fixtures.h"
#include "samples/dither.h"
#include "samples/test_signals.h"
#include "samples/true_peak_limiter.h"
#include "samples/wav_stream.h"
#include "support/ffmpeg_true_peak.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

using samples::SampleKind;

std::string ffprobe_field(const std::string& file, const std::string& entry) {
    const auto run = run_program({FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "stream=" + entry, "-of", "csv=p=0", file});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    std::string value = run.standard_output;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The samples FFmpeg decodes from `file`, as `format` ("s32le", "f32le").
std::string decoded(const std::string& file, const std::string& format) {
    const auto run = run_program({FFMPEG, "-v", "error", "-i", file, "-f", format, "-"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return run.standard_output;
}

// A header of unknown sizes, then the samples: FFmpeg reads the stream to
// its end, with the rate, the channels, their layout and the sample format
// of the header, and every sample as it was written.
TEST(SamplePath, FfmpegReadsTheWavStreamAsWritten) {
    TempDir dir;
    const struct {
        int rate, channels;
        const char* layout;
    } shapes[] = {{44100, 1, "mono"}, {48000, 2, "stereo"}, {96000, 6, "5.1"}};
    const struct {
        SampleKind kind;
        int bits;
        const char* codec;
    } kinds[] = {{SampleKind::s16, 16, "pcm_s16le"},
                 {SampleKind::s24, 24, "pcm_s24le"},
                 {SampleKind::f32, 32, "pcm_f32le"}};
    for (const auto& shape : shapes)
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.codec) + ", " + shape.layout);
            const Signal signal = made(shape.rate, shape.channels, 0.25, [](long long n, int c) {
                return 0.9 * std::sin(0.01 * static_cast<double>(n) * (c + 1));
            });
            std::string bytes = samples::wav_stream_header(shape.rate, shape.channels, kind.kind);
            std::vector<std::int32_t> integers(signal.samples.size());
            if (kind.kind == SampleKind::f32) {
                samples::append_samples(bytes, signal.samples);
            } else {
                samples::Dither(kind.bits, 1).quantize(signal.samples, integers);
                samples::append_samples(bytes, integers, kind.bits);
            }
            const std::string file = dir.file("stream.wav");
            write_file(file, bytes);
            EXPECT_EQ(ffprobe_field(file, "codec_name"), kind.codec);
            EXPECT_EQ(ffprobe_field(file, "sample_rate"), std::to_string(shape.rate));
            EXPECT_EQ(ffprobe_field(file, "channels"), std::to_string(shape.channels));
            EXPECT_EQ(ffprobe_field(file, "channel_layout"), shape.layout);
            if (kind.kind == SampleKind::f32) {
                const std::string back = decoded(file, "f32le");
                ASSERT_EQ(back.size(), signal.samples.size() * sizeof(float));
                EXPECT_EQ(std::memcmp(back.data(), signal.samples.data(), back.size()), 0);
            } else {
                const std::string back = decoded(file, "s32le");
                ASSERT_EQ(back.size(), integers.size() * 4);
                for (std::size_t i = 0; i < integers.size(); ++i) {
                    std::int32_t value;
                    std::memcpy(&value, back.data() + 4 * i, 4);
                    ASSERT_EQ(value,
                              static_cast<std::int32_t>(static_cast<std::uint32_t>(integers[i])
                                                        << (32 - kind.bits)))
                        << i;
                }
            }
        }
}

// Another meter, another interpolator: at 48 kHz its 192 kHz points are the
// limiter's, and it reads what Sonavel's meter reads. At 44.1 kHz they fall
// between the limiter's eight a sample, and its filter treats the top of
// the band otherwise: on a master clipped up to there it reads 0.05 dB
// more (0.09 dB with the meter's four points a sample), on a sine nothing
// more. The signals fade in and out: FFmpeg's resampler reads a signal
// that starts or stops at full height as if it went on beyond its ends
// (0.5 dB over on a sine at fs/4), where the meter hears silence.
TEST(SamplePath, LimitedMastersStayUnderTheCeilingByFfmpegsMeter) {
    TempDir dir;
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const Signal master = clipped_master(rate, 2, 3.0);
        // Faded in and out over a quarter of a second each.
        Signal faded_sine = quarter_rate_sine(rate, 2, 1.0);
        const std::size_t fade = faded_sine.frames() / 4;
        for (std::size_t n = 0; n < fade; ++n)
            for (int c = 0; c < 2; ++c) {
                const auto share = static_cast<float>(n) / static_cast<float>(fade);
                faded_sine.at(n, c) *= share;
                faded_sine.at(faded_sine.frames() - 1 - n, c) *= share;
            }
        for (const Signal* in : {&master, static_cast<const Signal*>(&faded_sine)}) {
            ASSERT_GT(true_peak_dbtp(*in), 1.0);
            std::vector<float> out;
            samples::gain_and_limit(in->samples, out, rate, 2, 0.0, {.ceiling_dbtp = -1.0});
            std::string bytes = samples::wav_stream_header(rate, 2, SampleKind::f32);
            samples::append_samples(bytes, out);
            write_file(dir.file("out.wav"), bytes);
            const double peak = ffmpeg_true_peak_dbtp(FFMPEG, {"-i", dir.file("out.wav")});
            EXPECT_LE(peak, rate == 48000 ? -1.0 + 0.005 : -1.0 + 0.1);
            EXPECT_GT(peak, -1.1) << "held at the ceiling, not far under it";
        }
    }
}

}  // namespace
}  // namespace sonavel::testing
