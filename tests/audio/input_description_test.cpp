// Reading ffmpeg's description of its input: what it gives, and what it must
// not take for a stream.
#include "audio/input_description.h"

#include <gtest/gtest.h>

namespace sonavel::audio {
namespace {

const std::string BANNER = "ffmpeg version 5.1.6 Copyright (c) 2000-2024\n  built with gcc 12\n";
const std::string MAPPING =
    "Stream mapping:\n  Stream #0:0 -> #0:0 (pcm_s24le (native) -> pcm_s16le (native))\n"
    "Output #0, null, to 'pipe:':\n  Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono, s16\n";

TEST(InputDescription, ReadsTheFirstAudioStreamAndTheDuration) {
    const struct {
        const char* name;
        std::string text;
        StreamRecord stream;
        std::optional<double> duration;
    } cases[] = {
        {"24-bit WAV",
         "Input #0, wav, from 'a.wav':\n  Duration: 00:01:00.00, bitrate: 4608 kb/s\n"
         "  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 96000 Hz, stereo, "
         "s32 (24 bit), 4608 kb/s\n" +
             MAPPING,
         {{"codec_name", "pcm_s24le"},
          {"sample_rate", "96000"},
          {"channels", "2"},
          {"sample_fmt", "s32"},
          {"bits_per_raw_sample", "24"},
          {"bit_rate", "4608000"}},
         59.995},
        {"FLAC, no bit rate, after the banner",
         BANNER + "Input #0, flac, from 'b.flac':\n  Duration: 01:02:03.45, start: 0.000000\n"
                  "  Stream #0:0: Audio: flac, 88200 Hz, 5.1(side), s16\n",
         {{"codec_name", "flac"},
          {"sample_rate", "88200"},
          {"channels", "6"},
          {"sample_fmt", "s16"}},
         3723.445},
        {"audio after a video stream",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'c.mp4':\n  Duration: 00:00:02.00, start: 0\n"
         "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 64x64, "
         "25 fps (default)\n"
         "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, "
         "69 kb/s (default)\n"
         "  Stream #0:2[0x3](und): Audio: ac3, 48000 Hz, 5.1, fltp, 384 kb/s\n",
         {{"codec_name", "aac"},
          {"sample_rate", "44100"},
          {"channels", "1"},
          {"sample_fmt", "fltp"},
          {"bit_rate", "69000"}},
         1.995},
        {"Windows line ends, no duration",
         "Input #0, s16le, from 'd.raw':\r\n  Duration: N/A, bitrate: 1411 kb/s\r\n"
         "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, 2 channels, s16, 1411 kb/s\r\n",
         {{"codec_name", "pcm_s16le"},
          {"sample_rate", "44100"},
          {"channels", "2"},
          {"sample_fmt", "s16"},
          {"bit_rate", "1411000"}},
         std::nullopt},
        {"a sample format it does not know",
         "Input #0, wav, from 'e.wav':\n  Duration: 00:00:00.00\n"
         "  Stream #0:0: Audio: adpcm_ms, 22050 Hz, mono, 88 kb/s\n",
         {{"codec_name", "adpcm_ms"}, {"sample_rate", "22050"}, {"channels", "1"}},
         0.0},
        {"tags that look like a stream",
         "Input #0, mp3, from 'f.mp3':\n  Metadata:\n"
         "    title           : Stream #0:0: Audio: pcm_u8, 8000 Hz, mono, u8\n"
         "    comment         : x\n"
         "                    : Stream #0:0: Audio: pcm_u8, 8000 Hz, mono, u8\n"
         "                    : Duration: 00:00:01.00\n"
         "  Duration: 00:03:00.05, start: 0.025057, bitrate: 320 kb/s\n"
         "  Stream #0:0: Audio: mp3, 48000 Hz, stereo, fltp, 320 kb/s\n"
         "    Metadata:\n      encoder         : LAME3.100\n",
         {{"codec_name", "mp3"},
          {"sample_rate", "48000"},
          {"channels", "2"},
          {"sample_fmt", "fltp"},
          {"bit_rate", "320000"}},
         180.045},
        // Opus names no bit rate of its stream; the container's stands in.
        {"Opus",
         "Input #0, ogg, from 'g.opus':\n  Duration: 00:00:03.01, start: 0.000000, bitrate: 127 "
         "kb/s\n  Stream #0:0: Audio: opus, 48000 Hz, stereo, fltp\n",
         {{"codec_name", "opus"},
          {"sample_rate", "48000"},
          {"channels", "2"},
          {"sample_fmt", "fltp"},
          {"bit_rate", "127000"}},
         3.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = read_input_description(c.text);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->stream, c.stream);
        ASSERT_EQ(info->duration_seconds.has_value(), c.duration.has_value());
        if (c.duration) {
            EXPECT_NEAR(*info->duration_seconds, *c.duration, 1e-9);
        }
    }
}

// A film's second audio track, as a check of it reads it: its own stream,
// and no bit rate where it names none, since the container's counts the
// picture.
TEST(InputDescription, ReadsTheAudioStreamAtItsPlaceAmongTheAudioStreams) {
    const std::string film =
        "Input #0, matroska,webm, from 'film.mkv':\n  Duration: 00:00:19.01, start: 0.000000, "
        "bitrate: 271 kb/s\n"
        "  Stream #0:0: Video: h264 (High), yuv420p, 160x120, 10 fps\n"
        "  Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s (default)\n"
        "    Metadata:\n      DURATION        : 00:00:12.008000000\n"
        "  Stream #0:2(eng): Audio: opus, 44100 Hz, mono, fltp\n"
        "    Metadata:\n      title           : Commentary\n" +
        MAPPING;
    const auto first = read_input_description(film, 0, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stream.at("codec_name"), "ac3");
    EXPECT_EQ(first->stream.at("bit_rate"), "448000") << "its own";
    const auto second = read_input_description(film, 1, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->stream, (StreamRecord{{"codec_name", "opus"},
                                            {"sample_rate", "44100"},
                                            {"channels", "1"},
                                            {"sample_fmt", "fltp"}}));
    EXPECT_NEAR(*second->duration_seconds, 19.005, 1e-9) << "the container's";
    EXPECT_EQ(read_input_description(film, 1)->stream.at("bit_rate"), "271000")
        << "an audio file's container rate stands in";
    EXPECT_EQ(read_input_description(film, 2, false), std::nullopt) << "no third audio stream";
}

TEST(InputDescription, NothingWithoutAnAudioStreamOfTheFirstInput) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"an error only", "a.wav: No such file or directory\n"},
        {"video only",
         "Input #0, matroska,webm, from 'g.mkv':\n  Duration: 00:00:01.00\n"
         "  Stream #0:0: Video: ffv1, yuv420p, 32x32, 25 fps\n" +
             MAPPING},
        {"audio of a later input only",
         "Input #0, image2, from 'h.png':\n  Stream #0:0: Video: png, rgb24, 64x64\n"
         "Input #1, wav, from 'i.wav':\n  Stream #1:0: Audio: pcm_s16le, 44100 Hz, mono, s16\n"},
        {"only the output's stream", "Input #0, wav, from 'j.wav':\n" + MAPPING},
    };
    for (const auto& c : cases) EXPECT_EQ(read_input_description(c.text), std::nullopt) << c.name;
}

}  // namespace
}  // namespace sonavel::audio
