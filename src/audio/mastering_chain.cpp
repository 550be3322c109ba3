/*
 * Turns a mastering preset from a table into the text of an ffmpeg audio filter chain. The
 * preset's record is looked up by name, and each stage's entry goes to a builder that prints its
 * values and returns one filter, or empty text when there is nothing to apply. Empty text means
 * "leave this out" at every level, so callers can join the result with other filters without
 * knowing which stages a preset has.
 */
#include "audio/mastering_chain.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/number_format.h"

namespace sonavel::audio {

namespace {

using constants::PresetEntry;
using constants::PresetParameters;
using constants::PresetValue;

// The text a value prints as in a filter, or nothing for a value that is
// absent. Reals go through the one number printer so that 1.0 stays "1.0".
template <typename Variant>
std::optional<std::string> print_value(const Variant& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            // The branches must be resolved at compile time: the visitor is instantiated for every
            // alternative, and std::to_string would not compile for a parameter table.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "1" : "0");
            } else if constexpr (std::is_same_v<T, long long>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return core::format_real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Text goes in unquoted and unescaped, so the table must hold it in ffmpeg's
                // filter syntax; a ':' here would start another option.
                return v;
            } else {
                return std::nullopt;  // a parameter table is no single value
            }
        },
        value);
}

std::string build_parameter_filter(std::string_view filter_name, const PresetEntry& entry) {
    const auto* parameters = std::get_if<PresetParameters>(&entry);
    if (parameters == nullptr) return {};
    std::string joined;
    for (const auto& [name, value] : *parameters) {
        const auto text = print_value(value);
        // An absent value drops its whole option, leaving ffmpeg's default: ratio 4, makeup 1.0
        // and an absent knee give "ratio=4:makeup=1.0".
        if (!text) continue;
        if (!joined.empty()) joined += ':';
        joined += name + "=" + *text;
    }
    if (joined.empty()) return {};
    return std::string(filter_name) + "=" + joined;
}

std::string _build_compressor_filter(const PresetEntry& entry) {
    return build_parameter_filter("acompressor", entry);
}

std::string _build_softclip_filter(const PresetEntry& entry) {
    return build_parameter_filter("asoftclip", entry);
}

std::string _build_volume_filter(const PresetEntry& gain) {
    const auto text = print_value(gain);
    return text ? "volume=" + *text : std::string();
}

// The pointer refers into the record and is valid only as long as it; of duplicate names the first
// counts.
const PresetEntry* find_entry(const constants::PresetRecord& record, std::string_view name) {
    auto it = std::ranges::find(record, name, &std::pair<std::string, PresetEntry>::first);
    return it == record.end() ? nullptr : &it->second;
}

}  // namespace

std::string build_mastering_filter_chain(std::string_view preset_name,
                                         const constants::PresetTable& presets) {
    auto preset = std::ranges::find(presets, preset_name,
                                    &std::pair<std::string, constants::PresetRecord>::first);
    if (preset == presets.end()) return {};
    const auto& record = preset->second;

    const PresetEntry* enabled = find_entry(record, "enabled");
    // Only a real bool switches a preset on; a missing entry or an integer 1 counts as disabled.
    if (enabled == nullptr || !std::holds_alternative<bool>(*enabled) || !std::get<bool>(*enabled))
        return {};

    using Builder = std::string (*)(const PresetEntry&);
    // This array sets the order of processing, whatever the order of the record's entries.
    constexpr std::pair<std::string_view, Builder> stages[] = {
        {"pre_gain", _build_volume_filter},
        {"compressor", _build_compressor_filter},
        {"softclip", _build_softclip_filter},
        {"post_gain", _build_volume_filter},
    };
    std::string chain;
    for (const auto& [entry_name, build] : stages) {
        const PresetEntry* entry = find_entry(record, entry_name);
        if (entry == nullptr || std::holds_alternative<std::monostate>(*entry)) continue;
        const std::string piece = build(*entry);
        // An empty piece must not reach the join, or a stray comma would break the chain.
        if (piece.empty()) continue;
        if (!chain.empty()) chain += ',';
        chain += piece;
    }
    return chain;
}

// An empty name is not replaced by the default preset here; normalize.cpp does that before it
// calls.
std::string build_mastering_filter_chain(std::string_view preset_name) {
    return build_mastering_filter_chain(preset_name, constants::MASTERING_PRESETS);
}

}  // namespace sonavel::audio
