// Real files through the metered normalization: outputs on target in every
// format (96 kHz and 5.1 inputs included), one correction where a render
// misses and none where it would break the ceiling, short sounds, and what
// besides the sound reaches an output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using namespace sonavel::testing;

struct Rendered {
    ProcessResult result;
    std::string output;
    std::vector<std::string> messages;  // the "-->" lines

    bool said(std::string_view start) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& m) { return m.starts_with(start); });
    }
};

Rendered normalize_file(const TempDir& dir, const std::string& input, const std::string& format,
                        const std::string& mode, double lufs, double tp,
                        const std::string& preset = "Transparent",
                        const std::string& peak_handling = "limit", int bitrate_kbps = 0) {
    Rendered rendered;
    rendered.output = dir.file(fs::path(input).stem().string() + "-" + mode + "-Normalized" +
                               constants::output_extension_for_format(format));
    FFMpegProcessor processor(FFMPEG_DIR, [&](const std::string& line) {
        if (line.starts_with("-->")) rendered.messages.push_back(line);
    });
    rendered.result = processor.normalize(input, rendered.output, audio::custom_spec(lufs, tp),
                                          *constants::codec_for_format(format), {bitrate_kbps},
                                          mode, format, preset, peak_handling);
    return rendered;
}

// The output lands on the target under the ceiling, by loudgain, and the
// figures Sonavel reported are loudgain's within 0.05.
void expect_on_target(const Rendered& rendered, double lufs, double tp, double tolerance) {
    ASSERT_EQ(rendered.result.return_code, 0) << rendered.result.text;
    const Loudness measured = measure_loudness(rendered.output);
    EXPECT_NEAR(measured.integrated_lufs, lufs, tolerance);
    EXPECT_LE(measured.true_peak_dbtp, tp + 0.3);
    ASSERT_TRUE(rendered.result.output_loudness);
    EXPECT_NEAR(rendered.result.output_loudness->integrated_lufs, measured.integrated_lufs, 0.05)
        << "the result line against libebur128";
}

// Resampling to 48 kHz drops what the meter counted above 24 kHz, and a
// down-mix weighs the channels anew: where the output needs either (96 kHz
// into MP3 and Vorbis, 5.1 into MP3), the gain comes from the converted
// signal, which libebur128 reads alike; where the format keeps the input's
// shape (96 kHz AAC, 5.1 AAC and Vorbis), from the input as it is. (What the
// lossy encoders then cut above 20 kHz of these noisy fixtures, the
// correction takes care of.)
TEST(ExactLoudness, HighRateAndSurroundInputsLandInEveryLossyFormat) {
    TempDir dir;
    const std::string wide = dir.file("wide.wav");
    const std::string surround = dir.file("surround.wav");
    make_wide_range(wide);
    make_surround(surround);
    const struct {
        const std::string& input;
        std::vector<std::string> converted_formats;
        std::vector<std::string> kept_formats;
    } cases[] = {{wide, {"MP3", "OGG"}, {"AAC"}}, {surround, {"MP3"}, {"AAC", "OGG"}}};
    for (const auto& c : cases) {
        const std::string converted = dir.file("converted.wav");
        // Converted as Sonavel converts: soxr's flat top octave keeps 0.05 LU
        // of this noise that ffmpeg's own resampler takes away.
        make_audio({"-i", c.input, "-af", "aresample=48000:resampler=soxr:precision=20", "-ac",
                    "2", "-c:a", "pcm_f32le"},
                   converted);
        const double converted_lufs = measure_loudness(converted).integrated_lufs;
        const double own_lufs = measure_loudness(c.input).integrated_lufs;
        ASSERT_GT(std::abs(converted_lufs - own_lufs), 0.4)
            << "the conversion moves the loudness of " << c.input;
        for (const auto* formats : {&c.converted_formats, &c.kept_formats}) {
            for (const std::string& format : *formats) {
                SCOPED_TRACE(c.input + " " + format);
                const Rendered rendered = normalize_file(dir, c.input, format, "linear", -16, -1.5);
                expect_on_target(rendered, -16, -1.5, 0.2);
                ASSERT_TRUE(rendered.result.input_loudness);
                EXPECT_NEAR(rendered.result.input_loudness->integrated_lufs,
                            formats == &c.converted_formats ? converted_lufs : own_lufs, 0.05);
            }
        }
    }
}

