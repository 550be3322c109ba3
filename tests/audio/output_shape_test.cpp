/*
 * Checks how an input's description and an optional requested rate become the encoder arguments,
 * filters and notes of one output. Most tests build a description with input(), pass it with a
 * format and encoder to output_shape(), and compare what the resulting shape gives: its argument
 * list, its conversion and dither filters, the bit rate used and the note about a changed rate.
 * Other checks call encoder_bitrate_range() and integer_sample_bits() directly. The tests are
 * tables of cases that share no state, so rows can be added or moved freely. No encoder is started
 * here.
 */
#include "audio/output_shape.h"

#include <gtest/gtest.h>

#include "core/constants.h"

namespace sonavel::audio {
namespace {

// Builds a description holding the entries the shape is worked out from, as text, the way a probe
// delivers them. The rate is in Hz and the bit rate in bit/s, so "64000" here meets "64k" in the
// expected arguments.
AudioInfo input(std::string codec, std::string rate, std::string channels,
                std::string bit_rate = "") {
    AudioInfo info;
    info.stream = {{"codec_name", std::move(codec)},
                   {"sample_rate", std::move(rate)},
                   {"channels", std::move(channels)}};
    // An unknown bit rate is a missing key, not an empty value. Lossless rows mostly leave it out,
    // and code under test that looks the key up has to cope with its absence.
    if (!bit_rate.empty()) info.stream["bit_rate"] = std::move(bit_rate);
    return info;
}

TEST(OutputShape, LossyOutputsKeepTheInputsShapeWhereTheEncoderTakesIt) {
    // In these rows either no rate is requested or the requested one lies within the encoder's
    // range, so the result comes without a note. Requests that have to be changed belong in the
    // next test.
    const struct {
        const char* name;
        std::string format;
        // Without a value the input could not be described at all, which differs from a
        // description with entries missing. The "undescribed" row covers it.
        std::optional<AudioInfo> info;
        // In kbit/s; 0 means that nobody asked for a rate and the shape picks one itself. A 131000
        // bit/s MP3 then becomes 160k, because 128 would fall below the input, while 127000 bit/s
        // fits under the 128k step.
        int requested_kbps;
        // Compared as a whole list, so order counts: rate, then channels, then encoder, then bit
        // rate. "-ac" appears where the channel count is forced to two. For 5.1 into AAC it is
        // absent and the rate grows with the channels: six times the 128 kbit/s of one channel
        // gives 768k.
        std::vector<std::string> arguments;
        // Empty where no conversion is expected. A 5.1 input at 48 kHz into MP3 needs only the
        // layout changed, so it has no resampler, while an undescribed input gets both steps,
        // stereo first, since its rate is not known. Opus outputs name the resampler even for a 48
        // kHz input.
        std::string conversion;
    } cases[] = {
        // A 64 kbit/s mono podcast stays what it was.
        {"mono MP3 into MP3",
         "MP3",
         input("mp3", "44100", "1", "64000"),
         0,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "64k"},
         ""},
        // Below the floor for its channels a lossy input is lifted to it.
        {"32 kbit/s mono MP3",
         "MP3",
         input("mp3", "44100", "1", "32000"),
         0,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "64k"},
         ""},
        // A variable rate's average just under a step goes up to the step.
        {"VBR AAC at 127",
         "AAC",
         input("aac", "44100", "2", "127000"),
         0,
         {"-ar", "44100", "-c:a", "aac", "-b:a", "128k"},
         ""},
        {"MP3 steps",
         "MP3",
         input("mp3", "48000", "2", "131000"),
         0,
         {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "160k"},
         ""},
        // Into another codec, the transparent rate unless its own is higher.
        {"mono Opus into MP3",
         "MP3",
         input("opus", "48000", "1", "64000"),
         0,
         {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k"},
         ""},
        {"320 kbit/s MP3 into Vorbis",
         "OGG",
         input("mp3", "44100", "2", "320000"),
         0,
         {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "320k"},
         ""},
        // Lossless inputs: the transparent rate, half of it for one channel.
        {"lossless stereo into OGG",
         "OGG",
         input("flac", "44100", "2"),
         0,
         {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "192k"},
         ""},
        {"lossless mono into AAC",
         "AAC",
         input("pcm_s16le", "32000", "1", "512000"),
         0,
         {"-ar", "32000", "-c:a", "aac", "-b:a", "128k"},
         ""},
        // Not half of 320: what spoken-word hosts ask of one channel.
        {"lossless mono into MP3",
         "MP3",
         input("pcm_s16le", "44100", "1", "705600"),
         0,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"},
         ""},
        // Rates the encoder does not take go to the nearest higher one, or
        // above its highest to the highest of their family.
        {"37.8 kHz into MP3",
         "MP3",
         input("pcm_s16le", "37800", "2"),
         0,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k"},
         "aresample=44100:resampler=soxr:precision=20"},
        {"88.2 kHz into MP3",
         "MP3",
         input("flac", "88200", "2"),
         0,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k"},
         "aresample=44100:resampler=soxr:precision=20"},
        {"96 kHz into OGG",
         "OGG",
         input("flac", "96000", "2"),
         0,
         {"-ar", "48000", "-c:a", "libvorbis", "-b:a", "192k"},
         "aresample=48000:resampler=soxr:precision=20"},
        // MPEG-2 rates take MPEG-2 steps.
        {"22.05 kHz mono voice into MP3",
         "MP3",
         input("mp3", "22050", "1", "48000"),
         0,
         {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k"},
         ""},
        // Opus is 48 kHz whatever the input; mono stays mono.
        {"mono into Opus",
         "OPUS",
         input("pcm_s16le", "44100", "1"),
         0,
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "64k"},
         "aresample=48000:resampler=soxr:precision=20"},
        {"Opus into Opus",
         "OPUS",
         input("opus", "48000", "2", "96000"),
         0,
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "96k"},
         "aresample=48000:resampler=soxr:precision=20"},
        // More than two channels: MP3 mixes them to stereo, the others keep
        // them at their share.
        {"5.1 into MP3",
         "MP3",
         input("flac", "48000", "6"),
         0,
         {"-ar", "48000", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"},
         "aformat=sample_rates=48000:channel_layouts=stereo"},
        {"5.1 into AAC",
         "AAC",
         input("flac", "48000", "6"),
         0,
         {"-ar", "48000", "-c:a", "aac", "-b:a", "768k"},
         ""},
        // Nothing known: 48 kHz stereo, as every lossy output once was.
        {"undescribed",
         "MP3",
         std::nullopt,
         0,
         {"-ar", "48000", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"},
         "aformat=channel_layouts=stereo,aresample=48000:resampler=soxr:precision=20"},
        // A rate asked for is used as it is.
        {"asked for",
         "OGG",
         input("flac", "48000", "2"),
         500,
         {"-ar", "48000", "-c:a", "libvorbis", "-b:a", "500k"},
         ""},
        // 32 kHz is the lowest MPEG-1 rate: its steps reach 320, so 192
        // stands with no note.
        {"asked for, 32 kHz stereo into MP3",
         "MP3",
         input("pcm_s16le", "32000", "2"),
         192,
         {"-ar", "32000", "-c:a", "libmp3lame", "-b:a", "192k"},
         ""},
        {"asked for, over a lossy input",
         "MP3",
         input("mp3", "44100", "1", "64000"),
         32,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "32k"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Formats not named here fall through to "aac", so a row with a new format needs its own
        // branch, or it would be tested with the wrong encoder.
        const auto codec = c.format == "MP3"    ? "libmp3lame"
                           : c.format == "OGG"  ? "libvorbis"
                           : c.format == "OPUS" ? "libopus"
                                                : "aac";
        const OutputShape shape = output_shape(c.format, codec, c.info, c.requested_kbps);
        EXPECT_EQ(shape.arguments(), c.arguments);
        EXPECT_EQ(shape.conversion_filter(), c.conversion);
        // A note would tell the user that the requested rate was changed. The lowest request here,
        // 32 kbit/s for MP3 at 44.1 kHz, sits exactly on the lower end of the range and still
        // counts as inside it.
        EXPECT_FALSE(shape.bitrate_note);
    }
}

// A rate in the format's range that this file's encoder cannot take is
// brought into what it takes, and the panel says so.
TEST(OutputShape, ARateTheEncoderCannotTakeIsFittedAndSaid) {
    // The rows cover both ends and the gaps between. Above the range the top is used (500 for mono
    // Vorbis becomes 240), below it the bottom (16 for stereo Vorbis becomes 45), and between two
    // MP3 steps the higher one (72 becomes 80).
    const struct {
        const char* name;
        std::string format, codec;
        AudioInfo info;
        int requested_kbps;
        int used_kbps;
    } cases[] = {
        {"MPEG-2 MP3 tops out at 160", "MP3", "libmp3lame", input("pcm_s16le", "22050", "2"), 320,
         160},
        {"between MP3 steps", "MP3", "libmp3lame", input("pcm_s16le", "44100", "2"), 72, 80},
        {"mono Vorbis tops out at 240", "OGG", "libvorbis", input("flac", "44100", "1"), 500, 240},
        {"mono Opus tops out at 256", "OPUS", "libopus", input("flac", "48000", "1"), 510, 256},
        {"stereo Vorbis starts at 45", "OGG", "libvorbis", input("flac", "48000", "2"), 16, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputShape shape = output_shape(c.format, c.codec, c.info, c.requested_kbps);
        EXPECT_EQ(shape.bitrate_kbps, c.used_kbps);
        // Has to stop the test when the note is missing, because the next check dereferences it.
        ASSERT_TRUE(shape.bitrate_note);
        // Looks for the two figures and the words between them, for example "160 kbit/s are used
        // instead of 320". The rest of the note may be reworded without touching this test.
        EXPECT_NE(
            shape.bitrate_note->find(std::to_string(c.used_kbps) + " kbit/s are used instead of " +
                                     std::to_string(c.requested_kbps)),
            std::string::npos)
            << *shape.bitrate_note;
    }
}

// 24 bits of a 16-bit recording double the file and add nothing of it.
TEST(OutputShape, LosslessOutputsKeepTheInputsShapeAndFlacTheInputsDepth) {
    // Has no bits_per_raw_sample, unlike the WAV below, so "s16" alone must be enough to recognise
    // 16 bits. The last check uses it for WAV as well: the pcm_f32le passed in gives way to
    // pcm_s16le, and the 128 leaves no "-b:a" behind.
    AudioInfo flac16 = input("flac", "44100", "2");
    flac16.stream["sample_fmt"] = "s16";
    AudioInfo wav16 = input("pcm_s16le", "48000", "1");
    wav16.stream["sample_fmt"] = "s16";
    wav16.stream["bits_per_raw_sample"] = "16";
    for (const AudioInfo& sixteen : {flac16, wav16})
        EXPECT_EQ(output_shape("FLAC", "flac", sixteen).arguments(),
                  (std::vector<std::string>{"-ar", sixteen.stream.at("sample_rate"), "-c:a", "flac",
                                            "-sample_fmt", "s16"}));
    // The 24 bits travel in 32-bit samples. The FLAC arguments then name no sample format, since
    // "s16" would cut eight bits off the recording.
    AudioInfo flac24 = input("flac", "96000", "6");
    flac24.stream["sample_fmt"] = "s32";
    flac24.stream["bits_per_raw_sample"] = "24";
    // A lossy input decodes to floating point and has no integer depth to keep, so its FLAC output
    // gets no "-sample_fmt" either.
    AudioInfo mp3 = input("mp3", "44100", "2", "192000");
    mp3.stream["sample_fmt"] = "fltp";
    EXPECT_EQ(output_shape("FLAC", "flac", flac24).arguments(),
              (std::vector<std::string>{"-ar", "96000", "-c:a", "flac"}));
    EXPECT_EQ(output_shape("FLAC", "flac", mp3).arguments(),
              (std::vector<std::string>{"-ar", "44100", "-c:a", "flac"}));
    // A bit rate means nothing to them.
    EXPECT_EQ(output_shape("WAV", "pcm_f32le", flac16, 128).arguments(),
              (std::vector<std::string>{"-ar", "44100", "-c:a", "pcm_s16le"}));
}

// Pins the limits, in kbit/s, that requested rates are fitted into. For MP3 they follow the sample
// rate: 32 to 320 from 32 kHz up, 8 to 160 at 22.05 and 24 kHz, and 8 to 64 at 8 kHz. A format
// without a bit rate, such as WAV, has no range at all.
TEST(OutputShape, EncoderRangesFollowRateAndChannels) {
    const struct {
        std::string format;
        int rate, channels;
        std::optional<BitrateRange> range;
    } cases[] = {
        {"MP3", 44100, 2, BitrateRange{32, 320}}, {"MP3", 22050, 1, BitrateRange{8, 160}},
        {"MP3", 8000, 1, BitrateRange{8, 64}},    {"MP3", 32000, 2, BitrateRange{32, 320}},
        {"MP3", 24000, 2, BitrateRange{8, 160}},  {"OGG", 44100, 1, BitrateRange{32, 240}},
        {"OGG", 22050, 2, BitrateRange{30, 180}}, {"OPUS", 48000, 2, BitrateRange{6, 512}},
        {"AAC", 48000, 2, BitrateRange{8, 576}},  {"WAV", 44100, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.rate) + " " + std::to_string(c.channels));
        const auto range = encoder_bitrate_range(c.format, c.rate, c.channels);
        // Once both sides agree on having a range, the checks below may dereference the two after
        // testing just one of them.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->min_kbps, c.range->min_kbps);
            EXPECT_EQ(range->max_kbps, c.range->max_kbps);
        }
    }
}

}  // namespace
}  // namespace sonavel::audio

