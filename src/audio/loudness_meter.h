// What a measurement of loudness gives (Sonavel's own meter, in
// bs1770_meter.h, fed by decoded_meter.h), the time of ffmpeg's progress
// lines, and the lines the figures are shown in.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samples/loudness_reading.h"

namespace sonavel::audio {

using samples::LoudnessReading;
using samples::NOISE_FLOOR_WINDOW_SECONDS;

// A figure as ffmpeg prints it: a plain decimal, "inf" or "-inf", blanks
// around it allowed; nothing for any other text. Nothing here depends on the
// C locale.
std::optional<double> parse_figure(std::string_view text);

// The time the last progress line of ffmpeg in `text` ("size=...
// time=00:01:02.50 bitrate=...") has reached; nothing without one, or where
// it says "N/A".
std::optional<double> progress_time(std::string_view text);

// The BS.1770 integrated loudness of the blocks of several readings taken
// together, as if their files played back to back: the relative gate lies
// 10 LU under the mean of all their blocks, not of each file's. -inf when
// no block passed the absolute gate.
double pooled_loudness(const std::vector<const LoudnessReading*>& readings);

// The time between two values of LoudnessReading::short_term_lufs.
inline constexpr double SHORT_TERM_STEP_SECONDS = 0.1;

// A figure with a fixed number of decimals, "-inf" for a missing one.
std::string format_fixed(double value, int decimals);

// A figure as a command is written with it, and as the program keeps a
// reading's: to the thousandth, so that no float noise reaches a command.
double thousandths(double figure);
// The reading as the program keeps it: its integrated loudness, true peak
// and range to the thousandth, which the gains, targets and texts are set
// from.
LoudnessReading kept_reading(LoudnessReading reading);

// "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n"
std::string measured_line(const LoudnessReading& reading);
// "--> Levels: max momentary -14.20 LUFS, max short-term -16.85 LUFS, sample
// peak -3.61 dBFS, RMS -21.40 dBFS, noise floor -71.30 dBFS\n"
std::string levels_line(const LoudnessReading& reading);
// "--> Result: -16.02 LUFS, -1.61 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
std::string result_line(const LoudnessReading& reading, double lufs, double tp);

}  // namespace sonavel::audio
