#include "audio/loudnorm_measurement.h"

#include <nlohmann/json.hpp>

namespace sonavel::audio {

namespace {

// The span of the last top-level {...} in the text, found by matching braces
// backwards from the last "}". loudnorm prints its object last, and its
// members hold numbers only, so no brace inside a string can mislead this.
std::string_view last_object_span(std::string_view text) {
    const auto end = text.rfind('}');
    if (end == std::string_view::npos) return {};
    int depth = 0;
    for (std::size_t i = end + 1; i-- > 0;) {
        if (text[i] == '}') ++depth;
        if (text[i] == '{' && --depth == 0) return text.substr(i, end - i + 1);
    }
    return {};
}

}  // namespace

std::variant<LoudnormMeasurement, std::string> parse_loudnorm_measurement(std::string_view output) {
    const std::string_view span = last_object_span(output);
    if (span.empty()) return std::string(LOUDNORM_PARSE_ERROR);

    try {
        const auto json = nlohmann::ordered_json::parse(span);
        if (!json.is_object()) return std::string("Error parsing analysis: not a JSON object");
        LoudnormMeasurement measurement;
        const std::pair<const char*, std::string*> members[] = {
            {"input_i", &measurement.input_i},
            {"input_tp", &measurement.input_tp},
            {"input_lra", &measurement.input_lra},
            {"input_thresh", &measurement.input_thresh},
            {"target_offset", &measurement.target_offset},
        };
        for (const auto& [name, field] : members) {
            const auto value = json.find(name);
            if (value == json.end())
                return "Error parsing analysis: missing \"" + std::string(name) + "\"";
            *field = value->is_string() ? value->get<std::string>() : value->dump();
        }
        return measurement;
    } catch (const nlohmann::json::exception& error) {
        return std::string("Error parsing analysis: ") + error.what();
    }
}

}  // namespace sonavel::audio
