#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace sonavel::audio {

// The five figures of loudnorm's JSON that the render is fed, as the exact
// texts loudnorm printed (copied into the filter without reformatting).
struct LoudnormMeasurement {
    std::string input_i;
    std::string input_tp;
    std::string input_lra;
    std::string input_thresh;
    std::string target_offset;

    bool operator==(const LoudnormMeasurement&) const = default;
};

// Reads the measurement from the last top-level JSON object of a measuring
// pass's output. Braces printed earlier (a file name or tag such as
// "Song {Live}") do not disturb it. On failure returns the error text to hand
// back to the caller.
std::variant<LoudnormMeasurement, std::string> parse_loudnorm_measurement(std::string_view output);

inline constexpr std::string_view LOUDNORM_PARSE_ERROR =
    "Error: Could not parse loudnorm analysis data.";

}  // namespace sonavel::audio
