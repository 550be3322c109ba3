#include "audio/corrections.h"

#include <algorithm>
#include <cmath>

namespace sonavel::audio {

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
