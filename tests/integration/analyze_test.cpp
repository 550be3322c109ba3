// The measuring pass and the stream query against the real FFmpeg programs,
// on fixtures generated here with lavfi sources.
#include <gtest/gtest.h>

#include "audio/ffmpeg_processor.h"
#include "audio/input_description.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "support/ebur128_oracle.h"
#include "support/temp_dir.h"
#include "support/testable_processor.h"

namespace sonavel::audio {
namespace {

using namespace sonavel::testing;

std::string make_wav(const TempDir& dir, const std::string& name, const std::string& codec,
                     const std::string& rate, const std::string& channels) {
    const std::string path = dir.file(name);
    make_audio({"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=" + rate, "-ac",
                channels, "-c:a", codec},
               path);
    return path;
}

TEST(Analyze, DescribesTheInputThenGivesTheMetersFigures) {
    TempDir dir;
    const auto input = make_wav(dir, "tone.wav", "pcm_s16le", "44100", "2");
    std::vector<std::string> lines;
    int children = 0;
    FFMpegProcessor processor(
        FFMPEG_DIR, [&](const std::string& line) { lines.push_back(line); },
        [&](auto) { ++children; });
    const auto result = processor.analyze(input);
    ASSERT_EQ(result.return_code, 0) << result.text;
    EXPECT_EQ(children, 1) << "one decode onto the meter, cancellable";
    EXPECT_EQ(result.text.find('\r'), std::string::npos);

    // ffmpeg's description of the input tells its stream's facts; no other
    // meter speaks, and the meter's two lines end the text.
    const auto described = read_input_description(result.text);
    ASSERT_TRUE(described) << result.text;
    EXPECT_EQ(described->stream.at("sample_rate"), "44100");
    EXPECT_EQ(described->stream.at("channels"), "2");
    for (const char* other : {"loudnorm", "input_i", "Parsed_", "ebur128", "Summary:"})
        EXPECT_EQ(result.text.find(other), std::string::npos) << other << "\n" << result.text;
    ASSERT_TRUE(result.input_loudness);
    const std::string last_lines =
        measured_line(*result.input_loudness) + levels_line(*result.input_loudness);
    EXPECT_TRUE(result.text.ends_with("\n" + last_lines)) << result.text;

    const Loudness reference = measure_loudness(input);
    EXPECT_NEAR(result.input_loudness->integrated_lufs, reference.integrated_lufs, 0.05);
    EXPECT_NEAR(result.input_loudness->true_peak_dbtp, reference.true_peak_dbtp, 0.1);

    // Every captured line reached the callback in order; the meter's own
    // output went nowhere, its figures are in the last two lines.
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_EQ(line.back(), '\n');
        joined += line;
    }
    EXPECT_EQ(joined, result.text);
    EXPECT_EQ(joined.find("ebur128@"), std::string::npos);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2] + lines.back(), last_lines);
    EXPECT_EQ(result.input_loudness->short_term_lufs.size(), 30u) << "3 s in 100 ms steps";

    // The RMS level and the sample peak are sox's, from the same decode.
    const auto stats = run_program({SONAVEL_SOX, input, "-n", "stats"});
    ASSERT_EQ(stats.exit_code, 0) << stats.standard_error;
    const auto sox_figure = [&](const std::string& label) {
        const auto at = stats.standard_error.find(label);
        EXPECT_NE(at, std::string::npos) << stats.standard_error;
        return std::stod(stats.standard_error.substr(at + label.size()));
    };
    EXPECT_NEAR(result.input_loudness->levels.rms_dbfs, sox_figure("RMS lev dB"), 0.01);
    EXPECT_NEAR(result.input_loudness->levels.sample_peak_dbfs, sox_figure("Pk lev dB"), 0.01);
}

TEST(Analyze, NonZeroExitForAnUnreadableInput) {
    TempDir dir;
    sonavel::testing::write_file(dir.path() / "notes.wav", "just text\n");
    FFMpegProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    const auto result = processor.analyze(dir.file("notes.wav"));
    EXPECT_NE(result.return_code, 0);
    EXPECT_NE(result.return_code, -1);
    EXPECT_FALSE(result.text.empty());
}

