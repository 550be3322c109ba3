// What a measurement of loudness gives (Sonavel's own meter, in
// bs1770_meter.h, fed by decoded_meter.h), the time of ffmpeg's progress
// lines, and the lines the figures are shown in.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::audio {

struct LoudnessReading {
    // -inf when no 400 ms block rose above the meter's absolute gate: the
    // signal is silent or shorter than one block.
    double integrated_lufs = -INFINITY;
    double true_peak_dbtp = -INFINITY;
    double range_lu = 0.0;
    // The relative gate of the integrated loudness, to a tenth; -inf with an
    // unmeasurable loudness.
    double threshold_lufs = -INFINITY;
    // How long the decoded signal lasts, when the meter counted its samples.
    std::optional<double> duration_seconds;
    // The short-term loudness (3 s window) at the end of every 100 ms step,
    // for the loudness graph: 4 bytes a step, 432 kB for three hours.
    std::vector<float> short_term_lufs;
    // The loudness of every 400 ms block that passed the absolute gate, for
    // gating several files together as one programme (an album).
    std::vector<float> block_lufs;
    // The momentary loudness (400 ms) at the end of every 100 ms step, like
    // short_term_lufs: what a ride under a momentary or short-term limit is
    // planned from.
    std::vector<float> momentary_lufs;
    // What the delivery specifications limit besides loudness and true peak.
    struct Levels {
        // The highest momentary and short-term loudness of any step; -inf
        // without a whole step.
        double max_momentary_lufs = -INFINITY;
        double max_short_term_lufs = -INFINITY;
        // The highest sample of any channel, and the RMS level of all
        // samples of all channels, in dBFS. The RMS is the plain one of the
        // audiobook checks and of sox: a full-scale sine reads -3.01 dB.
        double sample_peak_dbfs = -INFINITY;
        double rms_dbfs = -INFINITY;
        // The quietest RMS level over NOISE_FLOOR_WINDOW_SECONDS among the
        // windows that hold no digital silence; -inf when no such window
        // exists.
        double noise_floor_dbfs = -INFINITY;

        bool operator==(const Levels&) const = default;
    } levels;

    bool measurable() const { return std::isfinite(integrated_lufs); }
    bool operator==(const LoudnessReading&) const = default;
};

// The time the last progress line of ffmpeg in `text` ("size=...
// time=00:01:02.50 bitrate=...") has reached; nothing without one, or where
// it says "N/A".
std::optional<double> progress_time(std::string_view text);

// The window of the noise floor: the length of pause that the audiobook
// checks look for in a chapter (half a second of room tone), long enough that
// a breath or a syllable's tail does not pass for the floor.
inline constexpr double NOISE_FLOOR_WINDOW_SECONDS = 0.5;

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

// "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n"
std::string measured_line(const LoudnessReading& reading);
// "--> Levels: max momentary -14.20 LUFS, max short-term -16.85 LUFS, sample
// peak -3.61 dBFS, RMS -21.40 dBFS, noise floor -71.30 dBFS\n"
std::string levels_line(const LoudnessReading& reading);
// "--> Result: -16.02 LUFS, -1.61 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
std::string result_line(const LoudnessReading& reading, double lufs, double tp);

}  // namespace sonavel::audio
