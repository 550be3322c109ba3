// normalize with scripted stand-ins for ffmpeg and ffprobe: the plan of a
// render's gain, its limiter and its corrections, and the record that tells
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "normalize_studio.h"

namespace sonavel::audio {
namespace {

using namespace studio;

TEST(Normalize, NotesWhenLoudnormFellBackToDynamic) {
    const std::string note =
        "--> Note: the true-peak ceiling did not allow one linear gain for Track 01.wav; loudnorm "
        "used dynamic normalization.\n";
    const struct {
        std::string mode;
        std::string summary_type;
        bool noted;
        std::string gain_used;
    } cases[] = {
        {"linear", "Dynamic", true, "dynamic"},
        // loudnorm's own peak reading let one gain fit after all.
        {"linear", "Linear", false, "linear"},
        {"dynamic", "Dynamic", false, "dynamic"},
    };
    for (const auto& c : cases) {
        // One gain to -14 LUFS would take this peak 2.79 dB over the ceiling.
        Studio studio(Answers{.input_meter = meter_says("-20.310", "-3.520"),
                              .render = render_says(c.summary_type)});
        const auto result = studio.run("WAV", c.mode, "", -14, -1, "dynamic");
        ASSERT_EQ(result.return_code, 0);
        const bool noted = std::find(studio.messages.begin(), studio.messages.end(), note) !=
                           studio.messages.end();
        EXPECT_EQ(noted, c.noted) << c.mode << " " << c.summary_type;
        EXPECT_EQ(result.gain_used, c.gain_used) << c.mode << " " << c.summary_type;
    }
}

// The file's log record: the input's figures, the plan, each correction with
// its reason, the verdict, then ffmpeg's output of the kept render. The
// panel's lines are in it once each, in their order, but the progress lines.
TEST(Normalize, TheRecordTellsEachDecisionBeforeFfmpegsOutput) {
    const Actions quiet_mix = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000"));
    // What the fake ffmpeg says of each render.
    const std::string render_output =
        "Input #0, wav, from 'Song {Live}.wav':\nNormalization Type:   Linear\n";
    const std::string encoding =
        "--> Encoding Track 01.wav as MP3, 44100 Hz, stereo, 320 kbit/s.\n";
    const std::string quiet_mix_figures =
        "--> Analysis Result: Input -20.00 LUFS, Peak -3.00 dBTP\n--> Input range: LRA 6.8 LU\n";
    const std::string limited_plan =
        "--> Gain plan: limited, +4.00 dB to -16.00 LUFS, a limiter holding its true peak at "
        "-1.60 dBTP.\n--> Note: the limiter takes 2.50 dB off the highest peak of Track "
        "01.wav.\n" +
        encoding;
    const struct {
        const char* name;
        std::string mode, preset, handling;
        double lufs, tp;
        Answers answers;
        std::string record;
    } cases[] = {
        {"one render", "linear", "Cohesive", "limit", -14, -1, Answers{},
         "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n--> Input range: LRA 6.8 LU\n"
         "--> Gain plan: Cohesive mastering, then linear, +6.31 dB to -14.00 LUFS, its true peak "
         "to -3.21 dBTP under the -1.0 dBTP ceiling.\n" +
             encoding +
             "--> Result: -14.02 LUFS, -1.21 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of the render:\n" +
             render_output},
        // The first render landed its level at -16 LUFS with 4.00 dB: the
        // limiter took next to no loudness around the peak. Each correction
        // starts from the gain it landed with.
        {"limited, then raised", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-16.300", "-1.600"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -16.30 LUFS, -1.60 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.30 LU under its aim of -16.00 LUFS; the gain "
             "is raised by 0.30 dB to 4.30 dB.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        {"limited, a peak let through", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-16.000", "-1.400"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -16.00 LUFS, -1.40 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3's true peak stands 0.10 dB over the -1.5 dBTP ceiling; "
             "the limiter's ceiling is lowered by 0.40 dB to -2.00 dBTP.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // The lowered ceiling still left the encoder's peaks over: the file
        // lands a little lower instead, under less limiting.
        {"limited, a peak let through twice", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-16.000", "-1.400"),
                 .second_result = meter_says("-16.000", "-1.450"),
                 .third_result = meter_says("-16.060", "-1.560")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -16.00 LUFS, -1.40 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3's true peak stands 0.10 dB over the -1.5 dBTP ceiling; "
             "the limiter's ceiling is lowered by 0.40 dB to -2.00 dBTP.\n"
             "--> Correction: Track 01.wav measures -16.00 LUFS, -1.45 dBTP; rendering once "
             "more...\n"
             "--> Correction 2: the MP3's true peak stands 0.05 dB over the -1.5 dBTP ceiling; "
             "the gain is lowered by 0.10 dB to 3.90 dB.\n"
             "--> Result: -16.06 LUFS, -1.56 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 3 of 3, the one kept:\n" +
             render_output},
        // The limiter takes at most 6 dB off: the gain stops 7.5 dB up, 3.50
        // dB over the 4.00 the first landed with.
        {"limited, raised to the most", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-20.000", "-1.600"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -20.00 LUFS, -1.60 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 4.00 LU under its aim of -16.00 LUFS; the gain "
             "is raised by 3.50 dB to 7.50 dB, 0.50 dB short of its aim: the limiter takes the "
             "most it may.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // The encoder's peak stands 2.11 dB over what it was given: the gain
        // to the target takes a limiter, that much under the ceiling.
        {"the encoder's peaks call for a limiter, twice", "linear", "", "limit", -14, -1,
         Answers{.first_result = meter_says("-14.300", "-1.100"),
                 .second_result = meter_says("-14.150", "-1.250"),
                 .third_result = meter_says("-14.020", "-1.300")},
         "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n--> Input range: LRA 6.8 LU\n"
         "--> Gain plan: linear, +6.31 dB to -14.00 LUFS, its true peak to -3.21 dBTP under the "
         "-1.0 dBTP ceiling.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.30 LUFS, -1.10 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.30 LU under its aim of -14.00 LUFS and its "
             "true peak of -1.10 dBTP stands 2.11 dB over what the encoder was given; a limiter "
             "now holds its true peak at -3.21 dBTP, the gain is raised by 0.30 dB to 6.61 dB.\n"
             "--> Correction: Track 01.wav measures -14.15 LUFS, -1.25 dBTP; rendering once "
             "more...\n"
             "--> Correction 2: the MP3 came out 0.15 LU under its aim of -14.00 LUFS; the gain "
             "is raised by 0.15 dB to 6.76 dB.\n"
             "--> Result: -14.02 LUFS, -1.30 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 3 of 3, the one kept:\n" +
             render_output},
        {"lowered, then brought to the ceiling", "linear", "", "lower", -14, -1,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-18.020", "-1.300"),
                 .second_result = meter_says("-17.720", "-1.010")},
         quiet_mix_figures +
             "--> Gain plan: lowered, +2.00 dB to -18.00 LUFS, its true peak to the -1.0 dBTP "
             "ceiling.\n"
             "--> Note: the true-peak ceiling held the gain of Track 01.wav back by 4.00 dB; it "
             "ends below the target loudness.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -18.02 LUFS, -1.30 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3's true peak stands 0.30 dB under the -1.0 dBTP ceiling; "
             "the gain is raised by 0.30 dB to 2.30 dB.\n"
             "--> Result: -17.72 LUFS, -1.01 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> Warning: Track 01.wav is off target: its loudness misses by -3.72 LU.\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // loudnorm's own resampler let a crest over the ceiling: told a
        // lower one, it stays dynamic.
        {"dynamic where one gain would pass the ceiling", "linear", "", "dynamic", -14, -1,
         Answers{.input_meter = quiet_mix,
                 .render = render_says("Dynamic"),
                 .first_result = meter_says("-14.020", "-0.930")},
         quiet_mix_figures +
             "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under -1.00 dBTP, with one "
             "gain where the ceiling allows it.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.02 LUFS, -0.93 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.02 LU under its aim of -14.00 LUFS and its "
             "true peak stands 0.07 dB over the -1.0 dBTP ceiling; loudnorm's target is moved by "
             "+0.02 LU to -13.98 LUFS, loudnorm is told to hold its peaks at -1.17 dBTP, its gain "
             "stays dynamic.\n"
             "--> Note: the true-peak ceiling did not allow one linear gain for Track 01.wav; "
             "loudnorm used dynamic normalization.\n"
             "--> Result: -14.00 LUFS, -1.10 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // Dynamic mode measures nothing before loudnorm does, and the
        // correction that came out worse is said.
        {"dynamic, corrected in vain", "dynamic", "", "limit", -14, -1,
         Answers{.first_result = meter_says("-14.450", "-2.000"),
                 .second_result = meter_says("-14.600", "-1.600")},
         "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under -1.00 dBTP; it measures "
         "the input itself.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.45 LUFS; rendering once more with the "
             "target moved by +0.45 LU...\n"
             "--> Correction 1: the MP3 came out 0.45 LU under its aim of -14.00 LUFS; "
             "loudnorm's target is moved by +0.45 LU to -13.55 LUFS.\n"
             "--> Kept the first render of Track 01.wav, which came closer.\n"
             "--> Result: -14.45 LUFS, -2.00 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 1 of 2, the one kept:\n" +
             render_output},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        const auto result = studio.run("MP3", c.mode, c.preset, c.lufs, c.tp, c.handling);
        ASSERT_EQ(result.return_code, 0) << result.text;
        // The verdict, limit by limit, stands before ffmpeg's output; its
        // figures are the meter's, read elsewhere.
        const std::regex verdict_lines("--> Levels: [^\n]*\n--> Limits of Custom: [^\n]*\n");
        std::smatch verdict;
        ASSERT_TRUE(std::regex_search(result.text, verdict, verdict_lines)) << result.text;
        EXPECT_LT(static_cast<std::size_t>(verdict.position(0)),
                  result.text.find("--> ffmpeg's output of "));
        EXPECT_EQ(std::regex_replace(result.text, verdict_lines, ""), c.record);
        std::size_t at = 0;
        for (const auto& message : studio.messages) {
            if (message.starts_with("--> Phase ") || message.starts_with("--> Checking ")) continue;
            const auto found = result.text.find(message, at);
            ASSERT_NE(found, std::string::npos)
                << "not in the record, or out of order: " << message;
            EXPECT_EQ(result.text.find(message, found + message.size()), std::string::npos)
                << "twice in the record: " << message;
            at = found + message.size();
        }
    }
}
// A short input that fades is where loudnorm's 3 s window goes wrong, in
// both modes; the gain then comes from the meter, held under the ceiling,
// and our sample path renders it. Linear mode kept the samples it metered;
// dynamic mode's meter of a short input keeps none, so the render decodes
// the input again (and once more for each try of a limiter's gain).
TEST(Normalize, ShortInputGetsOneGainOfItsOwn) {
    const std::string held_back =
        "--> Note: the true-peak ceiling held the gain of Track 01.wav back by 12.90 dB; it ends "
        "below the target loudness.\n";
    const struct {
        const char* name;
        std::string mode;
        std::string handling;
        Actions input_meter;
        std::string gain;     // as the phase line gives it
        double handed_level;  // of what the encoder is handed
        std::string gain_used;
        std::string note;  // after the phase line, if any
    } cases[] = {
        {"linear", "linear", "limit", meter_says("-17.100", "-5.000"), "1.100", -16.0, "linear",
         ""},
        {"dynamic", "dynamic", "limit", meter_says("-17.100", "-5.000"), "1.100", -16.0, "linear",
         ""},
        {"louder than the target", "linear", "limit", meter_says("-9.250", "-0.500"), "-6.750",
         -16.0, "linear", ""},
        {"limited", "dynamic", "limit", meter_says("-17.100", "-0.600"), "1.100", -16.0, "limited",
         "--> Note: the limiter takes 2.00 dB off the highest peak of Track 01.wav.\n"},
        // Held back, the result stays 12.9 LU under the target; no correction
        // may lift it over the ceiling. loudnorm cannot take a short input,
        // so dynamic handling holds it back too.
        {"held back", "dynamic", "lower", meter_says("-30.400", "-3.000"), "1.500", -28.9,
         "lowered", held_back},
        {"held back instead of dynamic", "linear", "dynamic", meter_says("-30.400", "-3.000"),
         "1.500", -28.9, "lowered", held_back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Actions result = c.gain_used == "lowered" ? meter_says("-28.900", "-1.500")
                                                        : meter_says("-16.000", "-1.700");
        Studio studio(Answers{.input_meter = c.input_meter, .first_result = result}, PROBE_SHORT);
        const auto outcome = studio.run("MP3", c.mode, "Punchy", -16, -1.5, c.handling);
        ASSERT_EQ(outcome.return_code, 0) << outcome.text;
        EXPECT_EQ(outcome.gain_used, c.gain_used);
        // A file held back by its peaks misses its target, and says so: a
        // check of it fails.
        EXPECT_EQ(outcome.off_target, c.gain_used == "lowered") << outcome.text;
        const auto calls = studio.work_calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), meter_call(studio.input, PUNCHY));
        EXPECT_EQ(studio.encoder_calls(),
                  (Calls{encoder_call(studio.input, studio.temp(".mp3"), COVERS,
                                      {"-id3v2_version", "3", "-ar", "48000", "-c:a", "libmp3lame",
                                       "-b:a", "320k"})}));
        EXPECT_EQ(calls.back(), meter_call(studio.temp(".mp3"), ""));
        std::size_t decodes = 0;
        for (const auto& call : calls) {
            if (!is_decode(call)) continue;
            ++decodes;
            EXPECT_EQ(call, decode_call(studio.input, PUNCHY)) << "the gain is ours";
        }
        if (c.mode == "linear") {
            EXPECT_EQ(decodes, 0u);
        } else if (c.gain_used == "limited") {
            EXPECT_GE(decodes, 2u) << "a try of the limiter's gain, and the render";
            EXPECT_LE(decodes, 4u) << "three tries at most";
        } else {
            EXPECT_EQ(decodes, 1u);
        }
        EXPECT_EQ(calls.size(), 3u + decodes);
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        const LoudnessReading handed_reading = reading_of(*handed);
        EXPECT_NEAR(handed_reading.integrated_lufs, c.handed_level, 0.006);
        if (c.gain_used == "limited") {
            EXPECT_LE(handed_reading.true_peak_dbtp, -1.6 + 0.02);
        }
        EXPECT_EQ(studio.messages.at(2), "--> Phase 2/2: Applying Punchy + " + c.gain +
                                             "dB of gain (Track 01.wav is shorter than 3 s)...\n");
        EXPECT_EQ(studio.messages.at(3),
                  c.note.empty()
                      ? "--> Encoding Track 01.wav as MP3, 48000 Hz, stereo, 320 kbit/s.\n"
                      : c.note);
    }
}

// With dynamic handling, loudnorm falls back to dynamic gain where one gain
// would break the ceiling; the correction of such a file must stay dynamic,
// or its moved target could let one gain carry the peaks over the ceiling.
// loudnorm finds its peaks by a resampler of its own, which can leave a
// crest over the ceiling as the meter finds it: the correction tells it a
// ceiling that much lower, and the limiter's margin more; a render under
// the ceiling keeps it.
TEST(Normalize, ADynamicFallbacksCorrectionStaysDynamicAndUnderTheCeiling) {
    const struct {
        const char* name;
        const char* first_loudness;
        const char* first_peak;
        std::string second;  // the start of the correction's loudnorm
    } cases[] = {
        {"short, under the ceiling", "-14.450", "-1.300", "loudnorm=I=-13.55:TP=-1.0:"},
        {"short, at the ceiling", "-14.450", "-1.030", "loudnorm=I=-13.55:TP=-1.07:"},
        {"on target, over the ceiling", "-14.020", "-0.930", "loudnorm=I=-13.98:TP=-1.17:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(
            Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000")),
                    .render = render_says("Dynamic"),
                    .first_result = meter_says(c.first_loudness, c.first_peak)});
        const auto result = studio.run("MP3", "linear", "", -14, -1.0, "dynamic");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 5u) << "meter, render, meter, and the correction";
        EXPECT_NE(filter_of(calls[1]).find("loudnorm=I=-14.0:TP=-1.0:"), std::string::npos);
        EXPECT_NE(filter_of(calls[1]).find(":linear=true:"), std::string::npos);
        const std::string second = filter_of(calls[3]);
        EXPECT_NE(second.find(c.second), std::string::npos) << second;
        EXPECT_NE(second.find(":linear=false:"), std::string::npos) << second;
        EXPECT_EQ(result.gain_used, "dynamic");
        EXPECT_EQ(result.output_loudness->integrated_lufs, -14.0) << "the correction is kept";
    }
}

// A lowered render aims its peak at the ceiling: one that lands over it is
// lowered again, a little under it, as the encoder moves the peak at the
// next gain; one that lands well under it is raised to it. Held back, it
// misses its target, which its verdict says. No limiter touches it.
TEST(Normalize, ALoweredRenderIsBroughtToTheCeiling) {
    const struct {
        const char* name;
        const char* first_peak;
        std::optional<double> second_gain;  // none: no second render
        const char* second_loudness = "";
    } cases[] = {
        {"well under", "-1.300", 2.3, "-17.720"},
        {"over", "-0.800", 1.75, "-18.190"},
        {"near enough", "-1.080", std::nullopt},
    };
    const Actions input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000"));
    const Wav input = fake_stream(input_meter);
    const LoudnessReading input_reading = reading_of(input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One gain to -14 LUFS would take this peak 4 dB over the ceiling.
        Studio studio(Answers{.input_meter = input_meter,
                              .first_result = meter_says("-18.020", c.first_peak),
                              .second_result = meter_says(c.second_loudness, "-1.010")});
        const auto result = studio.run("MP3", "linear", "", -14, -1.0, "lower");
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.gain_used, "lowered");
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.second_gain ? 5u : 3u);
        std::vector<double> gains{2.0};
        if (c.second_gain) gains.push_back(*c.second_gain);
        for (std::size_t render = 0; render < gains.size(); ++render) {
            SCOPED_TRACE(render + 1);
            const auto handed = studio.handed(static_cast<int>(render + 1));
            ASSERT_TRUE(handed);
            const LoudnessReading reading = reading_of(*handed);
            EXPECT_NEAR(reading.integrated_lufs, input_reading.integrated_lufs + gains[render],
                        0.005);
            EXPECT_NEAR(reading.true_peak_dbtp, input_reading.true_peak_dbtp + gains[render],
                        0.005);
        }
        if (c.second_gain) {
            EXPECT_EQ(read_file(studio.output(".mp3")), "SECOND");
        }
        EXPECT_TRUE(result.off_target) << result.text;
        EXPECT_NE(result.text.find("is off target: its loudness misses by -"), std::string::npos)
            << result.text;
        EXPECT_EQ(result.text.find("over the ceiling"), std::string::npos) << result.text;
    }
}

