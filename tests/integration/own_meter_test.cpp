// Sonavel's own meter, fed by FFmpeg's decode, against FFmpeg's ebur128 and
// 192 kHz true peak and against libebur128 (loudgain), on material that
// behaves like recordings, in every layout and at rates from 8 to 192 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "audio/decoded_meter.h"
#include "audio/ffmpeg_processor.h"
#include "integration/audio_fixtures.h"
#include "integration/delivery_material.h"
#include "platform/child_process.h"
#include "support/ebur128_oracle.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// FFmpeg's own figures of a file: its ebur128 filter, and the true peak of
// the signal resampled to 192 kHz, read to three decimals.
audio::LoudnessReading ffmpeg_reading(const std::string& file) {
    const audio::LoudnessReading reading = ebur128_reading(FFMPEG, file);
    EXPECT_TRUE(reading.duration_seconds) << "FFmpeg's meter ran on " << file;
    return reading;
}

// An analysis gives that meter's reading, so its figures are held to the
// same tolerances (docs/accuracy.md).
TEST(OwnMeter, AgreesWithFfmpegsMeterAndLibebur128OnRecordingLikeMaterial) {
    TempDir dir;
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> materials = {
        {path("drums.wav"), [](const std::string& f) { make_recording(f, 30); }},
        {path("wide range 96k.wav"), make_wide_range},
        {path("surround 5.1.wav"), make_surround},
        {path("advert.wav"), make_advertisement},
        {path("chapter mono.wav"), [](const std::string& f) { make_chapter(f, -50); }},
        {path("chime 8k.wav"),
         [](const std::string& f) {
             make_signal("0.7*exp(-3*t)*sin(2*PI*880*t)", 8000, 6, "pcm_s16le", f);
         }},
        {path("music 192k.flac"),
         [](const std::string& f) {
             make_signal(
                 "if(lt(t,1),0,0.1*(2*random(0)-1)+0.8*exp(-30*mod(t,0.5))*sin(2*PI*90*t))"
                 "*min(1,(12-t)/2)",
                 192000, 12, "flac", f);
         }},
    };
    for (const auto& [file, make] : materials) {
        SCOPED_TRACE(fs::path(file).filename().string());
        make(file);
        audio::LoudnessReading own;
        audio::FFMpegProcessor processor(FFMPEG_DIR, {});
        const auto run = processor.meter(file, own);
        ASSERT_EQ(run.return_code, 0) << run.text;
        // An analysis is that meter's reading and no other.
        const auto analysis = processor.analyze(file);
        ASSERT_EQ(analysis.return_code, 0) << analysis.text;
        ASSERT_TRUE(analysis.input_loudness);
        EXPECT_EQ(*analysis.input_loudness, own);
        const auto ffmpeg = ffmpeg_reading(file);
        const auto libebur128 = measure_loudness(file);
        EXPECT_NEAR(own.integrated_lufs, ffmpeg.integrated_lufs, 0.01);
        EXPECT_NEAR(own.integrated_lufs, libebur128.integrated_lufs, 0.01 + 0.005);
        EXPECT_NEAR(own.true_peak_dbtp, ffmpeg.true_peak_dbtp, 0.05);
        // libebur128's interpolator passes less of the band's top: on white
        // noise at 48 kHz it reads 0.9 dB under the other two.
        if (fs::path(file).filename() != "surround 5.1.wav") {
            EXPECT_NEAR(own.true_peak_dbtp, libebur128.true_peak_dbtp, 0.05 + 0.005);
        }
        // libebur128 reads the range from a short-term value each second,
        // FFmpeg and this meter from one every 100 ms.
        EXPECT_NEAR(own.range_lu, ffmpeg.range_lu, 0.1);
        EXPECT_NEAR(own.levels.sample_peak_dbfs, ffmpeg.levels.sample_peak_dbfs, 0.001);
        EXPECT_NEAR(own.levels.rms_dbfs, ffmpeg.levels.rms_dbfs, 0.01);
        EXPECT_NEAR(own.levels.max_short_term_lufs, ffmpeg.levels.max_short_term_lufs, 0.05);
        EXPECT_NEAR(own.levels.max_momentary_lufs, ffmpeg.levels.max_momentary_lufs, 0.05);
        if (std::isfinite(ffmpeg.levels.noise_floor_dbfs)) {
            EXPECT_NEAR(own.levels.noise_floor_dbfs, ffmpeg.levels.noise_floor_dbfs, 0.05);
        }
        EXPECT_NEAR(*own.duration_seconds, *ffmpeg.duration_seconds, 0.01);
        std::printf(
            "%-20s I %.3f / %.3f / %.2f  LRA %.2f / %.2f / %.2f  TP %.3f / %.3f / %.2f  SP %.3f / "
            "%.3f\n",
            fs::path(file).filename().string().c_str(), own.integrated_lufs, ffmpeg.integrated_lufs,
            libebur128.integrated_lufs, own.range_lu, ffmpeg.range_lu, libebur128.range_lu,
            own.true_peak_dbtp, ffmpeg.true_peak_dbtp, libebur128.true_peak_dbtp,
            own.levels.sample_peak_dbfs, ffmpeg.levels.sample_peak_dbfs);
    }
}

