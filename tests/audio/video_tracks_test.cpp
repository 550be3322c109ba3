// What a video holds and how its tracks go back into it.
#include "audio/video_tracks.h"

#include <gtest/gtest.h>

#include "audio/ffmpeg_processor.h"

namespace sonavel::audio {
namespace {

TEST(VideoTracks, TheStreamListComesFromFfprobesJson) {
    // As ffprobe 5.1 prints it, numbers as numbers and a tag-less stream.
    const auto streams = read_stream_list(R"({"programs": [], "streams": [
        {"index": 0, "codec_name": "h264", "codec_type": "video",
         "disposition": {"default": 1}, "tags": {"language": "und"}},
        {"index": 1, "codec_name": "opus", "codec_type": "audio", "channels": 2,
         "disposition": {"default": 0}, "tags": {"language": "eng", "title": "Score"}},
        {"index": 2, "codec_name": "ac3", "codec_type": "audio", "channels": 6,
         "disposition": {"default": 1}},
        {"codec_type": "audio"},
        {"index": 3, "codec_type": "subtitle", "codec_name": "subrip"}]})");
    ASSERT_TRUE(streams);
    const std::vector<MediaStream> expected{
        {0, "video", "h264", 0, true, "und", ""},
        {1, "audio", "opus", 2, false, "eng", "Score"},
        {2, "audio", "ac3", 6, true, "", ""},
        {3, "subtitle", "subrip", 0, false, "", ""},
    };
    EXPECT_EQ(*streams, expected) << "a stream without an index is left out";
    EXPECT_EQ(read_stream_list("{}"), std::nullopt);
    EXPECT_EQ(read_stream_list("not json"), std::nullopt);
    EXPECT_EQ(read_stream_list(R"({"streams": []})"), std::vector<MediaStream>{});
}

TEST(VideoTracks, ATrackKeepsItsCodecWhereTheContainerHoldsIt) {
    const struct {
        std::string_view container;
        std::string codec;
        int channels;
        std::string format;  // "" where it is refused
        bool noted;
    } cases[] = {
        {"MP4", "aac", 2, "M4A", false},
        {"MP4", "ac3", 6, "AC3", false},
        {"MP4", "opus", 2, "OPUS", false},
        {"M4V", "eac3", 8, "EAC3", false},
        {"MOV", "pcm_s24le", 2, "WAV", false},
        {"MKV", "flac", 2, "FLAC", false},
        {"MKV", "vorbis", 1, "OGG", false},
        {"MKV", "mp3", 2, "MP3", false},
        {"WEBM", "opus", 2, "OPUS", false},
        // Not held there, or not written by ffmpeg: the container's usual codec.
        {"MP4", "pcm_s16le", 2, "M4A", true},
        {"MP4", "flac", 2, "M4A", true},
        {"WEBM", "vorbis", 2, "OGG", false},
        {"MKV", "dts", 6, "OPUS", true},
        // 7.1 is the most the usual codecs take, and they take it.
        {"MKV", "dts", 8, "OPUS", true},
        {"MOV", "alac", 2, "M4A", true},
        // Nor by that one: more channels than it takes.
        {"MP4", "pcm_s16le", 16, "", false},
        {"MKV", "truehd", 12, "", false},
        // Its own codec carries them.
        {"MKV", "pcm_s16le", 16, "WAV", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.container) + " " + c.codec);
        MediaStream track{1, "audio", c.codec, c.channels, true, "", ""};
        const TrackEncoding encoding = track_encoding(c.container, track);
        EXPECT_EQ(encoding.format_name, c.format);
        EXPECT_EQ(!encoding.note.empty(), c.noted) << encoding.note;
        EXPECT_EQ(encoding.refusal.empty(), !c.format.empty()) << encoding.refusal;
    }
    const MediaStream dts{1, "audio", "dts", 6, true, "", ""};
    EXPECT_EQ(track_encoding("MKV", dts).note,
              "its dts track is written as Opus, the usual codec of MKV: ffmpeg cannot write dts");
    const MediaStream many{1, "audio", "pcm_s16le", 16, true, "", ""};
    EXPECT_EQ(track_encoding("MP4", many).refusal,
              "its 16-channel pcm_s16le track cannot go back into MP4: MP4 holds no pcm_s16le, "
              "and AAC takes at most 8 channels");
}

TEST(VideoTracks, TheDefaultTrackAndHowTracksAreCalled) {
    const MediaStream plain{1, "audio", "aac", 2, false, "", ""};
    const MediaStream marked{2, "audio", "aac", 2, true, "deu", "Kommentar"};
    const MediaStream undetermined{3, "audio", "aac", 2, false, "und", "Music"};
    EXPECT_EQ(default_track({}), std::nullopt);
    EXPECT_EQ(default_track({plain, plain}), 0u) << "none marked: the first";
    EXPECT_EQ(default_track({plain, marked, marked}), 1u) << "the first marked";
    EXPECT_EQ(track_label(0, plain), "1");
    EXPECT_EQ(track_label(1, marked), "2 (deu, Kommentar)");
    EXPECT_EQ(track_label(2, undetermined), "3 (Music)");
}

// Tracks are counted from 1, as every list of them shows them: 0 is no
// track, and neither is a number given twice or a gap between commas.
TEST(VideoTracks, ATrackChoiceIsAllDefaultOrTrackNumbersFromOne) {
    const struct {
        const char* text;
        std::optional<AudioTrackChoice> choice;
    } cases[] = {
        {"all", AudioTrackChoice{}},
        {" Default ", AudioTrackChoice{true, {}}},
        {"3, 1", AudioTrackChoice{false, {1, 3}}},
        {"999", AudioTrackChoice{false, {999}}},
        {"0", std::nullopt},
        {"1,0", std::nullopt},
        {"00", std::nullopt},
        {"1000", std::nullopt},
        {"2,2", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"first", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto choice = read_track_choice(c.text);
        EXPECT_EQ(choice, c.choice);
        if (choice) {
            EXPECT_EQ(read_track_choice(track_choice_text(*choice)), choice);
        }
    }
}

}  // namespace
}  // namespace sonavel::audio
