/*
 * Searches text already printed by the FFmpeg programs for a playing position, loudnorm's mode and
 * a reason for a failed write. The functions share no state, and each returns an empty or false
 * result when its pattern is absent.
 */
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
    // For "  12.34 M-A:", start is 2 and i is 7, so only "12.34" is parsed.
    return core::parse_decimal(std::string_view(line).substr(start, i - start));
}

bool summary_reports_dynamic(const std::string& render_output) {
    const auto label = render_output.rfind("Normalization Type:");
    if (label == std::string::npos) return false;
    const auto line_end = render_output.find('\n', label);
    // Without a final newline line_end is npos; the huge length that results is clamped by substr
    // to the end of the text.
    return render_output.substr(label, line_end - label).find("Dynamic") != std::string::npos;
}

std::optional<std::string> write_failure(const std::string& render_output,
                                         const std::string& written_path) {
    // Tested first, so a full disk is named even when the general markers below were printed too.
    if (render_output.find("No space left on device") != std::string::npos)
        return "no space left on device";
    // "<path>: Read-only file system" when the file cannot even be opened;
    // the temporary path means nothing to a user, the reason does.
    const std::string opening = written_path + ": ";
    for (auto at = render_output.find(opening); at != std::string::npos;
         at = render_output.find(opening, at + 1)) {
        // Only a path that begins a line counts; one quoted inside another message is passed over.
        if (at != 0 && render_output[at - 1] != '\n') continue;
        const auto reason = at + opening.size();
        std::string line = render_output.substr(reason, render_output.find('\n', reason) - reason);
        if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') line[0] += 'a' - 'A';
        return line;
    }
    // These markers give no cause, so they are the last resort.
    for (const char* marker : {"Error writing trailer", "Error closing file",
                               "av_interleaved_write_frame()", "Error muxing a packet"})
        if (render_output.find(marker) != std::string::npos)
            return "ffmpeg could not write the whole file";
    return std::nullopt;
}

}  // namespace sonavel::audio
