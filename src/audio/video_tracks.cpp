#include "audio/video_tracks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <nlohmann/json.hpp>

#include "audio/ffmpeg_processor.h"
#include "core/number_format.h"

namespace sonavel::audio {

std::optional<AudioTrackChoice> read_track_choice(std::string_view text) {
    std::string words;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (words == "all") return AudioTrackChoice{};
    if (words == "default") return AudioTrackChoice{true, {}};
    // Numbers between commas, each of one to three digits.
    AudioTrackChoice choice;
    std::size_t track = 0, digits = 0;
    const auto take = [&] {
        if (digits == 0 || digits > 3 || track == 0 ||
            std::ranges::find(choice.numbers, track) != choice.numbers.end())
            return false;
        choice.numbers.push_back(track);
        track = digits = 0;
        return true;
    };
    for (const char c : words) {
        if (c == ',') {
            if (!take()) return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            track = track * 10 + static_cast<std::size_t>(c - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (!take()) return std::nullopt;
    std::ranges::sort(choice.numbers);
    return choice;
}

std::string track_choice_text(const AudioTrackChoice& choice) {
    if (choice.default_only) return "default";
    if (choice.numbers.empty()) return "all";
    std::string text;
    for (const std::size_t number : choice.numbers) {
        if (!text.empty()) text += ',';
        text += std::to_string(number);
    }
    return text;
}

bool is_chosen(const AudioTrackChoice& choice, std::size_t position, std::size_t default_position) {
    if (choice.default_only) return position == default_position;
    return choice.all() || std::ranges::find(choice.numbers, position + 1) != choice.numbers.end();
}

std::optional<std::string> track_choice_problem(const AudioTrackChoice& choice, std::size_t count) {
    for (const std::size_t number : choice.numbers)
        if (number == 0 || number > count)
            return std::to_string(count) + (count == 1 ? " audio track" : " audio tracks") +
                   "; there is no track " + std::to_string(number);
    return std::nullopt;
}

namespace {

// The codecs a track keeps, by the format that writes them.
struct KeptCodec {
    std::string_view codec;  // ffmpeg's name, or the start of it
    std::string_view format_name;
};
constexpr std::array<KeptCodec, 8> KEPT_CODECS{{
    {"aac", "M4A"},
    {"opus", "OPUS"},
    {"vorbis", "OGG"},
    {"mp3", "MP3"},
    {"flac", "FLAC"},
    {"ac3", "AC3"},
    {"eac3", "EAC3"},
    {"pcm_", "WAV"},
}};

struct Container {
    std::string_view format_name;
    // The formats of KEPT_CODECS that ffmpeg's muxer takes and players play.
    std::string_view holds;
    std::string_view usual_format;
    std::string_view usual_codec_name;
    std::string_view working_muxer;
};
// The usual codecs take up to eight channels (7.1).
constexpr int USUAL_CODEC_MAX_CHANNELS = 8;
constexpr std::array<Container, 5> CONTAINERS{{
    {"MP4", " M4A MP3 AC3 EAC3 OPUS ", "M4A", "AAC", "mov"},
    {"M4V", " M4A MP3 AC3 EAC3 OPUS ", "M4A", "AAC", "mov"},
    {"MOV", " M4A MP3 AC3 EAC3 WAV ", "M4A", "AAC", "mov"},
    {"MKV", " M4A OPUS OGG MP3 FLAC AC3 EAC3 WAV ", "OPUS", "Opus", "matroska"},
    {"WEBM", " OPUS OGG ", "OPUS", "Opus", "matroska"},
}};

const Container& container_of(std::string_view format_name) {
    const auto found = std::ranges::find(CONTAINERS, format_name, &Container::format_name);
    return found == CONTAINERS.end() ? CONTAINERS[3] : *found;
}

std::string kept_format(std::string_view codec) {
    for (const auto& kept : KEPT_CODECS)
        if (kept.codec.ends_with('_') ? codec.starts_with(kept.codec) : codec == kept.codec)
            return std::string(kept.format_name);
    return "";
}

std::string text_of(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// "12.008000" (a stream's duration), or "00:00:12.008000000" (Matroska's
// DURATION tag); nothing for "N/A" or any other text.
std::optional<double> seconds_of(std::string_view text) {
    if (const auto plain = core::parse_decimal(text)) return plain;
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const auto hours = core::parse_decimal(text.substr(0, first));
    const auto minutes = core::parse_decimal(text.substr(first + 1, second - first - 1));
    const auto seconds = core::parse_decimal(text.substr(second + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

}  // namespace

std::optional<std::vector<MediaStream>> read_stream_list(std::string_view output) {
    const auto json = nlohmann::ordered_json::parse(output, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto streams = json.find("streams");
    if (streams == json.end() || !streams->is_array()) return std::nullopt;
    std::vector<MediaStream> list;
    for (const auto& entry : *streams) {
        if (!entry.is_object()) continue;
        MediaStream stream;
        const auto number = [&](const char* name) {
            const auto value = entry.find(name);
            if (value == entry.end()) return 0;
            const auto parsed = core::parse_decimal(text_of(*value));
            return parsed && *parsed >= 0 && *parsed < 1e6 ? static_cast<int>(*parsed) : 0;
        };
        const auto text = [](const nlohmann::ordered_json& object, const char* name) {
            if (!object.is_object()) return std::string();
            const auto value = object.find(name);
            return value == object.end() ? std::string() : text_of(*value);
        };
        if (!entry.contains("index")) continue;
        stream.index = number("index");
        stream.type = text(entry, "codec_type");
        stream.codec = text(entry, "codec_name");
        stream.channels = number("channels");
        if (const auto disposition = entry.find("disposition"); disposition != entry.end())
            stream.is_default = text(*disposition, "default") == "1";
        if (const auto tags = entry.find("tags"); tags != entry.end()) {
            stream.language = text(*tags, "language");
            stream.title = text(*tags, "title");
            stream.duration_seconds = seconds_of(text(*tags, "DURATION"));
        }
        if (const auto own = seconds_of(text(entry, "duration"))) stream.duration_seconds = own;
        if (stream.duration_seconds && !(*stream.duration_seconds >= 0))
            stream.duration_seconds = std::nullopt;
        list.push_back(std::move(stream));
    }
    return list;
}

TrackEncoding track_encoding(std::string_view container_format, const MediaStream& track) {
    const Container& container = container_of(container_format);
    const std::string own = kept_format(track.codec);
    if (!own.empty() && container.holds.find(" " + own + " ") != std::string_view::npos)
        return {own, "", ""};
    const std::string why = own.empty()
                                ? "ffmpeg cannot write " + track.codec
                                : std::string(container.format_name) + " holds no " + track.codec;
    if (track.channels > USUAL_CODEC_MAX_CHANNELS)
        return {"", "",
                "its " + std::to_string(track.channels) + "-channel " + track.codec +
                    " track cannot go back into " + std::string(container.format_name) + ": " +
                    why + ", and " + std::string(container.usual_codec_name) + " takes at most " +
                    std::to_string(USUAL_CODEC_MAX_CHANNELS) + " channels"};
    return {std::string(container.usual_format),
            "its " + track.codec + " track is written as " +
                std::string(container.usual_codec_name) + ", the usual codec of " +
                std::string(container.format_name) + ": " + why,
            ""};
}

std::optional<std::size_t> default_track(const std::vector<MediaStream>& tracks) {
    if (tracks.empty()) return std::nullopt;
    const auto marked = std::ranges::find_if(tracks, &MediaStream::is_default);
    return marked == tracks.end() ? 0 : static_cast<std::size_t>(marked - tracks.begin());
}

std::string track_label(std::size_t position, const MediaStream& track) {
    std::string label = std::to_string(position + 1);
    std::string details = track.language == "und" ? "" : track.language;
    if (!track.title.empty()) details += (details.empty() ? "" : ", ") + track.title;
    return details.empty() ? label : label + " (" + details + ")";
}

std::vector<MediaStream> audio_streams(const std::vector<MediaStream>& streams) {
    std::vector<MediaStream> audio;
    std::ranges::copy_if(streams, std::back_inserter(audio),
                         [](const MediaStream& s) { return s.type == "audio"; });
    return audio;
}

std::string_view working_muxer(std::string_view container_format) {
    return container_of(container_format).working_muxer;
}

}  // namespace sonavel::audio
