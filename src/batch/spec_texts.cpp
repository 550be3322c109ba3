/*
 * Puts a delivery specification into words for the user: its title, its limits as a list of short
 * parts, and the title of a single limit. Fixed texts come straight from the language store, while
 * keys built from a name go through a lookup that falls back to a text at hand, so a name without
 * a translation still shows something readable.
 */
#include "batch/spec_texts.h"

#include <algorithm>

#include "i18n/language_store.h"

namespace sonavel::batch {

namespace {

// A figure of a limit: tenths, as the specifications give them.
std::string number(double value) { return audio::format_fixed(value, 1); }

// The text of `key` where the language file has one, `fallback` otherwise.
std::string text_or(const std::string& key, const std::string& fallback) {
    // `data` is kept in a local so that `found` stays valid while it is read. An entry that is not
    // a string counts as missing, which keeps get<std::string>() from throwing.
    const auto data = i18n::language_store().language_data();
    const auto found = data->find(key);
    return found != data->end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

std::string spec_title(const audio::DeliverySpec& spec) {
    if (spec.custom()) return i18n::get_text("preset_custom");
    return text_or("spec_title_" + spec.name, spec.title);
}

// Limits that are not set add no part, and Custom gives an empty list.
std::vector<std::string> spec_limit_parts(const audio::DeliverySpec& spec) {
    std::vector<std::string> parts;
    if (spec.custom()) return parts;
    // A side without a tolerance ends at the target itself: a target of -23.0 with 0.5 below and
    // nothing above gives -23.5 to -23.0.
    if (spec.tolerance_below || spec.tolerance_above)
        parts.push_back(
            i18n::get_text("spec_limit_window",
                           {{"low", number(spec.target - spec.tolerance_below.value_or(0.0))},
                            {"high", number(spec.target + spec.tolerance_above.value_or(0.0))},
                            {"unit", audio::target_unit(spec)}}));
    if (spec.max_short_term_lufs)
        parts.push_back(i18n::get_text("spec_limit_short_term",
                                       {{"value", number(*spec.max_short_term_lufs)}}));
    if (spec.max_momentary_lufs)
        parts.push_back(
            i18n::get_text("spec_limit_momentary", {{"value", number(*spec.max_momentary_lufs)}}));
    if (spec.min_range_lu && spec.max_range_lu)
        parts.push_back(i18n::get_text("spec_limit_range", {{"low", number(*spec.min_range_lu)},
                                                            {"high", number(*spec.max_range_lu)}}));
    else if (spec.min_range_lu)
        parts.push_back(
            i18n::get_text("spec_limit_range_min", {{"low", number(*spec.min_range_lu)}}));
    else if (spec.max_range_lu)
        parts.push_back(
            i18n::get_text("spec_limit_range_max", {{"high", number(*spec.max_range_lu)}}));
    if (spec.dual_mono) parts.push_back(i18n::get_text("spec_limit_dual_mono"));
    if (spec.max_noise_floor_dbfs)
        parts.push_back(i18n::get_text("spec_limit_noise_floor",
                                       {{"value", number(*spec.max_noise_floor_dbfs)}}));
    // What the output is written as becomes one part, joined by commas: 192 kbit/s and 44100 Hz
    // alone give "192 kbit/s, 44100 Hz".
    std::vector<std::string> output;
    if (!spec.output_format.empty()) output.push_back(spec.output_format);
    if (spec.bitrate_kbps) output.push_back(std::to_string(*spec.bitrate_kbps) + " kbit/s");
    if (spec.sample_rate_hz) output.push_back(std::to_string(*spec.sample_rate_hz) + " Hz");
    if (spec.channels)
        output.push_back(i18n::get_text("spec_limit_channels",
                                        {{"count", static_cast<long long>(*spec.channels)}}));
    if (!output.empty()) {
        std::string written;
        for (const auto& part : output) written += (written.empty() ? "" : ", ") + part;
        parts.push_back(i18n::get_text("spec_limit_output", {{"output", written}}));
    }
    return parts;
}

// Spaces and hyphens become underscores for the key only, so "short-term max" is looked up as
// "limit_short_term_max" and, if not found, shown unchanged.
std::string limit_title(const std::string& limit) {
    std::string key = "limit_" + limit;
    std::replace_if(
        key.begin(), key.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
    return text_or(key, limit);
}

}  // namespace sonavel::batch
