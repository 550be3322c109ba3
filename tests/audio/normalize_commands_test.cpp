// normalize with scripted stand-ins for ffmpeg and ffprobe: the exact
// commands of each mode and output, and what a render of our own sample
// path hands its encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "audio/output_shape.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "normalize_studio.h"

namespace sonavel::audio {
namespace {

using namespace studio;

TEST(Normalize, WorkedExamplesArgumentForArgument) {
    const struct {
        const char* name;
        std::string format, mode, preset;
        std::optional<std::string> meter_filters;  // in front of the input's meter, if metered
        std::vector<std::string> streams;          // after the sound's "-map"
        std::string filter;                        // loudnorm's render's; "" for our own
        std::vector<std::string> encoding;         // before "-y"
        int handed_bits;                           // what our own render hands on; 0: floats
        std::vector<std::string> messages;         // before "Checking..."
    } cases[] = {
        {"WAV linear Cohesive",
         "WAV",
         "linear",
         "Cohesive",
         COHESIVE,
         {},
         "",
         {"-ar", "44100", "-c:a", "pcm_s24le"},
         24,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Cohesive + 2-Pass Normalization...\n"}},
        {"MP3 dynamic Transparent",
         "MP3",
         "dynamic",
         "Transparent",
         std::nullopt,
         COVERS,
         "loudnorm=I=-14.0:TP=-1.0:print_format=summary",
         {"-id3v2_version", "3", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k"},
         0,
         {"--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n",
          "--> Encoding Track 01.wav as MP3, 44100 Hz, stereo, 320 kbit/s.\n"}},
        {"FLAC linear Transparent",
         "FLAC",
         "linear",
         "Transparent",
         "",
         COVERS,
         "",
         {"-ar", "44100", "-c:a", "flac"},
         24,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Transparent + 2-Pass Normalization...\n"}},
        {"AAC dynamic Punchy",
         "AAC",
         "dynamic",
         "Punchy",
         std::nullopt,
         {},
         PUNCHY + ",loudnorm=I=-14.0:TP=-1.0:print_format=summary",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "256k"},
         0,
         {"--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n",
          "--> Encoding Track 01.wav as AAC, 44100 Hz, stereo, 256 kbit/s.\n"}},
        {"OGG linear Aggressive",
         "OGG",
         "linear",
         "Aggressive",
         AGGRESSIVE,
         {},
         "",
         {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "192k"},
         0,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Aggressive + 2-Pass Normalization...\n",
          "--> Encoding Track 01.wav as OGG, 44100 Hz, stereo, 192 kbit/s.\n"}},
        // Opus is always 48 kHz, and the meter hears it so.
        {"OPUS linear Transparent",
         "OPUS",
         "linear",
         "Transparent",
         resampled("48000"),
         {},
         "",
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "128k"},
         0,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Transparent + 2-Pass Normalization...\n",
          "--> Encoding Track 01.wav as OPUS, 48000 Hz, stereo, 128 kbit/s.\n"}},
    };
    const Wav input = fake_stream(Answers{}.input_meter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio;
        const std::string extension = constants::output_extension_for_format(c.format);
        const auto result = studio.run(c.format, c.mode, c.preset);
        ASSERT_EQ(result.return_code, 0) << result.text;

        // Linear mode meters the input, keeps its samples and feeds them to
        // an encoder; loudnorm renders from the input itself.
        std::vector<std::string> render;
        if (c.filter.empty()) {
            render = encoder_call(studio.input, studio.temp(extension), c.streams, c.encoding);
        } else {
            render = {"-i", studio.input, "-map", "0:a:0"};
            render.insert(render.end(), c.streams.begin(), c.streams.end());
            render.insert(render.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
            render.insert(render.end(), CLEARED_TAGS.begin(), CLEARED_TAGS.end());
            render.insert(render.end(), {"-af", c.filter});
            render.insert(render.end(), c.encoding.begin(), c.encoding.end());
            render.insert(render.end(), {"-y", studio.temp(extension)});
        }
        // A lossless output whose header cannot tell that it holds every
        // sample handed over is read back, as every lossy one is.
        Calls expected;
        expected.push_back(c.meter_filters ? meter_call(studio.input, *c.meter_filters)
                                           : scan_call(studio.input));
        expected.push_back(render);
        expected.push_back(meter_call(studio.temp(extension), ""));
        EXPECT_EQ(studio.ffmpeg.calls(), expected);
        EXPECT_EQ(studio.children, static_cast<int>(expected.size()));
        // The input's meter, or the scan of a dynamic render, describes it.
        EXPECT_EQ(studio.probe_calls().size(), 0u);

        // The encoder is handed the kept samples with the gain to the
        // target, in the bits it writes, at the decoded stream's rate and
        // channels, every sample counted in the header.
        const auto handed = studio.handed();
        EXPECT_EQ(handed.has_value(), c.filter.empty());
        if (handed) {
            EXPECT_EQ(handed->bits, c.handed_bits == 0 ? 32 : c.handed_bits);
            EXPECT_EQ(handed->floats, c.handed_bits == 0);
            EXPECT_EQ(handed->rate, input.rate);
            EXPECT_EQ(handed->channels, input.channels);
            EXPECT_EQ(handed->frames(), input.frames());
            EXPECT_EQ(handed->counted_frames, input.frames());
            EXPECT_NEAR(reading_of(*handed).integrated_lufs, -14.0, 0.005);
        }

        auto messages = c.messages;
        messages.push_back("--> Checking the result of Track 01.wav...\n");
        messages.push_back("--> Result: -14.02 LUFS, -1.21 dBTP (target -14.0 LUFS, -1.0 dBTP)\n");
        // Custom's verdict too, limit by limit.
        messages.push_back(
            "--> Levels: max momentary -11.82 LUFS, max short-term -11.83 LUFS, sample peak -1.21 "
            "dBFS, RMS -20.46 dBFS, noise floor -25.08 dBFS\n");
        messages.push_back("--> Limits of Custom: target, ceiling hold.\n");
        EXPECT_EQ(studio.messages, messages);
        EXPECT_NE(result.text.find(messages.back() + "--> ffmpeg's output of the render:\n"),
                  std::string::npos)
            << "the figures go into the record, before ffmpeg's output";
        ASSERT_TRUE(result.output_loudness);
        EXPECT_NEAR(result.output_loudness->integrated_lufs, -14.02, 1e-6);
        EXPECT_EQ(result.input_loudness.has_value(), c.meter_filters.has_value());

        EXPECT_EQ(read_file(studio.output(extension)), "RENDERED");
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the output, no temporary file";
        EXPECT_EQ(read_file(studio.input), "INPUT") << "the input is never written";
    }
}

TEST(Normalize, WavEncoderFollowsTheInputSampleFormat) {
    const struct {
        std::optional<std::string> probe;  // ffprobe's output; nothing: no ffprobe at all
        std::vector<std::string> encoding;
    } cases[] = {
        {R"({"streams":[{"sample_rate":"48000","sample_fmt":"s16"}]})",
         {"-ar", "48000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"22050","sample_fmt":"s16p"}]})",
         {"-ar", "22050", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"96000","sample_fmt":"s32p","bits_per_raw_sample":"24"}]})",
         {"-ar", "96000", "-c:a", "pcm_s24le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"fltp"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"dbl"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"8000","sample_fmt":"u8"}]})",
         {"-ar", "8000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s64p"}]})",
         {"-ar", "44100", "-c:a", "pcm_s16le"}},
        // Without a sample format the encoder stays; without a rate, 48000;
        // either way the channels are the input's.
        {R"({"streams":[{"sample_rate":"32000"}]})", {"-ar", "32000", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_fmt":"s16"}]})", {"-ar", "48000", "-c:a", "pcm_s16le"}},
        // Nothing usable: 48 kHz stereo 32-bit float.
        {R"({"streams":[{}]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {R"({"streams":[]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {"not json", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {std::nullopt, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe.value_or("no ffprobe"));
        Studio studio(Answers{.input_meter = UNDESCRIBED}, c.probe);
        ASSERT_EQ(studio.run("WAV", "dynamic", "").return_code, 0);
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 2u) << "the render and the meter of its result";
        EXPECT_EQ(encoding_of(calls[0]), c.encoding);
    }
}

// Linear mode meters the input anyway; ffmpeg's description of it in that run
// stands in for ffprobe, which is asked only when the description is missing.
TEST(Normalize, LinearModeTakesTheStreamFactsFromItsMeter) {
    const Actions undescribed = meter_says("-20.310", "-9.520");
    const std::string short_description =
        "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:01.09, bitrate: 768 kb/s\n"
        "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, mono, s16, 768 kb/s\n";
    const std::string six_channels =
        "Input #0, flac, from 'Track 01.flac':\n  Duration: 00:00:10.00, bitrate: 3000 kb/s\n"
        "  Stream #0:0: Audio: flac, 44100 Hz, 5.1(side), s16\n";
    const struct {
        const char* name;
        std::string format;
        Actions input_meter;
        std::optional<std::string> probe;
        std::vector<std::string> meter_conversions;  // of each meter run of the input
        std::size_t probe_calls;
        int handed_bits;  // 0: floats
        std::vector<std::string> encoding;
    } cases[] = {
        {"described",
         "WAV",
         Answers{}.input_meter,
         PROBE_24_BIT,
         {""},
         0,
         24,
         {"-ar", "44100", "-c:a", "pcm_s24le"}},
        {"not described: ffprobe tells",
         "WAV",
         undescribed,
         PROBE_24_BIT,
         {""},
         1,
         24,
         {"-ar", "44100", "-c:a", "pcm_s24le"}},
        // The output falls back to 48 kHz stereo, which the first meter run
        // did not hear.
        {"nobody tells",
         "WAV",
         undescribed,
         std::nullopt,
         {"", "aformat=channel_layouts=stereo," + resampled("48000")},
         0,
         0,
         {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        // A lossy output keeps the input's rate and its one channel, at
        // half the stereo rate for a lossless input.
        {"described as short and mono",
         "MP3",
         described(short_description, meter_says("-17.100", "-5.000")),
         PROBE_24_BIT,
         {""},
         0,
         0,
         {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k"}},
        // Six channels are mixed to stereo for MP3, which the first meter
        // run did not hear.
        {"described as 5.1",
         "MP3",
         described(six_channels, meter_says("-17.100", "-5.000")),
         std::nullopt,
         {"", "aformat=sample_rates=44100:channel_layouts=stereo"},
         0,
         0,
         {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter}, c.probe);
        const auto result = studio.run(c.format, "linear", "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.meter_conversions.size() + 2)
            << "then the encoder and the meter of its file";
        for (std::size_t i = 0; i < c.meter_conversions.size(); ++i)
            EXPECT_EQ(calls[i], meter_call(studio.input, c.meter_conversions[i]));
        // The last meter run's samples, converted as they will be written,
        // are what the encoder gets: nothing converts them after it.
        const auto& render = calls[c.meter_conversions.size()];
        EXPECT_TRUE(is_encoder(render));
        EXPECT_EQ(filter_of(render), "");
        EXPECT_EQ(encoding_of(render), c.encoding);
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->floats, c.handed_bits == 0);
        EXPECT_EQ(handed->bits, c.handed_bits == 0 ? 32 : c.handed_bits);
        EXPECT_EQ(studio.probe_calls().size(), c.probe_calls);
    }
}

TEST(Normalize, DynamicModeTakesTheStreamFactsFromItsScan) {
    // ffprobe would say 96 kHz; the scan's own description, 44.1 kHz 24-bit, stands.
    Studio studio(
        Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.310", "-9.520"))},
        R"({"streams":[{"sample_rate":"96000","sample_fmt":"s16"}]})");
    ASSERT_EQ(studio.run("FLAC", "dynamic", "").return_code, 0);
    EXPECT_EQ(studio.probe_calls().size(), 0u) << "no ffprobe start";
    EXPECT_EQ(encoding_of(studio.work_calls().at(0)),
              (std::vector<std::string>{"-ar", "44100", "-c:a", "flac"}));
}

TEST(Normalize, FlacKeepsItsEncoderAndTheInputChannelsAndDepth) {
    Studio studio(Answers{.input_meter = UNDESCRIBED},
                  R"({"streams":[{"sample_rate":"96000","sample_fmt":"s16"}]})");
    ASSERT_EQ(studio.run("FLAC", "dynamic", "").return_code, 0);
    EXPECT_EQ(encoding_of(studio.work_calls().at(0)),
              (std::vector<std::string>{"-ar", "96000", "-c:a", "flac", "-sample_fmt", "s16"}));
}

// An ffmpeg built without soxr refuses it; the command runs again at once
// with ffmpeg's own resampler set for quality, the panel says so, and no
// later command of that ffmpeg asks for soxr again: neither the meter's
// conversion nor a render's own decode.
TEST(Normalize, AnFfmpegWithoutSoxrGetsItsOwnResamplerInstead) {
    const Actions without_soxr = {
        "if",   "resampler=soxr",
        "err",  escaped("[SWR @ 0x5] Requested resampling engine is unavailable\n"),
        "exit", "1",
        "end",  "-"};
    Studio studio(Answers{.first_of_all = without_soxr});
    const auto result = studio.run("OPUS", "linear", "");
    ASSERT_EQ(result.return_code, 0) << result.text;
    const auto calls = studio.work_calls();
    ASSERT_EQ(calls.size(), 4u) << "the meter twice, the encoder, the check";
    const std::string fallback = "aresample=48000:" + std::string(FALLBACK_RESAMPLER_OPTIONS);
    EXPECT_EQ(calls[0], meter_call(studio.input, resampled("48000")));
    EXPECT_EQ(calls[1], meter_call(studio.input, fallback));
    EXPECT_TRUE(is_encoder(calls[2]));
    EXPECT_EQ(std::ranges::count(studio.messages,
                                 "--> Note: this ffmpeg was built without the soxr resampler; its "
                                 "own resampler is used instead.\n"),
              1);

    // Another batch with the same ffmpeg knows it already, and a filter of
    // the user's after the gain has the render decode the input again.
    FFMpegProcessor again(studio.dir.path().string(), {});
    again.user_filters.after = "afade=t=out:st=8:d=2";
    ASSERT_EQ(again
                  .normalize(studio.input, studio.output(".opus"), audio::custom_spec(-14.0, -1.0),
                             "libopus", {}, "linear", "OPUS")
                  .return_code,
              0);
    const auto later = studio.work_calls();
    ASSERT_GT(later.size(), calls.size());
    EXPECT_EQ(later[calls.size()], meter_call(studio.input, fallback + ",afade=t=out:st=8:d=2"));
    const auto decode = std::find_if(later.begin(), later.end(), is_decode);
    ASSERT_NE(decode, later.end());
    EXPECT_EQ(*decode,
              decode_call(studio.input, fallback + ",volume=6.310dB,afade=t=out:st=8:d=2"));
}

TEST(Normalize, OnlyLinearExactlyMetersTheInputFirst) {
    for (const std::string mode : {"linear", "dynamic", "", "Linear", "LINEAR"}) {
        Studio studio;
        ASSERT_EQ(studio.run("MP3", mode, "Transparent").return_code, 0) << mode;
        EXPECT_EQ(studio.work_calls().size(), mode == "linear" ? 3u : 2u) << mode;
    }
}

TEST(Normalize, PresetNameInMessagesAndChain) {
    const struct {
        std::string preset;
        std::string message;
        std::string filter;
    } cases[] = {
        {"", "--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Kraftvoll", "--> Phase 1/1: Applying Kraftvoll + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Punchy", "--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n",
         PUNCHY + ",loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
    };
    for (const auto& c : cases) {
        Studio studio(Answers{.first_result = meter_says("-23.000", "-3.000")});
        ASSERT_EQ(studio.run("AAC", "dynamic", c.preset, -23, -2).return_code, 0);
        EXPECT_EQ(studio.messages.front(), c.message);
        EXPECT_EQ(filter_of(studio.work_calls().at(0)), c.filter);
    }
}

TEST(Normalize, LraTargetRisesToTheMeasuredRange) {
    const struct {
        std::string measured;
        std::string target;
        std::string measured_in_filter;
    } cases[] = {
        {"6.800", "11", "6.800"},
        {"11.000", "11", "11.000"},
        {"11.010", "11.1", "11.010"},
        {"20.300", "20.3", "20.300"},
        {"20.310", "20.4", "20.310"},
        // loudnorm reads a measured range of 0 as "not measured" and would
        // then refuse linear gain.
        {"0.000", "11", "0.01"},
    };
    for (const auto& c : cases) {
        Studio studio(Answers{.input_meter = meter_says("-20.310", "-3.520", c.measured)});
        ASSERT_EQ(studio.run("OGG", "linear", "", -14, -1, "dynamic").return_code, 0);
        const std::string filter = filter_of(studio.work_calls().at(1));
        EXPECT_NE(filter.find(":LRA=" + c.target + ":measured_I=-20.310:measured_TP=-3.520:" +
                              "measured_LRA=" + c.measured_in_filter + ":"),
                  std::string::npos)
            << filter;
    }
}

// A dual-mono specification counts a mono output 3 dB louder, as a player
// plays it on both loudspeakers: a stereo input mixed to mono is judged and
// aimed at as the mono file it becomes, kept in stereo as stereo.
TEST(Normalize, ADualMonoSpecificationCountsTheChannelsWrittenNotTheInputs) {
    const auto podcast = *find_spec(builtin_specs(), "apple-podcasts");
    const struct {
        int channels;  // chosen; 0 keeps the input's two
        double gain_db;
        const char* result;
    } cases[] = {
        {1, 1.3,
         "--> Result: -16.00 LUFS as dual mono, -3.10 dBTP (target -16.0 LUFS, -1.0 dBTP)\n"},
        {0, 4.31, "--> Result: -16.00 LUFS, -3.10 dBTP (target -16.0 LUFS, -1.0 dBTP)\n"},
    };
    const Wav input = fake_stream(Answers{}.input_meter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        // The meter reads the mono output -19.01 LUFS; a stereo one -16.
        Studio studio(
            Answers{.first_result = meter_says(c.channels == 1 ? "-19.010" : "-16.000", "-3.100")});
        OutputEncoding encoding;
        encoding.channels = c.channels;
        const auto result =
            studio.processor.normalize(studio.input, studio.output(".wav"), podcast, "pcm_s24le",
                                       encoding, "linear", "WAV", "", "limit", nullptr, {}, 0);
        ASSERT_EQ(result.return_code, 0) << result.text;
        // The fake's decode gives its stereo stream, mixed or not: what the
        // encoder is handed carries the gain alone.
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        EXPECT_NEAR(reading_of(*handed).integrated_lufs - reading_of(input).integrated_lufs,
                    c.gain_db, 0.005);
        const auto said = [&](const std::string& message) {
            return std::find(studio.messages.begin(), studio.messages.end(), message) !=
                   studio.messages.end();
        };
        EXPECT_TRUE(said(c.result));
        EXPECT_TRUE(said("--> Limits of Apple Podcasts: target, ceiling hold.\n"));
        EXPECT_FALSE(result.off_target);
    }
}

}  // namespace
}  // namespace sonavel::audio
