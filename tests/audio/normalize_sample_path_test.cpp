// normalize with scripted stand-ins for ffmpeg and ffprobe: what a render
// of our own sample path hands its encoder, as the encoder got it: the bits
// it writes, dithered where the samples changed, the priming left out, the
// limiter landed where the level must be and held to the most it may take,
// and the figures of a lossless file taken from what was handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "normalize_studio.h"

namespace sonavel::audio {
namespace {

using namespace studio;

// What rounding to fewer bits adds to loudnorm's render.
const std::string DITHER_16 = "aresample=osf=s16:dither_method=triangular";

// A lossless file holds exactly the samples its encoder was handed: where
// its header counts every one of them, its figures are those of the samples
// handed over, and it is not read back; where the header cannot tell, it
// is.
TEST(Normalize, ALosslessRendersFiguresAreThoseOfWhatItsEncoderWasHanded) {
    const Actions sixteen_bit_input =
        described(wav_description("pcm_s16le", "s16", 16000),
                  meter_says("-20.310", "-9.520", "6.800", "00:00:10.00", " bits=16"));
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "its header counts every sample" : "its header cannot tell");
        Studio studio(Answers{.input_meter = sixteen_bit_input,
                              .render = whole ? Actions{} : render_says(),
                              .encoder_writes_its_input = whole});
        const auto result = studio.run("WAV", "linear", "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        Calls expected{meter_call(studio.input, ""),
                       encoder_call(studio.input, studio.temp(".wav"), {},
                                    {"-ar", "16000", "-c:a", "pcm_s16le"})};
        if (!whole) expected.push_back(meter_call(studio.temp(".wav"), ""));
        EXPECT_EQ(studio.ffmpeg.calls(), expected);
        ASSERT_TRUE(result.output_loudness);
        if (!whole) {
            EXPECT_NEAR(result.output_loudness->integrated_lufs, -14.02, 1e-6);
            continue;
        }
        const auto written = read_wav(read_file(studio.output(".wav")));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->bits, 16);
        const LoudnessReading handed = kept_reading(reading_of(*written));
        EXPECT_EQ(result.output_loudness->integrated_lufs, handed.integrated_lufs);
        EXPECT_EQ(result.output_loudness->true_peak_dbtp, handed.true_peak_dbtp);
        EXPECT_NEAR(handed.integrated_lufs, -14.0, 0.005);
        EXPECT_NE(result.text.find("--> Result: " + format_fixed(handed.integrated_lufs, 2) +
                                   " LUFS, " + format_fixed(handed.true_peak_dbtp, 2) + " dBTP"),
                  std::string::npos)
            << result.text;
    }
}

