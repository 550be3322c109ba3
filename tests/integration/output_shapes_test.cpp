// Outputs that match their source, with sonavel-cli and the real FFmpeg
// programs: lossy outputs keep the input's rate, channels and bit rate,
// "--format same" keeps every file's own kind, and Opus outputs carry no
// loudness of their input.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// Speech-like mono: a second of silence, syllables, a fading voice.
const std::string SPEECH =
    "if(lt(t,1),0,(0.02*(2*random(0)-1)+0.3*sin(2*PI*150*t+4*sin(2*PI*4*t)))*"
    "gt(sin(2*PI*3.1*t)+0.5*sin(2*PI*0.37*t),0.2)*(1-0.4*t/8))";

std::string make_file(const fs::path& folder, const std::string& name, const std::string& expr,
                      int rate, const std::vector<std::string>& encoding) {
    const std::string path = (folder / name).string();
    std::vector<std::string> arguments{
        "-f", "lavfi", "-i", "aevalsrc=exprs='" + expr + "':s=" + std::to_string(rate) + ":d=8"};
    arguments.insert(arguments.end(), encoding.begin(), encoding.end());
    make_audio(arguments, path);
    return path;
}

// The first page of an Ogg stream with its CRC (polynomial 0x04c11db7, over
// the page with the CRC field zeroed) set again.
void seal_first_ogg_page(std::string& bytes) {
    const auto segments = static_cast<unsigned char>(bytes[26]);
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(bytes[27 + i]);
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
}

