// The figures of one loudness reading: what the meter takes from a signal
// and what every view of a file prints.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

namespace sonavel::samples {

// The window of the noise floor: the length of pause that the audiobook
// checks look for in a chapter (half a second of room tone), long enough that
// a breath or a syllable's tail does not pass for the floor.
inline constexpr double NOISE_FLOOR_WINDOW_SECONDS = 0.5;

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

}  // namespace sonavel::samples