// The finished file misses; a second render from the input with the target
// moved by the miss, and the closer of the two is kept.
TEST(Normalize, OneCorrectionWhenItBringsTheFileCloser) {
    const struct {
        const char* name;
        std::string mode;
        Actions first_result;
        Actions second_result;
        // loudnorm's second render, or the level (and true-peak ceiling)
        // of what our own second render hands its encoder; neither: none.
        std::string second_filter;
        std::optional<double> second_level = std::nullopt;
        std::optional<double> second_limit = std::nullopt;
        std::string kept = "SECOND";
    } cases[] = {
        {"lossy drift, linear", "linear", meter_says("-13.700", "-1.500"),
         meter_says("-14.010", "-1.800"), "", -14.30},
        {"dynamic too quiet", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.050", "-1.600"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary"},
        {"the second came out worse", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.600", "-1.600"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary",
         std::nullopt, std::nullopt, "RENDERED"},
        {"the second breaks the ceiling", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.000", "-0.500"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary",
         std::nullopt, std::nullopt, "RENDERED"},
        // The encoder's peak stands 2.11 dB over what it was given (-9.52
        // dBTP and 6.31 dB of gain): the gain to the target would take it
        // over the ceiling, so the limiter holds it that much under, and
        // the level lands the miss over the target.
        {"moving it would break the ceiling", "linear", meter_says("-14.300", "-1.100"),
         meter_says("-14.020", "-1.150"), "", -13.70, -3.21},
        {"close enough",
         "linear",
         meter_says("-14.090", "-1.300"),
         {},
         "",
         std::nullopt,
         std::nullopt,
         "RENDERED"},
        {"nothing to measure",
         "dynamic",
         meter_says("-70.000", "-inf"),
         {},
         "",
         std::nullopt,
         std::nullopt,
         "RENDERED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = c.first_result, .second_result = c.second_result});
        const auto result = studio.run("MP3", c.mode, "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        const std::size_t first_calls = c.mode == "linear" ? 3 : 2;
        const bool second = !c.second_filter.empty() || c.second_level;
        ASSERT_EQ(calls.size(), first_calls + (second ? 2 : 0));
        if (!c.second_filter.empty()) {
            EXPECT_EQ(filter_of(calls[first_calls]), c.second_filter);
            EXPECT_EQ(calls[first_calls].back(), studio.second_temp(".mp3"));
        }
        if (c.second_level) {
            EXPECT_EQ(calls[first_calls],
                      encoder_call(studio.input, studio.second_temp(".mp3"), COVERS, MP3_320));
            const auto handed = studio.handed(2);
            ASSERT_TRUE(handed);
            const LoudnessReading reading = reading_of(*handed);
            EXPECT_NEAR(reading.integrated_lufs, *c.second_level, 0.006);
            if (c.second_limit) {
                EXPECT_LE(reading.true_peak_dbtp, *c.second_limit + 0.02);
            }
        }
        if (second) {
            EXPECT_EQ(calls[first_calls + 1], meter_call(studio.second_temp(".mp3"), ""));
        }
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(studio.files_in_music(), 2u) << "no temporary file is left";
        const Actions& kept_meter = c.kept == "SECOND" ? c.second_result : c.first_result;
        if (result.output_loudness->measurable()) {
            EXPECT_NE(kept_meter.at(1).find(
                          "I=" + format_fixed(result.output_loudness->integrated_lufs, 3)),
                      std::string::npos)
                << "the figures of the kept file are reported";
        }
    }
}

// A lossy encoder moves the loudness again with each gain: while the best
// render so far still misses, and each comes closer, it is corrected once
// more (three renders at most); the closest is kept. How close it came is
// the engine's aim, not a verdict: one that still misses by 0.23 LU is done
// within Custom's ±0.5 LU, as a check of it passes.
TEST(Normalize, ASecondCorrectionWhereTheFirstStillMisses) {
    const struct {
        const char* name;
        Actions second_result, third_result;
        std::optional<double> third_gain;  // none: no third render
        std::string kept, said;
        bool off_target = false;
    } cases[] = {
        {"the second still misses", meter_says("-14.150", "-1.800"),
         meter_says("-14.020", "-1.700"), 6.16, "THIRD", ""},
        {"the third came out worse", meter_says("-14.150", "-1.800"),
         meter_says("-14.300", "-1.700"), 6.16, "SECOND",
         "--> Kept render 2 of Track 01.wav, which came closer.\n"},
        {"the third misses still", meter_says("-14.150", "-1.800"), meter_says("-14.120", "-1.700"),
         6.16, "THIRD", ""},
        {"the second is close enough",
         meter_says("-14.050", "-1.800"),
         {},
         std::nullopt,
         "SECOND",
         ""},
        {"every render misses by more than 0.2 LU", meter_says("-14.260", "-1.800"),
         meter_says("-14.230", "-1.700"), 6.27, "THIRD", ""},
    };
    const Wav input = fake_stream(Answers{}.input_meter);
    const double input_level = reading_of(input).integrated_lufs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = meter_says("-13.700", "-1.500"),
                              .second_result = c.second_result,
                              .third_result = c.third_result});
        const auto result = studio.run("MP3", "linear", "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.third_gain ? 7u : 5u);
        std::vector<double> gains{6.31, 6.01};
        if (c.third_gain) gains.push_back(*c.third_gain);
        for (std::size_t render = 0; render < gains.size(); ++render) {
            SCOPED_TRACE(render + 1);
            EXPECT_TRUE(is_encoder(calls[1 + 2 * render]));
            const auto handed = studio.handed(static_cast<int>(render + 1));
            ASSERT_TRUE(handed);
            EXPECT_NEAR(reading_of(*handed).integrated_lufs, input_level + gains[render], 0.005);
        }
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(studio.files_in_music(), 2u) << "no temporary file is left";
        const bool said = std::find(studio.messages.begin(), studio.messages.end(), c.said) !=
                          studio.messages.end();
        EXPECT_EQ(said, !c.said.empty());
        EXPECT_EQ(result.off_target, c.off_target);
    }
}

// loudnorm takes targets from -70 to -5 LUFS and fails on any other; a
// correction that would move the target past either end is not rendered, and
// the file is reported off target rather than failed.
TEST(Normalize, NoCorrectionOutsideTheTargetsLoudnormTakes) {
    const struct {
        double target;
        const char* first_result;  // 0.7 LU off, on the side that moves past the end
    } cases[] = {{-5.0, "-5.700"}, {-70.0, "-69.300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Studio studio(Answers{.first_result = meter_says(c.first_result, "-12.000")});
        const auto result = studio.run("FLAC", "dynamic", "", c.target, -1.0);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(studio.work_calls().size(), 2u) << "the scan and the one render";
        EXPECT_TRUE(result.off_target);
        EXPECT_NE(result.text.find("is off target: its loudness misses by "), std::string::npos)
            << result.text;
    }
}

}  // namespace
}  // namespace sonavel::audio
