#include "audio/ffmpeg_text.h"

#include <cctype>
#include <string_view>

#include "core/number_format.h"

namespace sonavel::audio {

std::optional<double> ffplay_elapsed_seconds(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        return i > from;
    };
    if (!digits() || i >= line.size() || line[i] != '.') return std::nullopt;
    ++i;
    if (!digits()) return std::nullopt;
    return core::parse_decimal(std::string_view(line).substr(start, i - start));
}

bool summary_reports_dynamic(const std::string& render_output) {
    const auto label = render_output.rfind("Normalization Type:");
    if (label == std::string::npos) return false;
    const auto line_end = render_output.find('\n', label);
    return render_output.substr(label, line_end - label).find("Dynamic") != std::string::npos;
}

}  // namespace sonavel::audio
