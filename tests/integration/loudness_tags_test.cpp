// The tag batch on real files made by ffmpeg: the tags it writes are checked
// against loudgain's own measurement, a real player (mpv) and ffmpeg's
// volume filter apply them, and the sound, the other tags and the covers
// stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/relativevolumeframe.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "batch/tagging.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The recording-like fixture as FLAC.
void make_flac_recording(const TempDir& dir, const std::string& output, double seconds) {
    const std::string wav = dir.file("recording.wav");
    make_recording(wav, seconds);
    make_audio({"-i", wav, "-c:a", "flac"}, output);
}

// The decoded sound of a file's audio streams: a change of tags must leave it.
std::string decoded_md5(const std::string& file) {
    const auto run =
        run_program({FFMPEG, "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return run.standard_output;
}

std::string cover_bytes(const TempDir& dir, const std::string& file) {
    const std::string picture = dir.file("cover-read.png");
    fs::remove(picture);
    make_audio({"-i", file, "-map", "0:v", "-c", "copy", "-f", "image2"}, picture);
    return read_file(picture);
}

// Every tag ffprobe sees, the container's and the first audio stream's
// (Ogg keeps them there), by upper-case name.
std::map<std::string, std::string> probed_tags(const std::string& file) {
    const auto run = run_program({FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "format_tags:stream_tags", "-of", "json", file});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    std::map<std::string, std::string> tags;
    const auto json = nlohmann::json::parse(run.standard_output);
    const auto take = [&](const nlohmann::json& object) {
        for (const auto& [name, value] : object.items()) {
            std::string upper = name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            tags[upper] = value.get<std::string>();
        }
    };
    if (json.contains("format") && json["format"].contains("tags")) take(json["format"]["tags"]);
    for (const auto& stream : json.value("streams", nlohmann::json::array()))
        if (stream.contains("tags")) take(stream["tags"]);
    return tags;
}

// Sets an Opus file's header output gain, fixing its first page's checksum:
// ffmpeg's encoder always writes 0, and real files (from other encoders or
// earlier gain tools) often carry one.
void set_opus_header_gain(const std::string& file, double gain_db) {
    std::string bytes = read_file(file);
    const auto head = bytes.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    const auto q78 = static_cast<std::int16_t>(std::lround(gain_db * 256));
    bytes[head + 16] = static_cast<char>(q78 & 0xff);
    bytes[head + 17] = static_cast<char>((q78 >> 8) & 0xff);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::size_t segments = byte(26);
    std::size_t page_size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) page_size += byte(27 + i);
    for (std::size_t i = 22; i < 26; ++i) bytes[i] = 0;
    std::uint32_t crc = 0;  // Ogg's CRC-32: polynomial 0x04c11db7, no reflection
    for (std::size_t i = 0; i < page_size; ++i) {
        crc ^= static_cast<std::uint32_t>(byte(i)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// An older tagger's relative-volume frame, which players may prefer to
// ReplayGain's TXXX frames.
void add_rva2_frame(const std::string& file) {
    TagLib::MPEG::File mpeg(file.c_str());
    auto* frame = new TagLib::ID3v2::RelativeVolumeFrame();
    frame->setIdentification("track");
    frame->setVolumeAdjustment(-3.0f);
    mpeg.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate));
}

std::size_t rva2_frames(const std::string& file) {
    TagLib::MPEG::File mpeg(file.c_str());
    return mpeg.hasID3v2Tag() ? mpeg.ID3v2Tag()->frameList("RVA2").size() : 0;
}

double gain_of(const std::string& text) { return std::stod(text); }  // "-6.54 dB" -> -6.54

// Loudness (and, with a cover, a picture and tags) of each kind of file a tag
// batch writes into, one album in one folder, tagged once for the whole suite.
class TaggedAlbum : public ::testing::Test {
  protected:
    struct File {
        std::string name;
        std::string before_md5;
        std::string before_bytes;
        Loudness loudness;  // by loudgain, before tagging
    };

    static void SetUpTestSuite() {
        desk_ = new Desk;
        const std::string cover = (desk_->dir.path() / "cover.png").string();
        make_audio({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-frames:v", "1"}, cover);
        const std::string recording = (desk_->dir.path() / "recording.wav").string();
        make_recording(recording, 12);
        const std::vector<std::string> with_cover{
            "-i",   cover,  "-map",           "0:a",         "-map", "1",
            "-c:v", "copy", "-disposition:v", "attached_pic"};
        const struct {
            const char* name;
            double gain_db;  // makes the album's tracks differ
            std::vector<std::string> encoding;
            bool cover;
        } kinds[] = {
            {"v23.mp3",
             -4,
             {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3", "-metadata",
              "replaygain_track_gain=+9.99 dB"},
             true},
            {"v24.mp3", -8, {"-c:a", "libmp3lame", "-id3v2_version", "4"}, true},
            {"song.flac", -2, {"-c:a", "flac"}, true},
            {"song.ogg", -10, {"-c:a", "libvorbis"}, false},
            {"song.m4a", -3, {"-c:a", "aac"}, true},
            // Last: the album below takes its decoded sound in its place.
            {"song.opus",
             -6,
             {"-c:a", "libopus", "-metadata", "REPLAYGAIN_TRACK_GAIN=-1.00 dB"},
             false},
        };
        for (const auto& kind : kinds) {
            std::vector<std::string> args{"-i", recording};
            if (kind.cover) args.insert(args.end(), with_cover.begin(), with_cover.end());
            args.insert(args.end(), {"-af", "volume=" + std::to_string(kind.gain_db) + "dB",
                                     "-metadata", "title=Song", "-metadata", "artist=Band"});
            args.insert(args.end(), kind.encoding.begin(), kind.encoding.end());
            make_audio(args, desk_->music_file(kind.name));
        }
        set_opus_header_gain(desk_->music_file("song.opus"), -6);
        add_rva2_frame(desk_->music_file("v24.mp3"));
        ASSERT_EQ(rva2_frames(desk_->music_file("v24.mp3")), 1u);
        files_ = new std::vector<File>;
        std::vector<std::string> album;
        for (const auto& kind : kinds) {
            const std::string path = desk_->music_file(kind.name);
            files_->push_back(
                {kind.name, decoded_md5(path), read_file(path), measure_loudness(path)});
            album.push_back(path);
        }
        // loudgain will not pool Opus with other files (it would rewrite the
        // header gain); the Opus file's sound joins the album as its decoder
        // plays it, header gain included, which is what its R128 album gain
        // is relative to.
        album.back() = (desk_->dir.path() / "opus-decoded.wav").string();
        make_audio({"-i", desk_->music_file("song.opus"), "-c:a", "pcm_f32le"}, album.back());
        album_ = new Loudness(measure_album(album));
        covers_ = new std::string(read_file(cover));
        run_ = new ProgramRun(desk_->run({"tag", desk_->music.string(), "--album", "--report",
                                          (desk_->dir.path() / "tags.json").string()}));
    }

    static void TearDownTestSuite() {
        delete run_;
        delete covers_;
        delete album_;
        delete files_;
        delete desk_;
    }

    static std::string path_of(const File& file) { return desk_->music_file(file.name); }

    static Desk* desk_;
    static std::vector<File>* files_;
    static Loudness* album_;
    static std::string* covers_;
    static ProgramRun* run_;
};

Desk* TaggedAlbum::desk_ = nullptr;
std::vector<TaggedAlbum::File>* TaggedAlbum::files_ = nullptr;
Loudness* TaggedAlbum::album_ = nullptr;
std::string* TaggedAlbum::covers_ = nullptr;
ProgramRun* TaggedAlbum::run_ = nullptr;

TEST_F(TaggedAlbum, TagsHoldLoudgainsFiguresAndTheSoundIsUntouched) {
    ASSERT_EQ(run_->exit_code, 0) << run_->standard_output << run_->standard_error;
    EXPECT_NE(run_->standard_error.find("6 tagged, 0 skipped, 0 failed"), std::string::npos)
        << run_->standard_error;
    const auto rows = report_rows(desk_->dir.path() / "tags.json");
    for (const auto& file : *files_) {
        SCOPED_TRACE(file.name);
        const std::string path = path_of(file);
        EXPECT_EQ(decoded_md5(path), file.before_md5) << "the sound is as it was";
        EXPECT_FALSE(fs::exists(path + ".sonavel-tagging"));
        const auto tags = probed_tags(path);
        EXPECT_EQ(tags.count("TITLE") ? tags.at("TITLE") : "", "Song");
        EXPECT_EQ(tags.count("ARTIST") ? tags.at("ARTIST") : "", "Band");
        if (file.name != "song.ogg" && file.name != "song.opus") {
            EXPECT_EQ(cover_bytes(desk_->dir, path), *covers_) << "the cover, byte for byte";
        }
        const auto& row = rows.at(path);
        EXPECT_EQ(row.at("status"), "tagged");
        if (file.name == "song.opus") {
            // RFC 7845: Q7.8 steps from -23 LUFS, on top of the header's gain
            // (which the decoder, and so loudgain, applies); no ReplayGain tag.
            ASSERT_TRUE(tags.count("R128_TRACK_GAIN") && tags.count("R128_ALBUM_GAIN"));
            EXPECT_NEAR(std::stoi(tags.at("R128_TRACK_GAIN")) / 256.0,
                        -23 - file.loudness.integrated_lufs, 0.01);
            EXPECT_NEAR(std::stoi(tags.at("R128_ALBUM_GAIN")) / 256.0,
                        -23 - album_->integrated_lufs, 0.01);
            for (const auto& [name, value] : tags) EXPECT_FALSE(name.starts_with("REPLAYGAIN_"));
            EXPECT_EQ(row.at("tags").at("R128_TRACK_GAIN"), tags.at("R128_TRACK_GAIN"));
            continue;
        }
        ASSERT_TRUE(tags.count("REPLAYGAIN_TRACK_GAIN") && tags.count("REPLAYGAIN_ALBUM_GAIN"));
        EXPECT_NEAR(gain_of(tags.at("REPLAYGAIN_TRACK_GAIN")), -18 - file.loudness.integrated_lufs,
                    0.01);
        EXPECT_NEAR(gain_of(tags.at("REPLAYGAIN_ALBUM_GAIN")), -18 - album_->integrated_lufs, 0.01);
        EXPECT_NEAR(20 * std::log10(std::stod(tags.at("REPLAYGAIN_TRACK_PEAK"))),
                    file.loudness.true_peak_dbtp, 0.2);
        EXPECT_NEAR(20 * std::log10(std::stod(tags.at("REPLAYGAIN_ALBUM_PEAK"))),
                    album_->true_peak_dbtp, 0.2);
        EXPECT_TRUE(std::regex_match(tags.at("REPLAYGAIN_TRACK_GAIN"),
                                     std::regex(R"(-?[0-9]+\.[0-9]{2} dB)")))
            << tags.at("REPLAYGAIN_TRACK_GAIN");
        EXPECT_TRUE(
            std::regex_match(tags.at("REPLAYGAIN_TRACK_PEAK"), std::regex(R"([0-9]\.[0-9]{6})")))
            << tags.at("REPLAYGAIN_TRACK_PEAK");
        EXPECT_EQ(row.at("tags").at("REPLAYGAIN_TRACK_GAIN"), tags.at("REPLAYGAIN_TRACK_GAIN"));
        if (file.name.ends_with(".mp3")) {
            EXPECT_EQ(read_file(path).substr(0, 4), file.before_bytes.substr(0, 4))
                << "the ID3v2 version is kept";
            EXPECT_EQ(rva2_frames(path), 0u);
        }
    }
}

// mpv applies the tags it is told to; played into a WAV, each file measures
// at the reference (Opus too: mpv adds 5 dB to R128 gains, from -23 to -18
// LUFS), and with album gain each keeps its place in the album. mpv's own
// clipping guard (on unless --replaygain-clip=yes) would hold the album's
// gain back by its peak tag; float output keeps peaks over full scale.
TEST_F(TaggedAlbum, ARealPlayerPlaysThemAtTheReference) {
    ASSERT_EQ(run_->exit_code, 0) << run_->standard_error;
    const double album_gain = -18 - album_->integrated_lufs;
    for (const auto& file : *files_) {
        for (const std::string mode : {"track", "album"}) {
            SCOPED_TRACE(file.name + " " + mode);
            const std::string played = desk_->dir.file("played.wav");
            const auto run =
                run_program({SONAVEL_MPV, "--no-config", "--really-quiet", "--no-video",
                             "--replaygain=" + mode, "--replaygain-clip=yes", "--ao=pcm",
                             "--ao-pcm-file=" + played, "--audio-format=float", path_of(file)});
            ASSERT_EQ(run.exit_code, 0) << run.standard_error;
            const double expected =
                mode == "track" ? -18.0 : file.loudness.integrated_lufs + album_gain;
            EXPECT_NEAR(measure_loudness(played).integrated_lufs, expected, 0.1);
        }
    }
    // ffmpeg's own volume filter, where its demuxer hands the tags on.
    for (const std::string name : {"song.flac", "v23.mp3", "v24.mp3"}) {
        SCOPED_TRACE(name);
        const std::string played = desk_->dir.file("volume.wav");
        make_audio({"-i", desk_->music_file(name), "-map", "0:a", "-af", "volume=replaygain=track",
                    "-c:a", "pcm_f32le"},
                   played);
        EXPECT_NEAR(measure_loudness(played).integrated_lufs, -18.0, 0.1);
    }
}

// What was tagged is left alone the next time; one new file of an album
// makes the whole album measured again, since its figures move.
TEST(Tagging, SkipTaggedLeavesTaggedFilesAndWholeAlbumsAlone) {
    Desk desk;
    for (const char* name : {"a/1.flac", "a/2.flac", "b/1.flac"}) {
        fs::create_directories(fs::path(desk.music_file(name)).parent_path());
        make_flac_recording(desk.dir, desk.music_file(name), 5);
    }
    // A WAV takes no tags, so it never makes its album look untagged.
    make_recording(desk.music_file("a/0 intro.wav"), 3);
    ASSERT_EQ(desk.run({"tag", desk.music.string(), "--album"}).exit_code, 0);
    const std::string tagged_a1 = read_file(desk.music_file("a/1.flac"));
    const auto again = desk.run({"tag", desk.music.string(), "--album", "--skip-tagged"});
    EXPECT_EQ(again.exit_code, 0) << again.standard_error;
    EXPECT_EQ(count_of(again.standard_output, "tagged already, with its album"), 3u)
        << again.standard_output;
    EXPECT_EQ(count_of(again.standard_output, "players apply no loudness tags in WAV files"), 1u)
        << again.standard_output;
    EXPECT_EQ(read_file(desk.music_file("a/1.flac")), tagged_a1);

    make_flac_recording(desk.dir, desk.music_file("a/3.flac"), 5);
    const auto added = desk.run({"tag", desk.music.string(), "--album", "--skip-tagged"});
    EXPECT_EQ(added.exit_code, 0) << added.standard_error;
    EXPECT_EQ(count_of(added.standard_output, "tagged already"), 1u) << "b/1.flac alone";
    EXPECT_EQ(count_of(added.standard_output, "tagged   "), 3u) << added.standard_output;

    // Track gain alone is enough without --album; the track-only run has
    // nothing to do.
    const auto tracks = desk.run({"tag", desk.music.string(), "--skip-tagged"});
    EXPECT_EQ(count_of(tracks.standard_output, "tagged already (--skip-tagged)"), 4u)
        << tracks.standard_output;
}

// A working copy that fills the disk (the file's own file system) fails the
// file and is removed: the file stays byte for byte, with nothing beside it.
TEST(Tagging, ACopyThatFillsTheDiskIsRemovedAndTheFileKept) {
    Desk desk;
    const std::string made = desk.dir.file("made.flac");
    make_flac_recording(desk.dir, made, 5);
    const auto size_kb = static_cast<int>(fs::file_size(made) / 1024);
    const SmallDisk disk(desk.dir.path() / "disk", size_kb * 3 / 2);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root on Linux)";
    const std::string file = (disk.folder / "song.flac").string();
    fs::copy_file(made, file);
    const std::string before = read_file(file);
    const auto run = desk.run({"tag", file});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("could not be copied for the change"), std::string::npos)
        << run.standard_output;
    EXPECT_TRUE(read_file(file) == before);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"song.flac"});
}

