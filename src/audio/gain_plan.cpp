/*
 * Turns loudness readings and gain plans into the "-->" report lines of a render. Each public
 * function returns finished text ending in a newline and keeps nothing between calls, so the
 * caller decides where and in what order the lines appear. Most of them describe one reading or
 * one plan; the correction line compares two plans, first gathering what the measured render got
 * wrong under the old one, then what the new one changes. Small helpers keep the rounding, units
 * and peak names alike across the lines.
 */
#include "audio/gain_plan.h"

#include <cmath>

#include "core/constants.h"
#include "core/number_format.h"

namespace sonavel::audio {

namespace {

// Figures that round to 0.00 say nothing worth a clause.
constexpr double SHOWN_STEP = 0.005;

// "+6.31", "-2.00", "+0.00".
std::string signed_figure(double value) {
    // The sign is judged on the formatted text, not on the value, so whatever prints without a
    // minus gets a plus, zero included.
    const std::string text = format_fixed(value, 2);
    return (text.starts_with('-') ? "" : "+") + text;
}

std::string peak_name(const DeliverySpec& spec) {
    return spec.true_peak_ceiling ? "true peak" : "sample peak";
}

std::string level_text(const DeliverySpec& spec, double level, bool dual_mono) {
    return format_fixed(level, 2) + " " + target_unit(spec) + (dual_mono ? " as dual mono" : "");
}

// A level's distance is in LU on the loudness scale, in dB on the others.
std::string distance_unit(const DeliverySpec& spec) {
    return spec.type == NormalizationType::loudness ? " LU" : " dB";
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    // The separator goes in only once there is text before it; an empty list gives an empty
    // string.
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

}  // namespace

std::string analysis_result_line(const LoudnessReading& input) {
    return "--> Analysis Result: Input " + format_fixed(input.integrated_lufs, 2) + " LUFS, Peak " +
           format_fixed(input.true_peak_dbtp, 2) + " dBTP\n";
}

std::string input_range_line(const LoudnessReading& input) {
    return "--> Input range: LRA " + format_fixed(input.range_lu, 1) + " LU\n";
}

std::string gain_plan_line(const GainPlan& plan, const DeliverySpec& spec, const PlanFacts& facts) {
    std::string line = "--> Gain plan: ";
    // An empty preset and the default one both leave the mastering clause out.
    if (!facts.preset.empty() && facts.preset != constants::DEFAULT_MASTERING_PRESET)
        line += facts.preset + " mastering, then ";
    const std::string ceiling = core::format_real(facts.ceiling) + " " + ceiling_unit(spec);
    // A dynamic plan has no single gain to report, so this branch describes loudnorm's settings
    // and returns before the gain clause.
    if (plan.kind == "dynamic") {
        line += "dynamic, loudnorm aiming at " + format_fixed(plan.loudnorm_target, 2) + " LUFS";
        if (facts.dual_mono) line += " (" + level_text(spec, plan.aim_lufs, true) + ")";
        // loudnorm_under is a distance below the ceiling, not a level: a ceiling of -1.00 with
        // 0.50 under prints -1.50.
        line += " under " + format_fixed(facts.ceiling - plan.loudnorm_under, 2) + " " +
                ceiling_unit(spec);
        if (plan.loudnorm_linear) line += ", with one gain where the ceiling allows it";
        // Without a reading of the input, loudnorm's summary in ffmpeg's
        // output is the only one.
        if (!facts.input_measured) line += "; it measures the input itself";
        return line + ".\n";
    }
    line += plan.kind + ", " + signed_figure(plan.gain_db) + " dB" +
            (facts.album ? " (the album's gain)" : "") + " to " +
            level_text(spec, plan.aim_lufs, facts.dual_mono);
    if (plan.kind == "limited") {
        line += ", a limiter holding its " + peak_name(spec) + " at " +
                format_fixed(plan.limit_dbtp, 2) + " " + ceiling_unit(spec);
    } else if (plan.kind == "lowered") {
        // No resulting figure is needed here, since the peak lands on the ceiling itself.
        line += ", its " + peak_name(spec) + " to the " + ceiling + " ceiling";
    } else if (facts.input_peak && spec.type != NormalizationType::peak) {
        // The expected peak is the input's plus the gain: -7.50 with +6.31 gives -1.19. The clause
        // is left out for peak normalization and when the input's peak is unknown.
        line += ", its " + peak_name(spec) + " to " +
                format_fixed(*facts.input_peak + plan.gain_db, 2) + " " + ceiling_unit(spec) +
                " under the " + ceiling + " ceiling";
    }
    return line + ".\n";
}

// The facts are measured on the render made with `was`, so misses are judged against its aim,
// while `next` only supplies the actions.
std::string correction_line(const CorrectionFacts& facts, const DeliverySpec& spec,
                            const GainPlan& was, const GainPlan& next) {
    std::string unit(" ");
    unit += ceiling_unit(spec);
    const std::string ceiling = core::format_real(facts.ceiling) + unit;
    // Negative when the render is too quiet: -14.30 against an aim of -14.00 gives -0.30, told as
    // "0.30 LU under".
    const double miss = facts.level - was.aim_lufs;
    // A lowered render, and a peak normalization's, steer the peak; their
    // level follows from it.
    const bool steers_peak =
        was.kind == "lowered" || (spec.type == NormalizationType::peak && was.kind == "linear");

    std::vector<std::string> causes;
    if (!steers_peak && std::abs(miss) >= SHOWN_STEP)
        causes.push_back("came out " + format_fixed(std::abs(miss), 2) + distance_unit(spec) +
                         (miss < 0 ? " under" : " over") + " its aim of " +
                         level_text(spec, was.aim_lufs, false));
    // Positive above the ceiling: a peak of -0.80 under a ceiling of -1.00 gives 0.20. Only the
    // first matching branch below names the peak's cause, so breaking the ceiling outranks the
    // rest.
    const double over = facts.peak - facts.ceiling;
    const std::string peak = format_fixed(facts.peak, 2) + unit;
    std::string peak_cause;
    if (over >= SHOWN_STEP) {
        peak_cause = "stands " + format_fixed(over, 2) + " dB over the " + ceiling + " ceiling";
    } else if (was.kind == "limited" && facts.peak - facts.limiter_hold >= SHOWN_STEP) {
        // Reached by a peak within the ceiling but above the limiter's own setting, such as -1.20
        // where it holds -1.50.
        peak_cause = "of " + peak + " stands over the " + format_fixed(facts.limiter_hold, 2) +
                     unit + " the limiter should hold";
    } else if (steers_peak && -over >= SHOWN_STEP) {
        peak_cause = "stands " + format_fixed(-over, 2) + " dB under the " + ceiling + " ceiling";
    } else if (next.kind == "limited" && was.kind != "limited" && facts.input_peak) {
        // The encoder's own overshoot: what it wrote over what it was given.
        const double rise = facts.peak - (*facts.input_peak + thousandths(was.gain_db));
        // With an input peak of -7.00 and a gain of 5.00 the encoder was given -2.00; a measured
        // -1.40 is then a rise of 0.60.
        peak_cause = "of " + peak + " stands " + format_fixed(rise, 2) +
                     " dB over what the encoder was given";
    }
    if (!peak_cause.empty())
        causes.push_back((causes.empty() ? peak_name(spec) : "its " + peak_name(spec)) + " " +
                         peak_cause);
    // Keeps the sentence whole when no difference reaches the shown step.
    if (causes.empty())
        causes.push_back("came out at " + level_text(spec, facts.level, false) + ", " + peak);
    // The peak's name leads only when no level cause came before it; the format then needs a
    // possessive, as in "'s true peak stands".
    const bool peak_first = causes.front().starts_with(peak_name(spec));
    std::string line = "--> Correction " + std::to_string(facts.number) + ": the " + facts.format +
                       (peak_first ? "'s " : " ") + joined(causes, " and ") + "; ";

    std::vector<std::string> actions;
    if (next.kind == "limited" && was.kind != "limited") {
        actions.push_back("a limiter now holds its " + peak_name(spec) + " at " +
                          format_fixed(next.limit_dbtp, 2) + unit);
    } else if (next.kind == "limited" && std::abs(next.limit_dbtp - was.limit_dbtp) >= SHOWN_STEP) {
        // Positive when the limiter's ceiling goes down: from -1.00 to -1.30 is "lowered by 0.30
        // dB".
        const double lowered = was.limit_dbtp - next.limit_dbtp;
        actions.push_back(std::string("the limiter's ceiling is ") +
                          (lowered > 0 ? "lowered" : "raised") + " by " +
                          format_fixed(std::abs(lowered), 2) + " dB to " +
                          format_fixed(next.limit_dbtp, 2) + unit);
    }
    if (next.kind == "dynamic") {
        const double moved = next.loudnorm_target - was.loudnorm_target;
        if (std::abs(moved) >= SHOWN_STEP)
            actions.push_back("loudnorm's target is moved by " + signed_figure(moved) + " LU to " +
                              format_fixed(next.loudnorm_target, 2) + " LUFS");
        // Compared exactly, unlike the target above, so even a change too small to show in two
        // decimals is reported.
        if (next.loudnorm_under != was.loudnorm_under)
            actions.push_back("loudnorm is told to hold its peaks at " +
                              format_fixed(facts.ceiling - next.loudnorm_under, 2) + unit);
        if (was.loudnorm_linear && !next.loudnorm_linear)
            actions.push_back("its gain stays dynamic");
    } else {
        const double change = next.gain_db - was.gain_db;
        if (std::abs(change) >= SHOWN_STEP) {
            std::string gain = std::string("the gain is ") + (change > 0 ? "raised" : "lowered") +
                               " by " + format_fixed(std::abs(change), 2) + " dB to " +
                               format_fixed(next.gain_db, 2) + " dB";
            // The limiter may take only so much off the highest peak; the
            // gain that would reach the aim is refused beyond it.
            const double wanted = was.gain_db - miss;
            // With a gain of 6.00 and a miss of -0.50 the wanted gain is 6.50; if most_gain stops
            // it at 6.20, the text says 0.30 dB short. The 0.0005 lets a gain rounded just below
            // the limit still count as reaching it.
            if (next.kind == "limited" && facts.most_gain &&
                next.gain_db >= *facts.most_gain - 0.0005 && wanted - next.gain_db >= SHOWN_STEP)
                gain += ", " + format_fixed(wanted - next.gain_db, 2) +
                        " dB short of its aim: the limiter takes the most it may";
            actions.push_back(gain);
        }
        if (!next.ride.empty()) actions.push_back("its loudest passages are ridden anew");
    }
    // As with the causes, an empty list would leave the sentence without an ending.
    if (actions.empty()) actions.push_back("it is rendered as before");
    return line + joined(actions, ", ") + ".\n";
}

// kept_render is printed as given, with no offset added, and is ignored when there was a single
// render.
std::string render_output_heading(int kept_render, int renders) {
    if (renders == 1) return "--> ffmpeg's output of the render:\n";
    return "--> ffmpeg's output of render " + std::to_string(kept_render) + " of " +
           std::to_string(renders) + ", the one kept:\n";
}

}  // namespace sonavel::audio