// A render is rounded to the bits it writes with dither wherever its
// samples changed; one that changed nothing and writes at least the
// input's bits hands on its samples bit for bit, and lossy encoders, which
// take floats, get the samples with their gain and nothing else.
TEST(Normalize, DitherWhereFewerBitsAreWrittenOfChangedSamples) {
    const std::string sixteen = wav_description("pcm_s16le", "s16");
    const std::string floats = wav_description("pcm_f32le", "flt");
    const struct {
        const char* name;
        std::string description, format;
        double lufs;
        int bits;  // what the encoder is handed; 0: floats
        bool dithered;
        // An album's gain instead of the file's own, and the tolerance of a
        // file left at its level.
        std::optional<double> album_gain_db = std::nullopt;
        double on_target_lu = 0.5;
    } cases[] = {
        {"16 bits with gain into 16", sixteen, "WAV", -14, 16, true},
        {"16 bits at no gain into 16", sixteen, "WAV", -14, 16, false, 0.0, 0},
        {"16 bits with an album's gain into 16", sixteen, "WAV", -14, 16, true, 1.5, 0},
        {"24 bits with gain into 24", DESCRIPTION_24_BIT, "FLAC", -14, 24, true},
        {"24 bits at no gain into 24", DESCRIPTION_24_BIT, "WAV", -14, 24, false, 0.0, 0},
        {"16 bits without gain into FLAC", sixteen, "FLAC", -20.3, 16, false},
        {"16 bits with gain into FLAC", sixteen, "FLAC", -14, 16, true},
        {"floats without gain into 24", floats, "FLAC", -20.3, 24, true},
        {"floats with gain into floats", floats, "WAV", -14, 0, false},
        {"16 bits with gain into a lossy encoder", sixteen, "MP3", -14, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A decoded integer input's samples are steps of its bits.
        const std::string bits = c.description == floats    ? ""
                                 : c.description == sixteen ? " bits=16"
                                                            : " bits=24";
        const Actions input_meter =
            described(c.description, meter_says("-20.310", "-9.520", "6.800", "00:00:10.00", bits));
        Studio studio(Answers{.input_meter = input_meter}, std::nullopt);
        const auto result = studio.processor.normalize(
            studio.input, studio.output(constants::output_extension_for_format(c.format)),
            audio::custom_spec(c.lufs, -1.0), *constants::codec_for_format(c.format), {}, "linear",
            c.format, "", "limit", nullptr, c.album_gain_db, c.on_target_lu);
        ASSERT_EQ(result.return_code, 0) << result.text;
        ASSERT_EQ(result.on_target, c.lufs == -20.3 ? "converted" : "");
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->floats, c.bits == 0);
        EXPECT_EQ(handed->bits, c.bits == 0 ? 32 : c.bits);

        const Wav input = fake_stream(input_meter);
        const double gain = c.album_gain_db            ? *c.album_gain_db
                            : result.on_target.empty() ? gain_to(c.lufs, input)
                                                       : 0.0;
        const std::vector<float> gained = with_gain(input, gain);
        ASSERT_EQ(handed->samples.size(), gained.size());
        if (c.bits == 0) {
            for (std::size_t i = 0; i < gained.size(); ++i)
                ASSERT_EQ(static_cast<float>(handed->samples[i]), gained[i]) << "sample " << i;
            continue;
        }
        // Each sample rounded plainly; dither moves about a third of them
        // by a step.
        const double scale = std::ldexp(1.0, c.bits - 1);
        std::size_t moved = 0;
        for (std::size_t i = 0; i < gained.size(); ++i) {
            const double plain = std::clamp(std::nearbyint(gained[i] * scale), -scale, scale - 1);
            const double difference = std::abs(handed->integers[i] - plain);
            ASSERT_LE(difference, 1.0) << "sample " << i;
            if (difference > 0) ++moved;
        }
        if (c.dithered) {
            EXPECT_GT(moved, gained.size() / 5);
        } else {
            EXPECT_EQ(moved, 0u) << "handed on bit for bit";
        }
    }
}

// loudnorm renders its own samples: after its 192 kHz, they come back to
// the output's rate before ffmpeg's dither.
TEST(Normalize, LoudnormsRenderIsDitheredAfterItsWayBack) {
    Studio studio(Answers{.input_meter = described(wav_description("pcm_s16le", "s16"),
                                                   meter_says("-20.310", "-9.520"))},
                  std::nullopt);
    const auto result = studio.run("WAV", "dynamic", "");
    ASSERT_EQ(result.return_code, 0) << result.text;
    const std::string filter = filter_of(studio.work_calls().at(0));
    EXPECT_NE(filter.find("aresample=44100," + DITHER_16), std::string::npos) << filter;
    EXPECT_FALSE(studio.handed()) << "loudnorm's render is fed no samples of ours";
}

// The dither is seeded from the signal: the same input with the same
// settings gives the same bytes every run.
TEST(Normalize, TheSameRenderHandsOnTheSameBytesEveryRun) {
    const Answers answers{.input_meter = described(
                              wav_description("pcm_s16le", "s16"),
                              meter_says("-20.310", "-9.520", "6.800", "00:00:10.00", " bits=16"))};
    std::vector<std::string> handed;
    for (int run = 0; run < 2; ++run) {
        Studio studio(answers, std::nullopt);
        ASSERT_EQ(studio.run("WAV", "linear", "").return_code, 0);
        handed.push_back(read_file(handed_file(studio.dir.path(), 1)));
    }
    ASSERT_GT(handed[0].size(), 1000u);
    EXPECT_EQ(handed[0], handed[1]);
}

