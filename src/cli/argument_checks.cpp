/*
 * Checks typed values and words the complaint, handing it back as text so that callers only test
 * for an empty string. The small text helpers feed the checks, so a number or a path reads the
 * same in each message.
 */
#include "cli/argument_checks.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/number_format.h"
#include "platform/paths.h"

namespace sonavel::cli {

std::string number_text(double value) {
    // The shortest text that reads back, without the ".0" of a whole value.
    std::string text = core::format_real(value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

std::string in_quotes(std::string_view text) {
    // Appended, not a literal plus a temporary, which GCC 12 takes for an
    // overlapping copy.
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

std::string range_text(const Range& range) {
    return number_text(range.low) + " to " + number_text(range.high);
}

std::string check_number(const std::string& text, const Range& range, double& value) {
    const auto parsed = core::parse_decimal(text);
    const bool inside = parsed && *parsed >= range.low && *parsed <= range.high;
    // For a count one message covers text that is no number, a fraction and a value out of range:
    // from 0 to 8, both 2.5 and 9 end here.
    if (range.whole && !(inside && *parsed == std::floor(*parsed)))
        return in_quotes(text) + " is not a whole number from " + range_text(range);
    if (!parsed) {
        const bool comma = text.find(',') != std::string::npos;
        return in_quotes(text) + " is not a number" + (comma ? " (write a point: -14.5)" : "");
    }
    if (!inside) return in_quotes(text) + " is outside " + range_text(range);
    // Set only past the last complaint, so the caller's default survives a bad value.
    value = *parsed;
    return "";
}

std::string unwritable_place(const std::string& path) {
    const std::filesystem::path place = platform::to_fs_path(path);
    std::error_code error;
    if (std::filesystem::is_directory(place, error)) return in_quotes(path) + " is a folder";
    const std::filesystem::path folder = place.parent_path();
    // A bare name such as done.csv has no parent: it goes to the current folder, and there is
    // nothing to look up.
    if (folder.empty()) return "";
    if (!std::filesystem::exists(folder, error))
        return "the folder " + in_quotes(platform::to_utf8(folder)) + " does not exist";
    if (!std::filesystem::is_directory(folder, error))
        return in_quotes(platform::to_utf8(folder)) + " is not a folder";
    return "";
}

}  // namespace sonavel::cli