// A cut-off copy, whose container still states the whole length, is
// refused as normalize refuses it: the figures of the half that decodes are
// not the recording's. One that lost only its last frame is measured.
TEST(Analyze, AnInputThatEndsEarlyIsReportedAsDamaged) {
    TempDir dir;
    const std::string recording = dir.file("recording.wav");
    make_recording(recording, 20);
    make_audio({"-i", recording, "-c:a", "libmp3lame"}, dir.file("whole.mp3"));
    const std::string bytes = read_file(dir.file("whole.mp3"));
    for (const std::size_t kept_percent : {50, 99}) {
        SCOPED_TRACE(kept_percent);
        const std::string input = dir.file("cut.mp3");
        write_file(input, bytes.substr(0, bytes.size() * kept_percent / 100));
        FFMpegProcessor processor(FFMPEG_DIR, [](const std::string&) {});
        const auto result = processor.analyze(input);
        if (kept_percent == 99) {
            EXPECT_EQ(result.return_code, 0) << result.text;
            continue;
        }
        EXPECT_EQ(result.return_code, -1);
        EXPECT_TRUE(
            result.text.ends_with(" s could be decoded; the file is damaged or incomplete.\n"))
            << result.text;
        EXPECT_NE(result.text.find("Error: cut.mp3 ends early: only "), std::string::npos);
    }
}