TEST(ExactLoudness, WideRangeLandsWithinATenthOnTheFirstRender) {
    TempDir dir;
    const std::string wide = dir.file("wide.wav");
    make_wide_range(wide);
    ASSERT_GT(measure_loudness(wide).range_lu, 18.0) << "the fixture is wide";
    for (const std::string format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        const Rendered rendered = normalize_file(dir, wide, format, "linear", -16, -1.5);
        expect_on_target(rendered, -16, -1.5, 0.1);
        EXPECT_FALSE(rendered.said("--> Correction")) << "right the first time";
        EXPECT_EQ(rendered.result.gain_used, "linear");
    }
}

// loudnorm's dynamic mode lands where its own estimate says, which on
// material with a wide range is not where the meter says.
TEST(ExactLoudness, AMissedRenderIsCorrectedOnce) {
    TempDir dir;
    const std::string wide = dir.file("wide.wav");
    make_wide_range(wide);
    const Rendered rendered = normalize_file(dir, wide, "FLAC", "dynamic", -20, -1);
    EXPECT_TRUE(rendered.said("--> Correction")) << rendered.result.text;
    expect_on_target(rendered, -20, -1, 0.2);
    EXPECT_FALSE(fs::exists(dir.file("wide-dynamic-Normalized.2.temp.flac")));
}

// A fading chime whose peak lies 15 dB above its loudness: at -16 LUFS
// under a -1.5 dBTP ceiling, with the gain held back, it must stop at the
// ceiling. loudnorm's
// 3 s window turns the same chime down to -30 LUFS instead, in both modes.
TEST(ExactLoudness, ShortSoundHeldBackByTheCeilingStopsAtIt) {
    TempDir dir;
    const std::string chime = dir.file("chime.wav");
    make_chime(chime, 1.09, 0.5);
    const Loudness input = measure_loudness(chime);
    ASSERT_GT(input.true_peak_dbtp - input.integrated_lufs, 14.5 + 0.3) << "a peaky chime";
    for (const std::string mode : {"linear", "dynamic"}) {
        SCOPED_TRACE(mode);
        const Rendered rendered =
            normalize_file(dir, chime, "WAV", mode, -16, -1.5, "Transparent", "lower");
        ASSERT_EQ(rendered.result.return_code, 0) << rendered.result.text;
        EXPECT_TRUE(rendered.said("--> Note: the true-peak ceiling held the gain"));
        // Held back on purpose, it misses the target, which its verdict says.
        EXPECT_TRUE(rendered.result.off_target);
        EXPECT_NE(rendered.result.text.find(" is off target: its loudness misses by -"),
                  std::string::npos)
            << rendered.result.text;
        EXPECT_FALSE(rendered.said("--> Correction")) << "a correction would break the ceiling";
        const Loudness measured = measure_loudness(rendered.output);
        EXPECT_NEAR(measured.true_peak_dbtp, -1.5, 0.3) << "held at the ceiling, not below";
        EXPECT_NEAR(measured.integrated_lufs, input.integrated_lufs + (-1.5 - input.true_peak_dbtp),
                    0.2);
    }
}

TEST(ExactLoudness, ShortFadingSoundsReachTheTargetInBothModes) {
    TempDir dir;
    for (const double amplitude : {0.2, 0.5}) {
        const std::string chime = dir.file("chime-" + std::to_string(amplitude) + ".wav");
        make_chime(chime, 1.09, amplitude);
        for (const std::string mode : {"linear", "dynamic"}) {
            for (const std::string format : {"WAV", "MP3", "AAC", "OGG"}) {
                SCOPED_TRACE(std::to_string(amplitude) + " " + mode + " " + format);
                const Rendered rendered = normalize_file(dir, chime, format, mode, -18, -1);
                expect_on_target(rendered, -18, -1, 0.1);
                EXPECT_TRUE(rendered.said("--> Phase 2/2: Applying Transparent + "));
                // The AAC encoder leaves so short a sound 0.1 to 0.3 LU
                // louder than the gain asked; the second render moves the
                // gain by as much.
                if (format == "AAC") {
                    EXPECT_TRUE(rendered.said("--> Correction: "));
                }
            }
        }
    }
}

