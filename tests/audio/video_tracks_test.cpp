// What a video holds and how its tracks go back into it.
#include "audio/video_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/ffmpeg_processor.h"

namespace sonavel::audio {
namespace {

// Missing fields take defaults and don't drop a stream: stream 2 has no tags and gets an empty
// language and title, stream 3 has no channels and no disposition and gets 0 and false. The
// language "und" is kept as it stands in this list.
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
    // Stops the test before the dereference below, which is undefined for an empty optional.
    ASSERT_TRUE(streams);
    const std::vector<MediaStream> expected{
        {0, "video", "h264", 0, true, "und", ""},
        {1, "audio", "opus", 2, false, "eng", "Score"},
        {2, "audio", "ac3", 6, true, "", ""},
        {3, "subtitle", "subrip", 0, false, "", ""},
    };
    EXPECT_EQ(*streams, expected) << "a stream without an index is left out";
    // A missing list and text that isn't JSON both give nullopt, while a list that is there but
    // empty gives an empty vector, so a caller can tell the two apart.
    EXPECT_EQ(read_stream_list("{}"), std::nullopt);
    EXPECT_EQ(read_stream_list("not json"), std::nullopt);
    EXPECT_EQ(read_stream_list(R"({"streams": []})"), std::vector<MediaStream>{});
}

// A track's own length, as MP4 states it and as Matroska tags it: a
// commentary may end long before the picture does.
TEST(VideoTracks, EachStreamHasItsOwnLengthWhereTheContainerTellsIt) {
    const auto streams = read_stream_list(R"({"streams": [
        {"index": 0, "codec_type": "audio", "duration": "12.008000"},
        {"index": 1, "codec_type": "audio", "tags": {"DURATION": "01:02:03.500000000"}},
        {"index": 2, "codec_type": "audio", "duration": "N/A", "tags": {"DURATION": "N/A"}},
        {"index": 3, "codec_type": "audio", "tags": {"DURATION": "00:00:-4.0"}},
        {"index": 4, "codec_type": "audio", "duration": "7.5",
         "tags": {"DURATION": "00:00:09.000000000"}}]})");
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 5u);
    EXPECT_EQ((*streams)[0].duration_seconds, 12.008);
    EXPECT_EQ((*streams)[1].duration_seconds, 3723.5);
    EXPECT_EQ((*streams)[2].duration_seconds, std::nullopt) << "not known";
    EXPECT_EQ((*streams)[3].duration_seconds, std::nullopt) << "no length";
    EXPECT_EQ((*streams)[4].duration_seconds, 7.5) << "the stream's own figure first";
}

// The track's own codec comes first, then the container's usual one. The limit of 8 channels
// belongs to the fallback: 16-channel PCM stays PCM in MKV, but in MP4 it would have to become
// AAC, and 16 is over 8, so it is refused. Format names stand for codecs here, so ac3 in MP4 gives
// AC3.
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
        // A note goes with a changed codec; it stays empty for a kept one and for a refusal.
        EXPECT_EQ(!encoding.note.empty(), c.noted) << encoding.note;
        // Exactly one of format name and refusal is filled.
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
    // The result is a position in the vector, not the stream's own index: the marked track has
    // index 2 but is found at position 1.
    EXPECT_EQ(default_track({}), std::nullopt);
    EXPECT_EQ(default_track({plain, plain}), 0u) << "none marked: the first";
    EXPECT_EQ(default_track({plain, marked, marked}), 1u) << "the first marked";
    // The number is the position plus one. A language of "und" is left out, and the brackets go
    // when neither language nor title remains.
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

// Numbers the video lacks are named; "default" and "all" fit any video.
TEST(VideoTracks, AChoiceOfTracksPicksThemOrSaysWhichTheVideoLacks) {
    const struct {
        const char* text;
        std::size_t count;
        std::vector<std::size_t> chosen;  // positions from 0, the default at 1
        const char* problem;
    } cases[] = {
        {"all", 3, {0, 1, 2}, ""},
        {"default", 3, {1}, ""},
        {"1,3", 3, {0, 2}, ""},
        {"3", 2, {}, "2 audio tracks; there is no track 3"},
        {"1,4", 1, {0}, "1 audio track; there is no track 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto choice = read_track_choice(c.text);
        ASSERT_TRUE(choice);
        std::vector<std::size_t> chosen;
        for (std::size_t position = 0; position < c.count; ++position)
            if (is_chosen(*choice, position, 1)) chosen.push_back(position);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(track_choice_problem(*choice, c.count).value_or(""), c.problem);
    }
}

// A film's limits as its row gives them: a limit that holds everywhere
// once, one that fails once for each track it fails on, each figure named
// by the track it was read on where the film has several.
TEST(VideoTracks, AFilmsLimitsNameEachTrackALimitFailsOn) {
    const auto track = [](std::string label, std::vector<LimitVerdict> verdicts) {
        TrackResult result;
        result.label = std::move(label);
        result.verdicts = std::move(verdicts);
        result.passed = std::ranges::all_of(result.verdicts, &LimitVerdict::holds);
        return result;
    };
    const std::vector<TrackResult> tracks{
        track("1 (eng)", {{"target", true, "-23.10 LUFS (-23.0 ±0.5 LU)"},
                          {"ceiling", true, "-3.00 dBTP (max -1.0)"}}),
        track("2 (eng, Commentary)", {{"target", false, "-19.41 LUFS (-23.0 ±0.5 LU)"},
                                      {"ceiling", false, "0.07 dBTP (max -1.0)"},
                                      {"sample rate", false, "44100 Hz (48000 Hz)", true}}),
        track("3 (fra)", {{"target", false, "-26.00 LUFS (-23.0 ±0.5 LU)"},
                          {"ceiling", true, "-2.00 dBTP (max -1.0)"}}),
    };
    const std::vector<LimitVerdict> expected{
        {"target", false, "track 2 (eng, Commentary): -19.41 LUFS (-23.0 ±0.5 LU)"},
        {"target", false, "track 3 (fra): -26.00 LUFS (-23.0 ±0.5 LU)"},
        {"ceiling", false, "track 2 (eng, Commentary): 0.07 dBTP (max -1.0)"},
        {"sample rate", false, "track 2 (eng, Commentary): 44100 Hz (48000 Hz)"},
    };
    EXPECT_EQ(film_verdicts(tracks, true), expected);
    // Every limit holds: once, with the first track's figure.
    const std::vector<LimitVerdict> holding{
        {"target", true, "track 1 (eng): -23.10 LUFS (-23.0 ±0.5 LU)"},
        {"ceiling", true, "track 1 (eng): -3.00 dBTP (max -1.0)"}};
    EXPECT_EQ(film_verdicts({tracks[0], tracks[0]}, true), holding);
    // A film of one track reads as an audio file does.
    EXPECT_EQ(film_verdicts({tracks[0]}, false), tracks[0].verdicts);
    EXPECT_EQ(film_verdicts({}, true), std::vector<LimitVerdict>{});
}

}  // namespace
}  // namespace sonavel::audio