// Where dynamic mode finds the sound of its input to start: our meter, on
// the decoded stream, finds the step FFmpeg's ebur128 finds, and stops the
// decoder there. Two minutes of recording-like sound (drum hits over a
// noise bed) after 2.5 s of digital silence, fading in from -100 dB over
// 4 s, so that the gate is passed well inside the fade.
TEST(SoundStart, FoundByOurMeterWhereEbur128FindsItWithTheDecoderStoppedThere) {
    TempDir dir;
    const std::string sound = "(0.05*(2*random(0)-1)+0.9*exp(-30*mod(t,0.5))*sin(2*PI*90*t))";
    const std::string fade = "if(lt(t,2.5),0,pow(10,-5*(1-min(1,(t-2.5)/4))))";
    const struct {
        const char* name;
        std::string expression;
        std::string filters_before;   // the user's
        std::optional<double> start;  // roughly; ebur128 says where exactly
    } cases[] = {
        {"silence, then a fade-in", fade + "*" + sound, "", 4.1},
        // The user's filter comes first: 30 dB down, the fade passes the
        // gate later.
        {"the same through the user's filter", fade + "*" + sound, "volume=-30dB", 5.3},
        {"sound at once", sound, "", 0.0},
        {"silence throughout", "0", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("input.flac");
        make_signal(c.expression + "|" + c.expression, 44100, 120, "flac", file);
        const auto oracle = ebur128_sound_start(FFMPEG, file, c.filters_before);
        ASSERT_EQ(oracle.has_value(), c.start.has_value());

        TestableProcessor processor(FFMPEG_DIR, {});
        processor.user_filters.before = c.filters_before;
        std::optional<double> start;
        const auto scan = processor._find_sound_start(file, start);
        ASSERT_EQ(scan.return_code, 0) << scan.text;
        ASSERT_EQ(start.has_value(), c.start.has_value());
        // The decode's last progress line: the whole file only where it
        // had to be read to its end.
        const auto decoded = progress_time(scan.text);
        if (!c.start) {
            ASSERT_TRUE(decoded) << scan.text;
            EXPECT_NEAR(*decoded, 120.0, 0.1) << "read to its end";
            continue;
        }
        EXPECT_NEAR(*start, *oracle, 1e-6);
        EXPECT_NEAR(*start, *c.start, 0.5);
        EXPECT_LT(decoded.value_or(0), 20.0) << "stopped early:\n" << scan.text;
    }
}

TEST(GetAudioInfo, ReportsRateFormatAndBitDepth) {
    TempDir dir;
    const struct {
        std::string codec;
        std::string rate;
        std::string channels;
        StreamRecord expected;
    } cases[] = {
        {"pcm_s24le",
         "44100",
         "2",
         {{"sample_rate", "44100"}, {"sample_fmt", "s32"}, {"bits_per_raw_sample", "24"}}},
        {"pcm_s16le", "48000", "1", {{"sample_rate", "48000"}, {"sample_fmt", "s16"}}},
    };
    TestableProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    for (const auto& c : cases) {
        const auto input = make_wav(dir, c.codec + ".wav", c.codec, c.rate, c.channels);
        const auto info = processor._get_audio_info(input);
        ASSERT_TRUE(info) << c.codec;
        for (const auto& [key, value] : c.expected) EXPECT_EQ(info->stream.at(key), value) << key;
        EXPECT_NEAR(info->duration_seconds.value_or(0), 3.0, 0.01);
    }
}

TEST(GetAudioInfo, NothingForFilesWithoutAudioOrWithoutFfprobe) {
    TempDir dir;
    sonavel::testing::write_file(dir.path() / "notes.txt", "just text\n");
    const std::string video_only = dir.file("picture.mkv");
    make_audio({"-f", "lavfi", "-i", "color=c=black:s=32x32:d=1", "-c:v", "ffv1"}, video_only);

    TestableProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    EXPECT_EQ(processor._get_audio_info(dir.file("notes.txt")), std::nullopt);
    EXPECT_EQ(processor._get_audio_info(video_only), std::nullopt);
    EXPECT_EQ(processor._get_audio_info(dir.file("missing.wav")), std::nullopt);

    const auto tone = make_wav(dir, "tone.wav", "pcm_s16le", "44100", "1");
    TestableProcessor without_ffprobe(dir.path().string(), [](const std::string&) {});
    EXPECT_EQ(without_ffprobe._get_audio_info(tone), std::nullopt);
}

// Linear normalization reads the stream facts from its meter's run instead of
// asking ffprobe; both must tell the same of every kind of input.
TEST(InputDescription, TellsWhatFfprobeTells) {
    TempDir dir;
    const std::string cover = dir.file("cover.jpg");
    make_audio({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-frames:v", "1"}, cover);
    const std::string tone = "sine=frequency=440:duration=4:sample_rate=";
    const struct {
        std::string name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"s16.wav", {"-f", "lavfi", "-i", tone + "44100", "-c:a", "pcm_s16le"}},
        {"s24.wav", {"-f", "lavfi", "-i", tone + "96000", "-ac", "2", "-c:a", "pcm_s24le"}},
        {"float-5.1.wav", {"-f", "lavfi", "-i", tone + "48000", "-ac", "6", "-c:a", "pcm_f32le"}},
        {"s24.flac", {"-f", "lavfi", "-i", tone + "88200", "-c:a", "flac", "-sample_fmt", "s32"}},
        // Its tags come before its streams in the description and must not
        // pass for one.
        {"cover-first-tagged.mp3",
         {"-i",
          cover,
          "-f",
          "lavfi",
          "-i",
          tone + "44100",
          "-map",
          "0",
          "-map",
          "1",
          "-c:v",
          "copy",
          "-disposition:v",
          "attached_pic",
          "-c:a",
          "libmp3lame",
          "-metadata",
          "title=Stream #0:0: Audio: pcm_u8, 8000 Hz, mono, u8",
          "-metadata",
          "comment=x\nStream #0:0: Audio: pcm_u8, 8000 Hz, mono, u8\n  Duration: 00:00:01.00"}},
        {"video-first.mp4",
         {"-f", "lavfi", "-i", "testsrc=s=64x64:d=4", "-f", "lavfi", "-i", tone + "32000", "-map",
          "0", "-map", "1", "-c:v", "libx264", "-c:a", "aac"}},
        {"vorbis.ogg", {"-f", "lavfi", "-i", tone + "22050", "-c:a", "libvorbis"}},
        {"short.wav", {"-f", "lavfi", "-i", "sine=duration=1.09", "-c:a", "pcm_s16le"}},
    };
    TestableProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.file(c.name);
        make_audio(c.arguments, input);
        const auto probed = processor._get_audio_info(input);
        ASSERT_TRUE(probed);
        LoudnessReading reading;
        const auto metering = processor._meter(input, "", reading);
        ASSERT_EQ(metering.return_code, 0) << metering.text;
        const auto described = read_input_description(metering.text);
        ASSERT_TRUE(described) << metering.text;

        EXPECT_EQ(described->stream.at("sample_rate"), probed->stream.at("sample_rate"));
        EXPECT_EQ(described->stream.at("sample_fmt"), probed->stream.at("sample_fmt"));
        const auto bits = [](const AudioInfo& info) {
            const auto found = info.stream.find("bits_per_raw_sample");
            return found != info.stream.end() && found->second == "24";
        };
        EXPECT_EQ(bits(*described), bits(*probed)) << "24-bit samples are told apart";
        ASSERT_TRUE(described->duration_seconds && probed->duration_seconds);
        EXPECT_NEAR(*described->duration_seconds, *probed->duration_seconds, 0.01);
        EXPECT_LE(*described->duration_seconds, *probed->duration_seconds);
    }
}

}  // namespace
}  // namespace sonavel::audio