// The stream's header names the layout: a 5.1 file's LFE is left out and its
// surrounds weigh +1.5 dB, whatever order the WAV mask lists them in.
TEST(OwnMeter, TheStreamsChannelMaskGivesEachChannelItsWeight) {
    const std::vector<std::pair<std::uint32_t, std::vector<double>>> cases = {
        {0x3F, {1, 1, 1, 0, 1.41, 1.41}},               // 5.1: FL FR FC LFE BL BR
        {0x60F, {1, 1, 1, 0, 1.41, 1.41}},              // 5.1 (side)
        {0x63F, {1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41}},  // 7.1
        {0x4, {1}},                                     // mono: the centre
        {0x3, {}},                                      // two bits for six channels
    };
    for (const auto& [mask, weights] : cases) {
        const int channels = weights.empty() ? 6 : static_cast<int>(weights.size());
        EXPECT_EQ(audio::mask_weights(mask, channels), weights) << mask;
    }
}

// A decoder that stops mid-frame, fails, or writes something other than a
// float WAV stream gives no reading.
TEST(OwnMeter, AStreamCutMidFrameOrAFailedDecodeGivesNoReading) {
    TempDir dir;
    const std::string file = (dir.path() / "tone.wav").string();
    make_signal("0.5*sin(2*PI*997*t)", 48000, 1, "pcm_s16le", file);
    platform::StartError error;
    const auto child = platform::ChildProcess::start(
        {FFMPEG, "-v", "error", "-i", file, "-af", "pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_f32le",
         "-f", "wav", "-"},
        platform::StdoutMode::capture, error);
    ASSERT_TRUE(child) << error.message;
    const std::string stream = child->read_all().standard_output;
    child->wait();
    // Cut into pieces of every size, the last frame short of its last byte.
    audio::MeterFeed feed;
    for (std::size_t at = 0, piece = 1; at + 1 < stream.size(); at += piece, piece = piece % 97 + 1)
        feed.take(std::string_view(stream).substr(at, std::min(piece, stream.size() - 1 - at)));
    EXPECT_EQ(feed.fault(), "");
    EXPECT_EQ(feed.frames(), 47999);
    EXPECT_EQ(feed.unfinished_bytes(), 7u);
    ASSERT_TRUE(feed.reading());
    EXPECT_NEAR(feed.reading()->levels.sample_peak_dbfs, 20 * std::log10(0.5), 0.001);

    // Samples of another kind, and bytes that are no WAV at all.
    for (const auto& [bytes, fault] : std::vector<std::pair<std::string, std::string>>{
             {"RIFF\xff\xff\xff\xffWAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\0\0\0"
              "\x04\0\x10\0data"s,
              "the stream's samples are not 32-bit float"},
             {"ID3 tags, then nothing", "the stream is not WAV"}}) {
        audio::MeterFeed other;
        other.take(bytes);
        EXPECT_EQ(other.fault(), fault);
        EXPECT_FALSE(other.reading());
    }

    write_file(dir.path() / "broken.wav", "RIFF but no audio");
    audio::LoudnessReading untouched;
    untouched.integrated_lufs = 1.0;
    const auto broken = audio::FFMpegProcessor(FFMPEG_DIR, {})
                            .meter((dir.path() / "broken.wav").string(), untouched);
    EXPECT_NE(broken.return_code, 0);
    EXPECT_EQ(untouched.integrated_lufs, 1.0) << "no reading of a failed run";
    EXPECT_NE(broken.text.find("broken.wav"), std::string::npos) << broken.text;
}

}  // namespace
}  // namespace sonavel::testing