// A video's track in a container that records no encoder delay for its
// codec gives the input's first samples, its own encoder's priming, to the
// new encoder's: they are left out of what the encoder is handed, and the
// encoder puts its first sample where the input's first would have been
// played, keeping its time stamps; an ADTS stream does so from 0. An input
// of another codec starts with its sound and gives none.
TEST(Normalize, APrimingInPlaceGivesTheEncoderTheInputsFirstSamples) {
    const auto described_as = [](const std::string& codec) {
        return "Input #0, matroska,webm, from 'source1.temp.mkv':\n  Duration: 00:00:10.00, "
               "start: 0.000000, bitrate: 128 kb/s\n  Stream #0:0: Audio: " +
               codec + ", 44100 Hz, stereo, fltp, 128 kb/s\nStream mapping:\n";
    };
    const struct {
        std::string name, format, input_codec;
        bool keep_timestamps;
        std::size_t primed;  // frames of the input left out
        // Where the encoder's sound starts, its time stamps kept: where the
        // input's first sample left after the priming was played (ffprobe
        // is not there to tell the input's start, taken as 0).
        std::string offset;
        std::vector<std::string> encoding;
    } cases[] = {
        {"AAC in Matroska",
         "M4A",
         "aac (LC)",
         true,
         1024,
         "0.023220",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "128k"}},
        {"MP3 in Matroska",
         "MP3",
         "mp3",
         true,
         1105,
         "0.025057",
         {"-id3v2_version", "3", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}},
        {"Opus in Matroska",
         "OPUS",
         "opus",
         true,
         0,
         "0.000000",
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "128k"}},
        {"PCM into AAC in Matroska",
         "M4A",
         "pcm_s16le",
         true,
         0,
         "0.000000",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "256k"}},
        {"ADTS kept as ADTS",
         "AAC",
         "aac (LC)",
         false,
         1024,
         "",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "128k"}},
        {"WAV into ADTS",
         "AAC",
         "pcm_s16le",
         false,
         0,
         "",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "256k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Actions input_meter =
            described(described_as(c.input_codec), meter_says("-20.310", "-9.520"));
        Studio studio(Answers{.input_meter = input_meter}, std::nullopt);
        OutputEncoding encoding;
        encoding.keep_timestamps = c.keep_timestamps;
        encoding.priming_in_place = c.keep_timestamps;
        const std::string extension = constants::output_extension_for_format(c.format);
        const auto result = studio.processor.normalize(
            studio.input, studio.output(extension), audio::custom_spec(-14.0, -1.0),
            *constants::codec_for_format(c.format), encoding, "linear", c.format);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(studio.work_calls().at(1),
                  encoder_call(
                      studio.input, studio.temp(extension),
                      c.format == "MP3" || c.format == "M4A" ? COVERS : std::vector<std::string>{},
                      c.encoding, c.keep_timestamps ? std::optional(c.offset) : std::nullopt));

        const Wav input = fake_stream(input_meter);
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        ASSERT_EQ(handed->frames(), input.frames() - c.primed);
        EXPECT_EQ(handed->counted_frames, input.frames() - c.primed);
        const std::vector<float> gained = with_gain(input, gain_to(-14.0, input));
        const std::size_t skipped = c.primed * static_cast<std::size_t>(input.channels);
        for (std::size_t i = 0; i < handed->samples.size(); ++i)
            ASSERT_EQ(static_cast<float>(handed->samples[i]), gained[skipped + i])
                << "sample " << i;
    }
}

// Drum hits over a quiet bed: limited, they give up loudness, so the
// limiter's gain is tried until the level lands where it aims.
const Actions DRUMS = described(DESCRIPTION_24_BIT, {"meter", "I=-20.000 drums", "err",
                                                     escaped("size=N/A time=00:00:10.00\n")});

// The gain a limited render applied where its limiter held nothing back:
// the largest ratio of a handed sample to the input's, in dB.
double unlimited_gain_db(const Wav& input, const Wav& handed) {
    double most = 0;
    for (std::size_t i = 0; i < std::min(input.samples.size(), handed.samples.size()); ++i)
        if (std::abs(input.samples[i]) > 1e-3)
            most = std::max(most, std::abs(handed.samples[i] / input.samples[i]));
    return 20 * std::log10(most);
}