TEST(ExactLoudness, TooShortToMeasureIsAnErrorInBothModes) {
    TempDir dir;
    const std::string blip = dir.file("blip.wav");
    make_chime(blip, 0.3, 0.5);
    for (const std::string mode : {"linear", "dynamic"}) {
        const Rendered rendered = normalize_file(dir, blip, "WAV", mode, -16, -1.5);
        EXPECT_EQ(rendered.result.return_code, -1) << mode;
        EXPECT_EQ(rendered.result.text,
                  "Error: blip.wav is silent or too short to measure its loudness.");
        EXPECT_FALSE(fs::exists(rendered.output));
    }
}

// ffprobe's whole view of a file: streams with their dispositions and tags,
// the container's tags.
std::string everything_about(const std::string& file) {
    const auto run = run_program({FFPROBE, "-v", "error", "-show_streams", "-show_format", file});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return run.standard_output;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string extract_cover(const TempDir& dir, const std::string& file) {
    const std::string picture = dir.file("extracted.jpg");
    make_audio({"-i", file, "-map", "0:v", "-c", "copy", "-f", "image2"}, picture);
    return read_file(picture);
}

TEST(ExactLoudness, CoversKeptUnchangedAndLoudnessTagsLeftOut) {
    TempDir dir;
    const std::string cover = dir.file("cover.jpg");
    make_audio({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-frames:v", "1"}, cover);
    const std::vector<std::string> loudness_tags{
        "-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB", "-metadata", "replaygain_album_peak=0.98",
        "-metadata", "R128_TRACK_GAIN=-512",           "-metadata", "iTunNORM= 00000A0B 00000C0D"};
    const struct {
        const char* name;
        std::string codec;
        std::vector<std::string> extra;
    } inputs[] = {
        {"in.mp3", "libmp3lame", {"-id3v2_version", "3"}},
        {"in.flac", "flac", {}},
        // The MP4 muxer writes a cover or free-form tags, not both at once.
        {"in.m4a", "aac", {}},
    };
    for (const auto& in : inputs) {
        const std::string input = dir.file(in.name);
        std::vector<std::string> args{
            "-f",           "lavfi",     "-i",        "sine=f=440:d=4", "-i",
            cover,          "-map",      "0",         "-map",           "1",
            "-c:a",         in.codec,    "-c:v",      "copy",           "-disposition:v",
            "attached_pic", "-metadata", "title=Song"};
        if (std::string(in.name) != "in.m4a")
            args.insert(args.end(), loudness_tags.begin(), loudness_tags.end());
        args.insert(args.end(), in.extra.begin(), in.extra.end());
        make_audio(args, input);
        ASSERT_NE(everything_about(input).find("attached_pic=1"), std::string::npos);

        for (const auto format : constants::OUTPUT_FORMATS_LIST) {
            SCOPED_TRACE(std::string(in.name) + " -> " + std::string(format));
            const Rendered rendered =
                normalize_file(dir, input, std::string(format), "linear", -16, -1.5);
            ASSERT_EQ(rendered.result.return_code, 0) << rendered.result.text;
            const std::string facts = everything_about(rendered.output);
            const bool keeps_cover = format == "MP3" || format == "FLAC";
            EXPECT_NE(facts.find("codec_type=audio"), std::string::npos);
            EXPECT_EQ(facts.find("codec_type=video") != std::string::npos, keeps_cover) << facts;
            if (keeps_cover) {
                EXPECT_NE(facts.find("attached_pic=1"), std::string::npos) << facts;
                EXPECT_EQ(extract_cover(dir, rendered.output), read_file(cover))
                    << "the cover is copied byte for byte";
            }
            const std::string lowered = lower(facts);
            for (const char* tag : {"replaygain", "r128_", "itunnorm"})
                EXPECT_EQ(lowered.find(tag), std::string::npos) << tag << "\n" << facts;
            // Raw AAC has no place for tags at all.
            if (format != "AAC") {
                EXPECT_NE(facts.find("TAG:title=Song"), std::string::npos) << facts;
            }
        }
    }
}

// An Opus file (".opus", Opus's own extension) decodes at 48 kHz, whatever
// the rate it was made from; its recording-like content lands in every
// format like any other input's, and its loudness tags stay behind.
TEST(ExactLoudness, AnOpusInputLandsInEveryFormat) {
    TempDir dir;
    const std::string input = dir.file("episode.opus");
    make_audio({"-f", "lavfi", "-i",
                "aevalsrc=exprs='if(lt(t,1),0,0.1*(2*random(0)-1)+0.5*exp(-25*mod(t,0.6))*"
                "sin(2*PI*120*t))*min(1,(12-t)/3)':s=44100:d=12",
                "-ac", "1", "-c:a", "libopus", "-b:a", "64k", "-metadata", "R128_TRACK_GAIN=-1280"},
               input);
    for (const auto format : constants::OUTPUT_FORMATS_LIST) {
        SCOPED_TRACE(format);
        // At the automatic rate a mono lossy output's lowpass takes the top
        // of this white bed, and the limited correction ends up to 0.25 LU
        // short (its text says so); the speech fixtures of the accuracy
        // matrix hold the automatic rates to the goals.
        const Rendered rendered = normalize_file(dir, input, std::string(format), "linear", -16,
                                                 -1.5, "Transparent", "limit", 160);
        const bool lossless = format == "WAV" || format == "FLAC";
        expect_on_target(rendered, -16, -1.5, lossless ? 0.1 : 0.2);
        EXPECT_EQ(lower(everything_about(rendered.output)).find("r128_"), std::string::npos);
    }
}

TEST(ExactLoudness, TagsOfEveryInputKindReachEveryOutputThatHoldsTags) {
    // Ogg keeps its tags on the audio stream, the others in the container; a
    // raw AAC input carries them in an ID3 header. A raw AAC output has no
    // place for tags and is left out.
    const struct {
        const char* name;
        std::vector<std::string> encoding;
    } inputs[] = {
        {"in.wav", {"-c:a", "pcm_s16le"}},
        {"in.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}},
        {"in.flac", {"-c:a", "flac"}},
        {"in.aac", {"-c:a", "aac", "-write_id3v2", "1"}},
        {"vorbis.ogg", {"-c:a", "libvorbis"}},
        {"opus.ogg", {"-c:a", "libopus"}},
        {"in.opus", {"-c:a", "libopus"}},
        {"in.m4a", {"-c:a", "aac"}},
    };
    TempDir dir;
    for (const auto& in : inputs) {
        const std::string input = dir.file(in.name);
        std::vector<std::string> args{"-f",        "lavfi",
                                      "-i",        "sine=f=440:d=3",
                                      "-metadata", "title=Song",
                                      "-metadata", "artist=Band",
                                      "-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB"};
        args.insert(args.end(), in.encoding.begin(), in.encoding.end());
        make_audio(args, input);
        ASSERT_NE(everything_about(input).find("title=Song"), std::string::npos) << in.name;

        for (const std::string format : {"WAV", "MP3", "FLAC", "OGG"}) {
            SCOPED_TRACE(std::string(in.name) + " -> " + format);
            const Rendered rendered = normalize_file(dir, input, format, "linear", -16, -1.5);
            ASSERT_EQ(rendered.result.return_code, 0) << rendered.result.text;
            const std::string facts = everything_about(rendered.output);
            EXPECT_NE(facts.find("TAG:title=Song"), std::string::npos) << facts;
            EXPECT_NE(facts.find("TAG:artist=Band"), std::string::npos) << facts;
            EXPECT_EQ(lower(facts).find("replaygain"), std::string::npos) << facts;
        }
    }
}

TEST(ExactLoudness, OnlyTheFirstAudioStreamReachesTheOutput) {
    TempDir dir;
    const std::string input = dir.file("video.m4a");
    make_audio(
        {"-f",   "lavfi",  "-i",   "sine=f=440:d=4",
         "-f",   "lavfi",  "-i",   "testsrc=s=64x64:d=4",
         "-f",   "lavfi",  "-i",   "aevalsrc=exprs='0.1*sin(2*PI*220*t)|0.1*sin(2*PI*330*t)':d=4",
         "-map", "0",      "-map", "1",
         "-map", "2",      "-c:a", "aac",
         "-c:v", "libx264"},
        input);
    for (const std::string format : {"MP3", "FLAC", "WAV"}) {
        SCOPED_TRACE(format);
        const Rendered rendered = normalize_file(dir, input, format, "dynamic", -16, -1.5);
        ASSERT_EQ(rendered.result.return_code, 0) << rendered.result.text;
        const std::string facts = everything_about(rendered.output);
        EXPECT_EQ(facts.find("codec_type=video"), std::string::npos) << facts;
        EXPECT_EQ(facts.find("index=1"), std::string::npos) << "one stream only";
        if (format != "MP3") {
            EXPECT_NE(facts.find("channels=1"), std::string::npos) << facts;
        }
    }
}

}  // namespace
}  // namespace sonavel::audio
