// How a render sets the loudness, and what a file's log record says of it:
// the input's figures, the plan of the first render and why each further
// render was made. The window's panel shows the run as it goes; the record
// is read afterwards, by someone asking why a file landed where it did.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/delivery_spec.h"
#include "audio/loudness_meter.h"

namespace sonavel::audio {

// How a render sets the loudness: the filter it ends in and where it should
// land.
struct GainPlan {
    std::string kind;       // "linear", "limited", "lowered" or "dynamic" (loudnorm)
    double gain_db = 0;     // linear, limited, lowered
    double limit_dbtp = 0;  // limited: the limiter's ceiling
    // limited: how far from the aim the limited samples land before they
    // are encoded (a lossy encoder moves them back by about as much).
    double landing_shift = 0;
    double loudnorm_target = 0;    // dynamic
    double loudnorm_under = 0;     // dynamic: how far under the ceiling loudnorm is told to stay
    bool loudnorm_linear = false;  // dynamic: loudnorm asked for one gain first
    double aim_lufs = 0;           // where a correction steers
    double expected_lufs = 0;      // where the file counts as on target
    // linear, limited: the ride under a maximum short-term or momentary
    // loudness, and the level it was planned to land at.
    std::vector<RideSegment> ride;
    double ride_aim = 0;
};

// "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n"
std::string analysis_result_line(const LoudnessReading& input);
// "--> Input range: LRA 6.8 LU\n"
std::string input_range_line(const LoudnessReading& input);

// What the plan of a file's first render is read against.
struct PlanFacts {
    double ceiling = 0;
    std::string preset;                // the mastering character, "" or the default for none
    bool album = false;                // the gain is its album's
    bool dual_mono = false;            // the level is counted as dual mono
    bool input_measured = false;       // the gain comes from a reading of the input
    std::optional<double> input_peak;  // as its specification counts it, where measured
};

// "--> Gain plan: limited, +2.96 dB to -14.00 LUFS, a limiter holding its
// true peak at -1.10 dBTP.\n"
std::string gain_plan_line(const GainPlan& plan, const DeliverySpec& spec, const PlanFacts& facts);

// What a correction is read against: the render it corrects.
struct CorrectionFacts {
    int number = 0;      // 1 for the second render
    std::string format;  // what is written: "MP3"
    double level = 0;    // the corrected render's, as its specification counts it
    double peak = 0;
    double ceiling = 0;
    double limiter_hold = 0;           // where a limited render should hold its peak
    std::optional<double> input_peak;  // where the gain starts from, where measured
    std::optional<double> most_gain;   // the gain at which the limiter takes the most it may
};

// "--> Correction 1: the MP3 came out 0.31 LU under its aim of -14.00 LUFS;
// the gain is raised by 0.31 dB to 6.62 dB.\n": why the render `was` is made
// again as `next`, and what changes.
std::string correction_line(const CorrectionFacts& facts, const DeliverySpec& spec,
                            const GainPlan& was, const GainPlan& next);

// The heading of the kept render's ffmpeg output at the end of the record:
// "--> ffmpeg's output of render 2 of 3, the one kept:\n".
std::string render_output_heading(int kept_render, int renders);

}  // namespace sonavel::audio
