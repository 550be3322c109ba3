#include "audio/input_description.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/number_format.h"

namespace sonavel::audio {

namespace {

// An input that decodes this much shorter than its container says is damaged
// or incomplete (a cut-off download or copy); a frame or two lost at the end
// is not worth refusing a file for.
constexpr double INPUT_ENDS_EARLY_SECONDS = 0.5;

std::string_view trimmed_start(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : line.substr(start);
}

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "00:01:00.00" -> 60, minus the half hundredth of its rounding.
std::optional<double> duration_of(std::string_view text) {
    const auto end = text.find(',');
    text = text.substr(0, end);
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const std::string_view hours = text.substr(0, first);
    const std::string_view minutes = text.substr(first + 1, second - first - 1);
    const auto seconds = core::parse_decimal(text.substr(second + 1));
    if (!is_digits(hours) || !is_digits(minutes) || !seconds) return std::nullopt;
    const auto whole = [](std::string_view digits) { return *core::parse_decimal(digits); };
    return std::max(0.0, whole(hours) * 3600 + whole(minutes) * 60 + *seconds - 0.005);
}

// "s32 (24 bit)" -> {"s32", "24"}; anything not a sample format -> nothing.
void read_sample_format(std::string_view field, StreamRecord& stream) {
    static constexpr std::array<std::string_view, 12> kFormats = {
        "u8", "s16", "s32", "s64", "flt", "dbl", "u8p", "s16p", "s32p", "s64p", "fltp", "dblp"};
    const auto space = field.find(' ');
    const std::string_view name = field.substr(0, space);
    if (std::find(kFormats.begin(), kFormats.end(), name) == kFormats.end()) return;
    stream["sample_fmt"] = std::string(name);
    if (space == std::string_view::npos) return;
    const std::string_view rest = field.substr(space);
    constexpr std::string_view kOpen = " (", kClose = " bit)";
    if (rest.starts_with(kOpen) && rest.ends_with(kClose)) {
        const auto bits = rest.substr(kOpen.size(), rest.size() - kOpen.size() - kClose.size());
        if (is_digits(bits)) stream["bits_per_raw_sample"] = std::string(bits);
    }
}

// The channels of a layout as ffmpeg names it ("mono", "5.1(side)",
// "3 channels"); nothing for a name it does not know.
std::optional<int> channels_of_layout(std::string_view layout) {
    static constexpr std::pair<std::string_view, int> kLayouts[] = {
        {"mono", 1},       {"stereo", 2},
        {"downmix", 2},    {"2.1", 3},
        {"3.0", 3},        {"3.0(back)", 3},
        {"4.0", 4},        {"quad", 4},
        {"quad(side)", 4}, {"3.1", 4},
        {"5.0", 5},        {"5.0(side)", 5},
        {"4.1", 5},        {"5.1", 6},
        {"5.1(side)", 6},  {"6.0", 6},
        {"6.0(front)", 6}, {"hexagonal", 6},
        {"6.1", 7},        {"6.1(back)", 7},
        {"6.1(front)", 7}, {"7.0", 7},
        {"7.0(front)", 7}, {"7.1", 8},
        {"7.1(wide)", 8},  {"7.1(wide-side)", 8},
        {"octagonal", 8}};
    for (const auto& [name, channels] : kLayouts)
        if (layout == name) return channels;
    constexpr std::string_view kChannels = " channels";
    if (layout.ends_with(kChannels)) {
        const std::string_view count = layout.substr(0, layout.size() - kChannels.size());
        if (is_digits(count) && count.size() <= 2) return std::stoi(std::string(count));
    }
    return std::nullopt;
}

// "128 kb/s (default)" -> "128000"; nothing when the field is no bit rate.
std::optional<std::string> bit_rate_of(std::string_view field) {
    constexpr std::string_view kUnit = " kb/s";
    const auto unit = field.find(kUnit);
    if (unit == std::string_view::npos || !is_digits(field.substr(0, unit))) return std::nullopt;
    return std::string(field.substr(0, unit)) + "000";
}

// "pcm_s24le ([1][0][0][0] / 0x0001), 96000 Hz, stereo, s32 (24 bit), 4608 kb/s":
// the codec is the first word, the rate the field ending in " Hz", then come
// the channel layout, the sample format and the bit rate.
StreamRecord read_audio_fields(std::string_view fields) {
    StreamRecord stream;
    const std::string_view codec = fields.substr(0, fields.find_first_of(" ,"));
    if (!codec.empty()) stream["codec_name"] = std::string(codec);
    constexpr std::string_view kHz = " Hz, ";
    const auto hz = fields.find(kHz);
    if (hz == std::string_view::npos) return stream;
    const auto rate_start = fields.rfind(", ", hz);
    if (rate_start == std::string_view::npos) return stream;
    const std::string_view rate = fields.substr(rate_start + 2, hz - rate_start - 2);
    if (is_digits(rate)) stream["sample_rate"] = std::string(rate);
    const auto layout_end = fields.find(", ", hz + kHz.size());
    const std::string_view layout = fields.substr(hz + kHz.size(), layout_end - hz - kHz.size());
    if (const auto channels = channels_of_layout(layout))
        stream["channels"] = std::to_string(*channels);
    if (layout_end == std::string_view::npos) return stream;
    const std::string_view after_layout = fields.substr(layout_end + 2);
    const auto format_end = after_layout.find(", ");
    read_sample_format(after_layout.substr(0, format_end), stream);
    if (format_end != std::string_view::npos)
        if (const auto bit_rate = bit_rate_of(after_layout.substr(format_end + 2)))
            stream["bit_rate"] = *bit_rate;
    return stream;
}

}  // namespace

std::optional<AudioInfo> read_input_description(std::string_view error_text,
                                                std::size_t audio_position,
                                                bool container_rate_stands_in) {
    AudioInfo info;
    std::size_t audio_seen = 0;
    std::optional<std::string> container_bit_rate;
    bool in_input = false;
    while (!error_text.empty()) {
        const auto line_end = error_text.find_first_of("\r\n");
        // Tags and their continuation lines are indented too but never start
        // with these words, so a tag cannot pose as a stream.
        const std::string_view line = trimmed_start(error_text.substr(0, line_end));
        error_text.remove_prefix(line_end == std::string_view::npos ? error_text.size()
                                                                    : line_end + 1);
        if (line.starts_with("Input #")) {
            if (in_input) return std::nullopt;  // input #0 ended without audio
            in_input = line.starts_with("Input #0,");
            continue;
        }
        if (!in_input) continue;
        if (line.starts_with("Output #") || line.starts_with("Stream mapping:")) break;
        if (line.starts_with("Duration: ")) {
            info.duration_seconds = described_duration(line);
            // The container's bit rate stands in for a stream that names none
            // (Opus); it counts a cover's bytes too, so it is only a stand-in.
            constexpr std::string_view kBitrate = "bitrate: ";
            if (const auto at = line.find(kBitrate); at != std::string_view::npos)
                container_bit_rate = bit_rate_of(line.substr(at + kBitrate.size()));
            continue;
        }
        constexpr std::string_view kAudio = ": Audio: ";
        if (!line.starts_with("Stream #0:")) continue;
        const auto audio = line.find(kAudio);
        const auto first_colon = line.find(": ");
        if (audio == std::string_view::npos || audio != first_colon) continue;
        if (audio_seen++ != audio_position) continue;
        info.stream = read_audio_fields(line.substr(audio + kAudio.size()));
        if (!info.stream.contains("bit_rate") && container_bit_rate && container_rate_stands_in)
            info.stream["bit_rate"] = *container_bit_rate;
        return info;
    }
    return std::nullopt;
}

std::optional<double> described_duration(std::string_view line) {
    line = trimmed_start(line);
    constexpr std::string_view kLabel = "Duration: ";
    if (!line.starts_with(kLabel)) return std::nullopt;
    return duration_of(line.substr(kLabel.size()));
}

bool guessed_duration(std::string_view run_text) {
    return run_text.find("Estimating duration from bitrate") != std::string_view::npos;
}

std::optional<ProcessResult> ends_early(const std::string& file_name,
                                        const std::optional<AudioInfo>& info,
                                        bool duration_estimated,
                                        std::optional<double> decoded_seconds) {
    if (duration_estimated || !info || !info->duration_seconds || !decoded_seconds ||
        *decoded_seconds >= *info->duration_seconds - INPUT_ENDS_EARLY_SECONDS)
        return std::nullopt;
    return ProcessResult{-1, "Error: " + file_name + " ends early: only " +
                                 format_fixed(*decoded_seconds, 2) + " s of its " +
                                 format_fixed(*info->duration_seconds, 2) +
                                 " s could be decoded; the file is damaged or incomplete.\n"};
}

}  // namespace sonavel::audio