// A file that cannot be tagged fails alone, with its reason, and stays byte
// for byte as it was; WAV files and silence get no tags and say why.
TEST(Tagging, WhatCannotBeTaggedIsLeftAsItWasAndTheOthersAreTagged) {
    Desk desk;
    make_flac_recording(desk.dir, desk.music_file("good.flac"), 5);
    make_flac_recording(desk.dir, desk.music_file("locked.flac"), 5);
    ::chmod(desk.music_file("locked.flac").c_str(), 0444);
    // An ID3v2 header whose size is no synchsafe number, before MP3 audio.
    const std::string plain = desk.dir.file("plain.mp3");
    make_audio({"-f", "lavfi", "-i", "sine=f=300:d=5", "-c:a", "libmp3lame", "-write_id3v2", "0"},
               plain);
    std::ofstream(desk.music_file("damaged.mp3"), std::ios::binary)
        << std::string("ID3\x04\x00\x00\xff\xff\xff\xff", 10) << read_file(plain);
    make_recording(desk.music_file("master.wav"), 5);
    make_audio({"-f", "lavfi", "-i", "anullsrc=d=4", "-c:a", "flac"},
               desk.music_file("silent.flac"));
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(desk.music))
        before[entry.path().string()] = read_file(entry.path());

    const fs::path report = desk.dir.path() / "tags.json";
    const auto run = desk.run({"tag", desk.music.string(), "--report", report.string()});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
    const auto rows = report_rows(report);
    const struct {
        const char* name;
        const char* status;
        const char* reason;
    } expected[] = {
        {"good.flac", "tagged", ""},
        {"locked.flac", "failed", "locked.flac could not be tagged: it is read-only"},
        {"damaged.mp3", "failed", "damaged.mp3 could not be tagged: its ID3v2 tag is damaged"},
        {"master.wav", "skipped", "players apply no loudness tags in WAV files"},
        {"silent.flac", "skipped", "silent: no loudness tags written"},
    };
    for (const auto& file : expected) {
        SCOPED_TRACE(file.name);
        const std::string path = desk.music_file(file.name);
        const auto& row = rows.at(path);
        EXPECT_EQ(row.at("status"), file.status);
        EXPECT_NE(row.at("error").get<std::string>().find(file.reason), std::string::npos)
            << row.at("error");
        EXPECT_EQ(read_file(path) == before.at(path), std::string(file.status) != "tagged");
    }
    EXPECT_EQ(before.size(), static_cast<std::size_t>(std::distance(
                                 fs::directory_iterator(desk.music), fs::directory_iterator())))
        << "no copy is left behind";

    // A file gone between its measurement and its tags.
    const std::string gone = desk.music_file("gone.flac");
    make_flac_recording(desk.dir, gone, 5);
    audio::ProcessResult analysis;
    analysis.input_loudness = audio::LoudnessReading{-20, -3, 5, -30, 5.0, {}, {}, {}, {}};
    fs::remove(gone);
    const auto result = batch::tag_measured_file(analysis, gone, std::nullopt, {});
    EXPECT_NE(result.return_code, 0);
    EXPECT_NE(result.text.find("Error: gone.flac could not be tagged: it is gone"),
              std::string::npos)
        << result.text;
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace sonavel::testing
