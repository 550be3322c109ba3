/*
 * Fills the mastering preset table during static initialization and answers searches in the
 * header's tables. The searches are linear and take the first matching row; a miss comes back as
 * nothing, false, ".tmp" or "WAV", depending on the function. Format names are compared exactly,
 * while paths are first cut down to a lower-case extension.
 */
#include "core/constants.h"

#include <algorithm>
#include <cctype>
#include <span>

namespace sonavel::constants {

namespace {

// The parameter types decide which variant alternative holds a value: an attack of 30 is stored as
// long long, a makeup of 1.0 as double. Code that reads these entries must ask for the same type.
PresetRecord mastering_record(std::string threshold, double ratio, long long attack,
                              long long release, double makeup, std::string clip_type,
                              double clip_threshold, double clip_output) {
    return {
        {"enabled", true},
        {"compressor", PresetParameters{{"threshold", std::move(threshold)},
                                        {"ratio", ratio},
                                        {"attack", attack},
                                        {"release", release},
                                        {"makeup", makeup}}},
        {"softclip", PresetParameters{{"type", std::move(clip_type)},
                                      {"threshold", clip_threshold},
                                      {"output", clip_output}}},
    };
}

}  // namespace

// "Transparent" has no compressor or softclip entry, so readers must cope with their absence.
const PresetTable MASTERING_PRESETS{
    {"Transparent", {{"enabled", false}}},
    {"Cohesive", mastering_record("-16dB", 1.7, 30, 350, 1.0, "tanh", 0.985, 0.98)},
    {"Punchy", mastering_record("-18dB", 2.5, 20, 250, 1.5, "tanh", 0.96, 0.98)},
    {"Aggressive", mastering_record("-22dB", 3.5, 10, 180, 2.0, "cubic", 0.94, 0.97)},
};

// Must stay below MASTERING_PRESETS: within one source file, globals are initialized in the order
// of definition, and the loop needs a finished table. The names keep the table's order.
const std::vector<std::string> MASTERING_PRESET_NAMES = [] {
    std::vector<std::string> names;
    for (const auto& [name, record] : MASTERING_PRESETS) names.push_back(name);
    return names;
}();

// "SAME" and the video formats have no codec row and give nothing.
std::optional<std::string> codec_for_format(std::string_view format_name) {
    auto row = std::ranges::find(CODECS, format_name, &Codec::format_name);
    if (row == CODECS.end()) return std::nullopt;
    return std::string(row->encoder);
}

bool is_video_format(std::string_view format_name) {
    return std::ranges::find(VIDEO_FILE_EXTENSIONS, format_name,
                             &AudioFileExtension::format_name) != VIDEO_FILE_EXTENSIONS.end();
}

namespace {

// ".MKV" of "D:/Films/a.b.MKV" as ".mkv"; "" where the name has none.
std::string lower_extension(std::string_view path) {
    // The folder part goes first, so that the dot in "a.b/song" is not taken for the start of an
    // extension.
    const auto name_start = path.find_last_of("/\\");
    const std::string_view name =
        name_start == std::string_view::npos ? path : path.substr(name_start + 1);
    const auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".mkv", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string extension(name.substr(dot));
    // The cast to unsigned char matters for UTF-8 bytes: a negative value passed to tolower is
    // undefined behaviour.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

bool is_video_file(std::string_view path) {
    return std::ranges::find(VIDEO_FILE_EXTENSIONS, lower_extension(path),
                             &AudioFileExtension::extension) != VIDEO_FILE_EXTENSIONS.end();
}

std::string output_extension_for_format(std::string_view format_name) {
    // Spans let two arrays of different lengths share one loop.
    for (const auto table : {std::span<const AudioFileExtension>(AUDIO_FILE_EXTENSIONS),
                             std::span<const AudioFileExtension>(VIDEO_FILE_EXTENSIONS)}) {
        auto row = std::ranges::find(table, format_name, &AudioFileExtension::format_name);
        if (row != table.end()) return std::string(row->extension);
    }
    return ".tmp";
}

std::optional<LossyBitrates> lossy_bitrates_for_format(std::string_view format_name) {
    auto row = std::ranges::find(LOSSY_BITRATES, format_name, &LossyBitrates::format_name);
    if (row == LOSSY_BITRATES.end()) return std::nullopt;
    return *row;
}

std::string output_format_of_input(std::string_view input_path,
                                   std::string_view output_format_name) {
    // AAC is written in MP4, whose edit list records the encoder's delay and
    // the length, so that the file plays gapless; an ADTS stream has no place
    // for either and stays only what an ADTS input was.
    if (output_format_name == "AAC") return "M4A";
    // An explicit choice is passed on unchecked, even if no table knows it.
    if (output_format_name != SAME_AS_INPUT_FORMAT) return std::string(output_format_name);
    const std::string extension = lower_extension(input_path);
    for (const auto table : {std::span<const AudioFileExtension>(AUDIO_FILE_EXTENSIONS),
                             std::span<const AudioFileExtension>(VIDEO_FILE_EXTENSIONS)}) {
        auto row = std::ranges::find(table, extension, &AudioFileExtension::extension);
        if (row != table.end()) return std::string(row->format_name);
    }
    // Also reached by names without an extension, as "" matches no row.
    return "WAV";
}

}  // namespace sonavel::constants