namespace sonavel::audio {
namespace {

// Where a floating-point render loses bits, and so gets dither at them.
TEST(OutputShape, DitherAtTheBitsALosslessOutputWrites) {
    // Describes a 44.1 kHz stereo input with a given sample format. Empty bits leave
    // bits_per_raw_sample out, so the depth has to come from the sample format alone.
    const auto with_format = [](std::string codec, std::string format, std::string bits) {
        AudioInfo info = input(std::move(codec), "44100", "2");
        info.stream["sample_fmt"] = std::move(format);
        if (!bits.empty()) info.stream["bits_per_raw_sample"] = std::move(bits);
        return info;
    };
    const struct {
        const char* name;
        std::string format;
        AudioInfo info;
        // The depth at which dither is due, or 0 for none. Float and 32-bit WAV as well as MP3
        // expect 0; 16 and 24 bits are where a floating-point signal gets rounded.
        int bits;
    } cases[] = {
        {"16-bit WAV", "WAV", with_format("pcm_s16le", "s16", ""), 16},
        {"24-bit WAV", "WAV", with_format("pcm_s24le", "s32", "24"), 24},
        {"32-bit WAV", "WAV", with_format("pcm_s32le", "s32", "32"), 0},
        {"float WAV", "WAV", with_format("pcm_f32le", "flt", ""), 0},
        {"16-bit FLAC into FLAC", "FLAC", with_format("flac", "s16", "16"), 16},
        {"16-bit WAV into FLAC", "FLAC", with_format("pcm_s16le", "s16", ""), 16},
        {"24-bit WAV into FLAC", "FLAC", with_format("pcm_s24le", "s32", "24"), 24},
        {"into MP3", "MP3", with_format("pcm_s16le", "s16", ""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup result is dereferenced unchecked, so a row's format has to be one that
        // codec_for_format() knows.
        const OutputShape shape =
            output_shape(c.format, *constants::codec_for_format(c.format), c.info);
        EXPECT_EQ(shape.reduced_bits(), c.bits);
        const std::string dither = shape.dither_filter();
        if (c.bits == 0) {
            EXPECT_EQ(dither, "");
        } else {
            EXPECT_NE(dither.find("dither_method=triangular"), std::string::npos) << dither;
            // 24-bit audio has no sample format of its own in ffmpeg and is carried in "s32", so
            // anything other than 16 bits expects that prefix here.
            EXPECT_EQ(
                dither.starts_with("aresample=osf=" + std::string(c.bits == 16 ? "s16" : "s32")),
                true)
                << dither;
        }
    }
    // This is the depth of the input as described, not the depth to dither at: 32 bits are
    // reported as 32 here although the 32-bit WAV row above gets no dither. Floating-point formats
    // give no value.
    EXPECT_EQ(integer_sample_bits(with_format("pcm_s24le", "s32", "24").stream), 24);
    EXPECT_EQ(integer_sample_bits(with_format("pcm_s32le", "s32", "32").stream), 32);
    EXPECT_EQ(integer_sample_bits(with_format("pcm_u8", "u8", "").stream), 8);
    EXPECT_EQ(integer_sample_bits(with_format("mp3", "fltp", "").stream), std::nullopt);
}

}  // namespace
}  // namespace sonavel::audio
