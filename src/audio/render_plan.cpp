#include "audio/render_plan.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"

namespace sonavel::audio {

namespace {

// "--> Note: the loudest passages of <file> are ridden down by up to 4.20 dB
// over 6.4 s to hold its short-term loudness under -18.0 LUFS; the rest is
// 0.80 dB louder, so that the whole still meets its target.\n"
std::string ride_line(const Ride& ride, const DeliverySpec& spec, const std::string& file_name,
                      double plain_gain_db) {
    double deepest = 0, seconds = 0;
    for (const auto& s : ride.segments) {
        deepest = std::max(deepest, s.depth_db);
        seconds += s.end - s.start + RIDE_RAMP_SECONDS;
    }
    std::string limits;
    if (spec.max_short_term_lufs)
        limits =
            "short-term loudness under " + format_fixed(*spec.max_short_term_lufs, 1) + " LUFS";
    if (spec.max_momentary_lufs)
        limits += (limits.empty() ? "" : " and ") + std::string("momentary loudness under ") +
                  format_fixed(*spec.max_momentary_lufs, 1) + " LUFS";
    return "--> Note: the loudest passages of " + file_name + " are ridden down by up to " +
           format_fixed(deepest, 2) + " dB over " + format_fixed(seconds, 1) + " s to hold its " +
           limits + "; the rest is " + format_fixed(ride.gain_db - plain_gain_db, 2) +
           " dB louder, so that the whole still meets its target.\n";
}

}  // namespace

FirstPlan plan_first_render(const PlanInputs& in) {
    const Figures& figures = in.figures;
    const DeliverySpec& spec = figures.spec;
    const double tp = in.ceiling, target = in.target;
    const std::string& file_name = in.file_name;
    const std::string& handling = in.handling;
    const bool album = in.album_gain_db.has_value();
    FirstPlan first;
    GainPlan& plan = first.plan;
    std::optional<std::string>& note = first.note;
    plan.aim_lufs = plan.expected_lufs = target;
    if (in.on_target_level) {
        // Into another format as it is; only the encoder moves its level.
        plan.kind = "linear";
        plan.aim_lufs = plan.expected_lufs = *in.on_target_level;
    } else if (in.input) {
        const LoudnessReading* input = in.input;
        plan.gain_db = album ? *in.album_gain_db : target - figures.level(*input);
        if (!album) {
            const Ride ride = plan_ride(spec, *input, figures.channels, target);
            if (!ride.segments.empty()) {
                first.ride_note = ride_line(ride, spec, file_name, plan.gain_db);
                plan.gain_db = ride.gain_db;
                plan.ride = ride.segments;
                plan.ride_aim = target;
            }
        }
        const double overshoot = figures.peak(*input) + plan.gain_db - tp;
        if (overshoot <= 0) {
            plan.kind = "linear";
        } else if (handling == constants::PEAK_HANDLING_LIMIT) {
            plan.kind = "limited";
            plan.limit_dbtp = tp - LIMITER_MARGIN_DB;
            const double held_back = std::max(0.0, overshoot - in.max_limiting_db);
            plan.gain_db -= held_back;
            plan.aim_lufs -= held_back;
            note = "--> Note: the limiter takes " +
                   format_fixed(std::min(overshoot, in.max_limiting_db), 2) +
                   " dB off the highest peak of " + file_name + ".";
            if (held_back > 0)
                *note += " More limiting would flatten its peaks, so its gain is " +
                         format_fixed(held_back, 2) + " dB lower and it ends below the target.";
            *note += "\n";
        } else if (handling == constants::PEAK_HANDLING_LOWER || in.short_input) {
            // loudnorm cannot take a short input, so its dynamic gain gives
            // way to the lowered one there.
            plan.kind = "lowered";
            plan.gain_db -= overshoot;
            plan.aim_lufs = plan.expected_lufs = target - overshoot;
            note = "--> Note: the true-peak ceiling held the gain of " + file_name + " back by " +
                   format_fixed(overshoot, 2) + " dB; it ends below the target loudness.\n";
        } else {
            plan.kind = "dynamic";
            plan.loudnorm_target = target - figures.dual_mono_offset();
            plan.loudnorm_linear = true;
        }
    } else {
        plan.kind = "dynamic";
        plan.loudnorm_target = target - figures.dual_mono_offset();
    }
    return first;
}

std::optional<GainPlan> Corrections::of(const GainPlan& plan, const LoudnessReading& reading,
                                        bool capped) const {
    const DeliverySpec& spec = figures.spec;
    const double tp = ceiling;
    if (!reading.measurable()) return std::nullopt;
    const double miss = figures.level(reading) - plan.aim_lufs;
    const double over = figures.peak(reading) - tp;
    GainPlan next = plan;
    // A ridden render is planned again from the input, aimed past its
    // miss, so that its loud passages stay under their maximum.
    const auto ridden = [&](GainPlan ridden_plan) {
        if (ridden_plan.ride.empty()) return ridden_plan;
        ridden_plan.ride_aim -= miss;
        const Ride ride = plan_ride(spec, *input, figures.channels, ridden_plan.ride_aim);
        ridden_plan.gain_db = std::min(ride.gain_db, ridden_plan.gain_db);
        ridden_plan.ride = ride.segments;
        return ridden_plan;
    };
    if (plan.kind == "limited") {
        const double over_margin = over + LIMITER_MARGIN_DB;
        // Limiting at its most already, only the peaks are left to hold.
        if ((std::abs(miss) <= CORRECTION_THRESHOLD_LU || capped) &&
            over_margin <= PEAK_CORRECTION_THRESHOLD_DB)
            return std::nullopt;
        // A lossy encoder's overshoot grows with what the limiter
        // flattens: where a lowered ceiling still left the peaks over,
        // the file lands a little lower instead, under less limiting.
        if (plan.limit_dbtp < tp - LIMITER_MARGIN_DB - 1e-9 && !holds_ceiling(spec, reading)) {
            const double step = over + PEAK_CORRECTION_THRESHOLD_DB;
            next.landing_shift -= step;
            next.gain_db -= step;
            return next;
        }
        // The limiter's own overshoot (between the samples of the
        // output, or from the encoder) scales with its ceiling, and a
        // lossy encoder's grows with what the limiter flattens (a
        // clipped master's MP3: 0.19 dB over a ceiling of -1.10 dBTP,
        // 0.32 dB over -1.29): its ceiling goes down by twice as much.
        next.limit_dbtp -= std::max(0.0, over_margin) * (lossless ? 1 : 2);
        next.landing_shift -= miss;
        next.gain_db = std::min(next.gain_db - miss, tp + max_limiting_db - figures.peak(*input));
        next = ridden(next);
        // Limiting at its most already, the same render again would
        // change nothing.
        if (std::abs(next.gain_db - plan.gain_db) <= 0.005 && next.limit_dbtp == plan.limit_dbtp)
            return std::nullopt;
        return next;
    }
    if (figures.steers_peak(plan)) {
        const bool holds = holds_ceiling(spec, reading);
        if (holds && over >= -2 * PEAK_CORRECTION_THRESHOLD_DB) return std::nullopt;
        // Over the ceiling, aimed a little under it: the encoder moves
        // the peak again at the next gain.
        const double step = holds ? over : over + PEAK_CORRECTION_THRESHOLD_DB;
        next.gain_db -= step;
        next.aim_lufs -= step;
        next.expected_lufs -= step;
        return next;
    }
    const bool plain_gain = plan.kind == "linear" && !plan.loudnorm_linear;
    // A lossy encoder's peaks stand higher than what it was given: where
    // the corrected gain would take them to the ceiling (or they stand
    // over it already), the limiter holds them under it, as a render
    // that needed it from the start.
    const double encoder_overshoot =
        input ? figures.peak(reading) - (figures.peak(*input) + thousandths(plan.gain_db)) : 0;
    const bool needs_limiter = plain_gain && input && !lossless && may_limit &&
                               encoder_overshoot > 0 &&
                               ((std::abs(miss) > CORRECTION_THRESHOLD_LU &&
                                 figures.peak(reading) - miss > tp - LOSSY_PEAK_ROOM_DB) ||
                                !holds_ceiling(spec, reading));
    if (needs_limiter) {
        next.kind = "limited";
        next.landing_shift = -miss;
        next.gain_db = std::min(next.gain_db - miss, tp + max_limiting_db - figures.peak(*input));
        next.limit_dbtp = tp - LIMITER_MARGIN_DB - encoder_overshoot;
        return ridden(next);
    }
    // Without the limiter, what the encoder carried over the ceiling
    // comes off the gain, as a lowered render's does.
    if (plain_gain && !holds_ceiling(spec, reading)) {
        const double step = over + PEAK_CORRECTION_THRESHOLD_DB;
        next.kind = "lowered";
        next.gain_db -= step;
        next.aim_lufs -= step;
        next.expected_lufs -= step;
        return next;
    }
    // loudnorm finds its peaks at 192 kHz through a resampler of its own,
    // which can miss a crest the meter finds over the ceiling.
    const bool dynamic_over = plan.kind == "dynamic" && !holds_ceiling(spec, reading);
    if ((std::abs(miss) <= CORRECTION_THRESHOLD_LU && !dynamic_over) ||
        (plan.kind != "dynamic" && figures.peak(reading) - miss > tp))
        return std::nullopt;
    // loudnorm's dynamic gain holds its own peaks; one gain would
    // carry them over the ceiling.
    if (plain_gain) {
        next.gain_db -= miss;
        return ridden(next);
    }
    const double moved_target = next.loudnorm_target - miss;
    if (moved_target < LOUDNORM_TARGET_MIN || moved_target > LOUDNORM_TARGET_MAX)
        return std::nullopt;
    next.loudnorm_target = thousandths(moved_target);
    // Told that much further under the ceiling, and by the limiter's
    // margin, it holds the meter's, as the limiter is corrected.
    next.loudnorm_under = std::min(next.loudnorm_under + std::max(0.0, over + LIMITER_MARGIN_DB),
                                   tp - LOUDNORM_TP_MIN);
    // A moved target may let one gain fit where the first render had to
    // go dynamic; it must stay dynamic.
    if (plan.kind == "dynamic") next.loudnorm_linear = false;
    return next;
}

}  // namespace sonavel::audio