// A limited render holds its peaks 0.1 dB under the ceiling and lands its
// level in memory where it aims; where the encoder let a peak through, the
// second render lowers the limiter's ceiling by as much, and where it moved
// the loudness, the second render lands that much the other way.
TEST(Normalize, LimitedRenderCorrectsItsOwnOvershoot) {
    const struct {
        const char* name;
        Actions first_result;
        std::optional<double> second_limit;  // none: no second render
        double second_landing = 0;
        std::string kept = "SECOND";
    } cases[] = {
        {"under the margin", meter_says("-17.020", "-1.590"), std::nullopt, 0, "RENDERED"},
        // A lossy encoder's overshoot grows with what the limiter flattens:
        // the ceiling goes down by twice the overshoot and the margin.
        {"a peak let through", meter_says("-17.000", "-1.400"), -2.0, -17.0},
        {"too quiet", meter_says("-17.300", "-1.600"), -1.6, -16.7},
        {"too loud", meter_says("-16.800", "-1.600"), -1.6, -17.2},
        // More gain, but the limiter's ceiling never rises past the margin:
        // a peak well under it is no licence to let the next one through.
        {"too quiet, its peak well under", meter_says("-17.300", "-2.500"), -1.6, -16.7},
    };
    const Wav input = fake_stream(DRUMS);
    // One gain to -17 LUFS would take the hits over the ceiling.
    ASSERT_GT(reading_of(input).true_peak_dbtp + 3.0, -1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = DRUMS,
                              .first_result = c.first_result,
                              .second_result = meter_says("-17.010", "-1.720")});
        const auto result = studio.run("MP3", "linear", "", -17, -1.5, "limit");
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.gain_used, "limited");
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.second_limit ? 5u : 3u)
            << "meter, encoder, meter, and the correction";
        EXPECT_EQ(calls[1], encoder_call(studio.input, studio.temp(".mp3"), COVERS, MP3_320));
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), is_decode), 0)
            << "the limiter is landed in memory";

        const auto first = studio.handed(1);
        ASSERT_TRUE(first);
        const LoudnessReading first_reading = reading_of(*first);
        EXPECT_NEAR(first_reading.integrated_lufs, -17.0, 0.006);
        EXPECT_LE(first_reading.true_peak_dbtp, -1.6 + 0.02);
        EXPECT_GT(first_reading.true_peak_dbtp, -1.6 - 0.1) << "the hits stand at the ceiling";
        if (c.second_limit) {
            EXPECT_EQ(calls[3],
                      encoder_call(studio.input, studio.second_temp(".mp3"), COVERS, MP3_320));
            const auto second = studio.handed(2);
            ASSERT_TRUE(second);
            const LoudnessReading second_reading = reading_of(*second);
            EXPECT_NEAR(second_reading.integrated_lufs, c.second_landing, 0.006);
            EXPECT_LE(second_reading.true_peak_dbtp, *c.second_limit + 0.02);
            EXPECT_GT(second_reading.true_peak_dbtp, *c.second_limit - 0.1);
        }
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_FALSE(result.off_target) << result.text;
    }
}

