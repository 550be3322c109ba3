// How a render sets its gain: the first render's plan, and the rule every
// further render of a file follows, for each kind of gain, from what the
// render before measured.
#pragma once

#include <optional>
#include <string>

#include "audio/delivery_spec.h"
#include "audio/gain_plan.h"
#include "audio/loudness_meter.h"

namespace sonavel::audio {

// The finished file may miss by this much before it is rendered again.
inline constexpr double CORRECTION_THRESHOLD_LU = 0.1;
// A limited or lowered render aims its peak at the ceiling; one that lands
// farther from it than this is rendered again.
inline constexpr double PEAK_CORRECTION_THRESHOLD_DB = 0.05;
// A lossy encoder's peaks move from one render to the next by about this
// much; a plain gain that would take them closer to the ceiling is limited.
inline constexpr double LOSSY_PEAK_ROOM_DB = 0.3;
// A limited render holds its peaks this far under the ceiling. Flattened
// peaks all stand at the limiter's ceiling, where our 192 kHz reading comes
// out up to 0.1 dB under their band-limited value and a 4x meter of the
// usual BS.1770 design about as far over it (limited drums: -1.70 here,
// -1.63 band-limited, -1.61 on such a meter); the margin keeps the output
// under the ceiling on those meters too.
inline constexpr double LIMITER_MARGIN_DB = 0.1;
// loudnorm refuses targets outside this range.
inline constexpr double LOUDNORM_TARGET_MIN = -70.0;
inline constexpr double LOUDNORM_TARGET_MAX = -5.0;
// The lowest true-peak ceiling loudnorm takes.
inline constexpr double LOUDNORM_TP_MIN = -9.0;

// How a render's figures are read against its specification: the level
// its gain steers (the type's), and the peak its ceiling holds.
struct Figures {
    const DeliverySpec& spec;
    int channels = 0;

    double level(const LoudnessReading& reading) const { return level_of(spec, reading, channels); }
    double peak(const LoudnessReading& reading) const { return peak_of(spec, reading); }
    double dual_mono_offset() const { return dual_mono_offset_db(spec, channels); }
    // A peak normalization steers its peak, as a lowered render does.
    bool steers_peak(const GainPlan& plan) const {
        return plan.kind == "lowered" ||
               (spec.type == NormalizationType::peak && plan.kind == "linear");
    }
};

// What the first render of a file is planned from.
struct PlanInputs {
    Figures figures;
    double ceiling = 0;
    double target = 0;  // where the file should land (an album's file: where its gain takes it)
    std::string file_name;
    std::string handling;      // one of constants::PEAK_HANDLINGS_LIST
    bool short_input = false;  // shorter than loudnorm's window
    // The input as it will be written, where it was read (linear mode and
    // short inputs); none: loudnorm's dynamic gain.
    const LoudnessReading* input = nullptr;
    std::optional<double> album_gain_db;
    // A file left at its level: the level it stays at.
    std::optional<double> on_target_level;
    double max_limiting_db = 0;
};

struct FirstPlan {
    GainPlan plan;
    // What the panel and the record say of it: how much the limiter takes
    // or the ceiling holds back, and a ride under a short-term maximum.
    std::optional<std::string> note;
    std::string ride_note;
};

// One gain to the target where the ceiling allows it; otherwise the peak
// handling's: the limiter (taking at most max_limiting_db off the highest
// peak, the gain held back by the rest), the gain lowered to the ceiling, or
// loudnorm's dynamic gain.
FirstPlan plan_first_render(const PlanInputs& in);

// What a render's corrections are read against.
struct Corrections {
    Figures figures;
    double ceiling = 0;
    bool lossless = false;   // the output holds exactly the samples it was given
    bool may_limit = false;  // the peak handling is the limiter's
    // The input as its gain was set from; none where it was not read.
    const LoudnessReading* input = nullptr;
    double max_limiting_db = 0;

    // The next render of one that was planned as `plan` and measures
    // `reading` (`capped`: the limiter's most held it), or none where no
    // render would come closer. What a measurement before encoding cannot
    // see (the lossy encoder, a dynamic gain, what a limiter takes off) is
    // corrected from the input, never from the encoded file, with the same
    // kind of gain; a lossy encoder moves the loudness again at each gain.
    std::optional<GainPlan> of(const GainPlan& plan, const LoudnessReading& reading,
                               bool capped) const;
};

}  // namespace sonavel::audio
