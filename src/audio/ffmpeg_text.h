// Small readers of what the FFmpeg programs print, beside the progress
// line's (loudness_meter.h) and the input description's (input_description.h).
#pragma once

#include <optional>
#include <string>

namespace sonavel::audio {

// The seconds at the start of an ffplay status line ("  12.34 M-A: ..."):
// optional blanks, digits, a point, digits. Nothing for any other line.
std::optional<double> ffplay_elapsed_seconds(const std::string& line);

// Whether the last "Normalization Type:" line of loudnorm's summary in a
// render's text says "Dynamic".
bool summary_reports_dynamic(const std::string& render_output);

// Why ffmpeg could not write its whole output `written_path`, from what it
// printed; it may say so and still exit with 0. Nothing when it wrote it.
std::optional<std::string> write_failure(const std::string& render_output,
                                         const std::string& written_path);

}  // namespace sonavel::audio