// The limiter may take max_limiting_db off the highest peak: a gain that
// would take more is held back by the excess, and a render its most limiting
// holds short of its aim is not rendered again for its loudness, however it
// misses. The warning of a file that ends off target says what would reach
// the target, and so does its row.
TEST(Normalize, TheLimiterTakesNoMoreThanItsMostAndSaysWhatWouldReachTheTarget) {
    const Wav drums = fake_stream(DRUMS);
    const double drums_peak = kept_reading(reading_of(drums)).true_peak_dbtp;
    const struct {
        const char* name;
        double most;  // the limiting the processor allows
        Actions input_meter;
        double target;
        const char* first_loudness;  // and -1.60 dBTP
        double input_peak;
        std::string advice;  // "" for none
    } cases[] = {
        // A tone's lone peak, 9 dB over the ceiling at the target: the gain
        // is 3 dB lower, and the little loudness the limiter takes off around
        // the peak is not made up.
        {"a tone's peak, 6 dB", 6.0, described(DESCRIPTION_24_BIT, meter_says("-20.000", "0.000")),
         -12, "-15.400", 0.0,
         "the limiter may take 6.0 dB off its loudest peak, which holds it 3.40 LU short: "
         "more than 9.4 dB of limiting (--max-limiting, max_limiting in the settings) or a target "
         "of -15.4 LUFS reaches it"},
        // Drums give up loudness as they are limited: at the most gain the
        // level falls well short of its aim.
        {"drums, 6 dB", 6.0, DRUMS, -8, "-13.000", drums_peak,
         "the limiter may take 6.0 dB off its loudest peak, which holds it 5.00 LU short: "
         "more than 11.0 dB of limiting (--max-limiting, max_limiting in the settings) or a target "
         "of -13.0 LUFS reaches it"},
        {"drums, 8 dB", 8.0, DRUMS, -8, "-11.000", drums_peak,
         "the limiter may take 8.0 dB off its loudest peak, which holds it 3.00 LU short: "
         "more than 11.0 dB of limiting (--max-limiting, max_limiting in the settings) or a target "
         "of -11.0 LUFS reaches it"},
        // The encoder lifted the file over where its limiter held it: a
        // lower gain would only take it further from the target.
        {"drums, over their aim", 6.0, DRUMS, -8, "-11.200", drums_peak,
         "the limiter may take 6.0 dB off its loudest peak, which holds it 3.20 LU short: "
         "more than 9.2 dB of limiting (--max-limiting, max_limiting in the settings) or a target "
         "of -11.2 LUFS reaches it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter,
                              .first_result = meter_says(c.first_loudness, "-1.600")});
        studio.processor.max_limiting_db = c.most;
        const auto result = studio.run("MP3", "linear", "", c.target, -1.0, "limit");
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.gain_used, "limited");
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 3u) << "meter, encoder, meter: no second render";

        // The gain is held back by what it would take over the most.
        const Wav input = fake_stream(c.input_meter);
        const double plain_gain = gain_to(c.target, input);
        const double overshoot = c.input_peak + plain_gain - (-1.0);
        const double most_gain = -1.0 + c.most - c.input_peak;
        const double aim = c.target - (overshoot - c.most);
        EXPECT_NE(std::ranges::find(studio.messages,
                                    "--> Note: the limiter takes " + format_fixed(c.most, 2) +
                                        " dB off the highest peak of Track 01.wav. More limiting "
                                        "would flatten its peaks, so its gain is " +
                                        format_fixed(overshoot - c.most, 2) +
                                        " dB lower and it ends below the target.\n"),
                  studio.messages.end())
            << ::testing::PrintToString(studio.messages);
        // What the encoder was handed: the most gain, limited under the
        // ceiling, short of its aim by what the limiter took.
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        const LoudnessReading handed_reading = reading_of(*handed);
        EXPECT_LE(handed_reading.true_peak_dbtp, -1.1 + 0.02);
        EXPECT_LT(handed_reading.integrated_lufs, aim + 0.005);
        EXPECT_NEAR(unlimited_gain_db(input, *handed), most_gain, 0.01);

        const double level = std::stod(c.first_loudness);
        if (level < aim) {
            EXPECT_NE(std::ranges::find(studio.messages,
                                        "--> Note: after limiting, Track 01.wav ends " +
                                            format_fixed(aim - level, 2) + " LU under its aim of " +
                                            format_fixed(aim, 2) +
                                            " LUFS: the limiter takes the most it may, " +
                                            format_fixed(c.most, 1) + " dB (max_limiting).\n"),
                      studio.messages.end())
                << ::testing::PrintToString(studio.messages);
        }
        EXPECT_TRUE(result.off_target);
        EXPECT_EQ(result.advice, c.advice);
        const double short_lu = c.target - level;
        const std::string warning =
            "--> Warning: Track 01.wav is off target: its loudness misses by " +
            format_fixed(-short_lu, 2) + " LU; " + c.advice + ".\n";
        EXPECT_NE(result.text.find(warning), std::string::npos) << result.text;
    }
}

}  // namespace
}  // namespace sonavel::audio
