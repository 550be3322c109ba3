// What a video holds, as ffprobe lists it, and how each of its audio
// tracks goes back into its container once normalized.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::audio {

struct MediaStream {
    int index = 0;     // among all the video's streams
    std::string type;  // "video", "audio", "subtitle", "attachment", "data"
    std::string codec;
    int channels = 0;
    bool is_default = false;
    std::string language;
    std::string title;
    // The stream's own length, where the container tells it (Matroska in a
    // DURATION tag): a film's commentary may end long before its picture.
    std::optional<double> duration_seconds = std::nullopt;

    bool operator==(const MediaStream&) const = default;
};

// The streams of ffprobe's JSON ("-show_entries stream=index,codec_type,
// codec_name,channels,duration:stream_disposition=default:stream_tags=
// language,title,DURATION"), in the file's order; nothing when it is no JSON
// object or names no streams.
std::optional<std::vector<MediaStream>> read_stream_list(std::string_view output);

// How an audio track is written back: `format_name` is a format of
// constants::CODECS ("M4A" for AAC, "OPUS", "AC3", ...). A track whose own
// codec ffmpeg encodes and the container holds keeps it; any other gets the
// container's usual codec (AAC in MP4 and QuickTime, Opus in Matroska and
// WebM), which `note` then says. Where that cannot carry the track either,
// `format_name` is empty and `refusal` says why.
struct TrackEncoding {
    std::string format_name;
    std::string note;
    std::string refusal;
};
TrackEncoding track_encoding(std::string_view container_format, const MediaStream& track);

// The audio track an audio output of a video is made of: the first one
// marked as the default, or the first one; nothing without audio tracks.
// `tracks` are the audio streams only.
std::optional<std::size_t> default_track(const std::vector<MediaStream>& tracks);

// "2 (deu, Commentary)" for the second audio track, counted from 1.
std::string track_label(std::size_t position, const MediaStream& track);

// The audio streams among `streams`, in their order.
std::vector<MediaStream> audio_streams(const std::vector<MediaStream>& streams);

// The muxer ffmpeg writes the tracks of a video of `container_format` in on
// their way: one that takes every codec the container itself may hold and
// keeps their time stamps as the container does.
std::string_view working_muxer(std::string_view container_format);

}  // namespace sonavel::audio