// The podcast episode of a new user: 64 kbit/s mono MP3 at 44.1 kHz comes
// back as it went in, not as 320 kbit/s stereo at 48 kHz.
TEST(OutputShapes, AMonoPodcastMp3StaysMonoAt44kHzAnd64kbps) {
    Desk desk;
    const std::string input =
        make_file(desk.music, "episode.mp3", SPEECH, 44100, {"-c:a", "libmp3lame", "-b:a", "64k"});
    const auto run = desk.run({"normalize", input, "--format", "MP3", "--lufs", "-16"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const auto facts = probe(desk.music_file("episode-Normalized.mp3"));
    EXPECT_EQ(facts.at("channels"), "1");
    EXPECT_EQ(facts.at("sample_rate"), "44100");
    EXPECT_EQ(facts.at("bit_rate"), "64000");
    EXPECT_NEAR(measure_loudness(desk.music_file("episode-Normalized.mp3")).integrated_lufs, -16,
                0.2);
}

// One folder of every kind: each output is of its input's kind, a FLAC of
// its bit depth, a WAV of its sample format, an ADTS stream an ADTS stream
// and an M4A an M4A, each lossy one at its input's rate.
TEST(OutputShapes, SameAsInputKeepsEveryFilesOwnKind) {
    Desk desk;
    const std::string stereo = SPEECH + "|" + SPEECH;
    make_file(desk.music, "studio.wav", stereo, 48000, {"-c:a", "pcm_s24le"});
    make_file(desk.music, "album.flac", stereo, 44100, {"-c:a", "flac", "-sample_fmt", "s16"});
    make_file(desk.music, "memo.mp3", SPEECH, 44100,
              {"-ac", "1", "-c:a", "libmp3lame", "-b:a", "128k"});
    make_file(desk.music, "phone.m4a", stereo, 44100, {"-c:a", "aac", "-b:a", "96k"});
    make_file(desk.music, "stream.aac", stereo, 48000, {"-c:a", "aac", "-b:a", "128k"});
    make_file(desk.music, "game.ogg", stereo, 32000, {"-c:a", "libvorbis", "-b:a", "96k"});
    make_file(desk.music, "voice.opus", SPEECH, 48000,
              {"-ac", "1", "-c:a", "libopus", "-b:a", "48k"});
    // Opus in a file named .ogg, as some programs write it.
    make_file(desk.music, "call.ogg", stereo, 48000, {"-c:a", "libopus", "-b:a", "64k"});
    const auto run = desk.run(
        {"normalize", desk.music.string(), "--format", "same", "--lufs", "-16", "--tp", "-1"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const struct {
        std::string output, codec, rate, channels;
        std::string detail_key, detail;  // a further fact ffprobe tells
        bool lossy;
    } cases[] = {
        {"studio-Normalized.wav", "pcm_s24le", "48000", "2", "", "", false},
        {"album-Normalized.flac", "flac", "44100", "2", "sample_fmt", "s16", false},
        {"memo-Normalized.mp3", "mp3", "44100", "1", "bit_rate", "128000", true},
        {"phone-Normalized.m4a", "aac", "44100", "2", "", "", true},
        {"stream-Normalized.aac", "aac", "48000", "2", "", "", true},
        {"game-Normalized.ogg", "vorbis", "32000", "2", "", "", true},
        {"voice-Normalized.opus", "opus", "48000", "1", "", "", true},
        {"call-Normalized.ogg", "opus", "48000", "2", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = desk.music_file(c.output);
        ASSERT_TRUE(fs::exists(output));
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("codec_name"), c.codec);
        EXPECT_EQ(facts.at("sample_rate"), c.rate);
        EXPECT_EQ(facts.at("channels"), c.channels);
        if (!c.detail_key.empty()) {
            EXPECT_EQ(facts.at(c.detail_key), c.detail);
        }
        const Loudness measured = measure_loudness(output);
        EXPECT_NEAR(measured.integrated_lufs, -16, c.lossy ? 0.2 : 0.1);
        EXPECT_LE(measured.true_peak_dbtp, -1 + (c.lossy ? 0.3 : 0.0));
    }
    EXPECT_NE(read_file(desk.music_file("phone-Normalized.m4a")).find("ftyp"), std::string::npos)
        << "an MP4 container";
    EXPECT_EQ(read_file(desk.music_file("stream-Normalized.aac")).substr(0, 2), "\xFF\xF1")
        << "an ADTS stream";
}

// An Opus output starts from gain 0 in its header and carries none of the
// input's loudness tags; its other tags come along.
TEST(OutputShapes, AnOpusOutputHasNoHeaderGainAndNoLoudnessTags) {
    Desk desk;
    const std::string input = make_file(
        desk.music, "talk.opus", SPEECH, 48000,
        {"-ac", "1", "-c:a", "libopus", "-b:a", "64k", "-metadata", "title=The Talk", "-metadata",
         "R128_TRACK_GAIN=-1280", "-metadata", "REPLAYGAIN_TRACK_GAIN=-5.00 dB"});
    // An output gain of +3 dB in the header (bytes 16-17 of OpusHead,
    // little-endian Q7.8), which a decoder applies, and the first page's
    // checksum made again.
    std::string bytes = read_file(input);
    const auto head = bytes.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    bytes[head + 16] = static_cast<char>(0x00);
    bytes[head + 17] = static_cast<char>(0x03);
    seal_first_ogg_page(bytes);
    write_file(input, bytes);

    const auto run = desk.run({"normalize", input, "--format", "OPUS", "--lufs", "-18"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const std::string output = desk.music_file("talk-Normalized.opus");
    const std::string written = read_file(output);
    const auto out_head = written.find("OpusHead");
    ASSERT_NE(out_head, std::string::npos);
    EXPECT_EQ(written[out_head + 16], '\0');
    EXPECT_EQ(written[out_head + 17], '\0');
    EXPECT_EQ(written.find("R128_"), std::string::npos);
    EXPECT_EQ(written.find("REPLAYGAIN_"), std::string::npos);
    const auto facts = probe(output);
    EXPECT_EQ(facts.at("channels"), "1");
    EXPECT_EQ(facts.at("tag:title"), "The Talk");
    EXPECT_NEAR(measure_loudness(output).integrated_lufs, -18, 0.2);
}

// A bit rate the format's encoder cannot take stops sonavel-cli before
// anything runs; so does one for a format without a bit rate.
TEST(OutputShapes, BitrateErrorsStopBeforeAnythingRuns) {
    Desk desk;
    desk.song("a.wav", 3);
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--format", "MP3", "--bitrate", "500"},
         "--bitrate: \"500\" is not auto or a whole number from 8 to 320 (kbit/s of MP3)"},
        {{"--format", "OPUS", "--bitrate", "5"}, "from 6 to 510 (kbit/s of OPUS)"},
        {{"--format", "OGG", "--bitrate", "96k"}, "\"96k\" is not auto or a whole number"},
        {{"--format", "FLAC", "--bitrate", "128"}, "FLAC is lossless and takes no bit rate"},
        {{"--format", "same", "--bitrate", "128"}, "\"same\" keeps each input's own bit rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments{"normalize", desk.music.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << run.standard_error;
        EXPECT_FALSE(fs::exists(desk.music_file("a-Normalized.wav")));
        EXPECT_FALSE(fs::exists(desk.music_file("a-Normalized.mp3")));
    }
    // auto in any case, and a number in range, run.
    for (const std::string bitrate : {"AUTO", "96"}) {
        const auto run = desk.run({"normalize", desk.music_file("a.wav"), "--format", "mp3",
                                   "--bitrate", bitrate, "--overwrite"});
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    }
    EXPECT_EQ(probe(desk.music_file("a-Normalized.mp3")).at("bit_rate"), "96000");
}

// A settings file's rate out of the chosen format's range stops the batch;
// --bitrate overrides it.
TEST(OutputShapes, TheSettingsRateIsCheckedAgainstTheFormat) {
    Desk desk;
    desk.song("a.wav", 3);
    write_file(desk.program_folder / "options.ini", "[Settings]\nlossy_bitrate = 500\n");
    auto run = desk.run({"normalize", desk.music.string(), "--format", "MP3"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.standard_error.find("lossy_bitrate of the settings: 500 is outside 8 to 320"),
              std::string::npos)
        << run.standard_error;
    run = desk.run({"normalize", desk.music.string(), "--format", "OGG"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_NEAR(std::stod(probe(desk.music_file("a-Normalized.ogg")).at("bit_rate")), 500000,
                60000);
}

}  // namespace
}  // namespace sonavel::testing
