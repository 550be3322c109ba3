#include "lossless/gain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "audio/loudness_meter.h"
#include "lossless/mp3_frames.h"
#include "platform/paths.h"

#ifdef SONAVEL_WITH_TAGS
#include "lossless/in_place.h"
#include "tags/loudness_tags.h"
#endif

namespace sonavel::lossless {

namespace {

using Show = std::function<void(const std::string&)>;

// Adds a line to the file's text, and shows it as it comes where `show` is given.
void say(audio::ProcessResult& result, const std::string& line, const Show& show) {
    if (show) show(line);
    result.text += line;
}

void fail(audio::ProcessResult& result, const std::string& line, const Show& show) {
    result.return_code = -1;
    say(result, line, show);
}

bool is_mp3(const std::string& path) {
    std::string extension = platform::to_fs_path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp3";
}

// The header gain (1/256 dB) of an Opus file with `aim`: the gain that
// reaches it, or the most the ceiling allows; and whether the ceiling held
// it back.
std::pair<int, bool> opus_q78(const Aim& aim) {
    const double wanted_db = aim.album_steps ? *aim.album_steps * MP3_STEP_DB : aim.wanted_db;
    const double room_db = aim.ceiling_dbtp - aim.peak_dbtp;
    const bool held = room_db < wanted_db;
    return {static_cast<int>(held ? std::floor(room_db * 256.0) : std::lround(wanted_db * 256.0)),
            held};
}

}  // namespace

Aim album_aim(const GainSettings& settings, const std::vector<std::string>& tracks,
              double album_lufs, double album_peak_dbtp) {
    Aim aim{settings.target_lufs - album_lufs, album_peak_dbtp, settings.ceiling_dbtp,
            std::nullopt};
    // An MP3 moves only in whole steps: the album moves in them, or its
    // MP3s would stand up to 0.75 dB off its Opus files.
    if (std::any_of(tracks.begin(), tracks.end(), is_mp3))
        aim.album_steps = choose_steps(aim.wanted_db, album_peak_dbtp, settings.ceiling_dbtp);
    return aim;
}

double album_gain_db(const Aim& aim) {
    return aim.album_steps ? *aim.album_steps * MP3_STEP_DB : opus_q78(aim).first / 256.0;
}

std::string change_text(double gain_db, std::optional<int> steps) {
    const std::string sign = gain_db > 0 ? "+" : "";
    const std::string gain = sign + audio::format_fixed(gain_db, 2) + " dB";
    if (!steps) return gain;
    return sign + std::to_string(*steps) + (std::abs(*steps) == 1 ? " step (" : " steps (") + gain +
           ")";
}

#ifdef SONAVEL_WITH_TAGS

namespace {

// The reading of the file once its sound is `gain_db` louder: every level
// and curve moves by it, the loudness range not at all.
audio::LoudnessReading moved(audio::LoudnessReading reading, double gain_db) {
    const auto move = [gain_db](auto& value) {
        value += static_cast<std::decay_t<decltype(value)>>(gain_db);
    };
    move(reading.integrated_lufs);
    move(reading.true_peak_dbtp);
    move(reading.threshold_lufs);
    move(reading.levels.max_momentary_lufs);
    move(reading.levels.max_short_term_lufs);
    move(reading.levels.sample_peak_dbfs);
    move(reading.levels.rms_dbfs);
    move(reading.levels.noise_floor_dbfs);
    for (auto* curve : {&reading.short_term_lufs, &reading.momentary_lufs, &reading.block_lufs})
        for (float& value : *curve) move(value);
    return reading;
}

}  // namespace

std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs) {
    std::vector<std::string> reasons;
    for (const auto& input : inputs)
        reasons.push_back(is_mp3(input) || tags::is_opus(input)
                              ? ""
                              : "its kind takes no lossless gain (MP3 and Opus files do)");
    return reasons;
}

namespace {

// Fails the file whose gain could not be changed, for `reason`.
audio::ProcessResult not_gained(audio::ProcessResult analysis, const std::string& name,
                                const std::string& reason, const Show& show) {
    fail(analysis, "Error: " + name + " could not take a lossless gain: " + reason + "\n", show);
    return analysis;
}

// What the text says of a gain that the ceiling decided: where the peaks
// stood, if over it, or how far it held the gain back.
std::string ceiling_note(const Aim& aim, const std::string& held_back) {
    const std::string ceiling = audio::format_fixed(aim.ceiling_dbtp, 1) + " dBTP";
    if (aim.peak_dbtp > aim.ceiling_dbtp)
        return std::string(aim.album_steps ? " The album's highest peak" : " Its peaks") +
               " stood at " + audio::format_fixed(aim.peak_dbtp, 2) +
               " dBTP, over the ceiling of " + ceiling + ": lowered to hold it.";
    if (held_back.empty()) return "";
    return " The ceiling of " + ceiling + " held it back by " + held_back + ".";
}

// An Opus file's header takes its gain to 1/256 dB: the gain that reaches
// the aim, or the most the ceiling allows.
audio::ProcessResult gain_opus_file(audio::ProcessResult analysis, const std::string& input,
                                    const audio::LoudnessReading& reading, const Aim& aim,
                                    bool keep_file_times,
                                    const std::optional<platform::FileStamp>& as_measured,
                                    const Show& show) {
    const std::string name(platform::file_name(input));
    const auto [q78, held] = opus_q78(aim);
    const std::string note =
        ceiling_note(aim, held ? audio::format_fixed(aim.wanted_db - q78 / 256.0, 2) + " dB" : "");
    if (q78 == 0) {
        analysis.tags_skipped = held              ? "its peaks stand at the ceiling already"
                                : aim.album_steps ? "its album takes no step"
                                                  : "on its target";
        say(analysis, "--> " + name + "'s gain stays as it is: " + analysis.tags_skipped + ".\n",
            show);
        return analysis;
    }
    const auto done = apply_opus_gain(input, q78, keep_file_times, as_measured);
    if (const auto* reason = std::get_if<std::string>(&done))
        return not_gained(std::move(analysis), name, *reason, show);
    const double gain_db = std::get<LosslessGainDone>(done).gain_db;
    analysis.lossless_gain_db = gain_db;
    analysis.gain_used = "lossless";
    analysis.output_loudness = moved(reading, gain_db);
    say(analysis,
        "--> Lossless gain: " + change_text(gain_db, std::nullopt) + " written into " + name +
            "'s header." + note + "\n",
        show);
    return analysis;
}

std::string steps_text(int steps) {
    return std::to_string(std::abs(steps)) + (std::abs(steps) == 1 ? " step" : " steps");
}

// Why an MP3 whose global gains go from `lowest` to `highest` steps cannot
// take `steps`, with its figures: what it would need, what it can take, and
// where it stays.
std::string cannot_move(int steps, int lowest, int highest, const audio::LoudnessReading& reading,
                        const Aim& aim) {
    const bool down = steps < lowest;
    const std::string change = change_text(steps * MP3_STEP_DB, steps);
    const std::string need =
        aim.album_steps ? "it cannot move with its album, which takes " + change
                        : "its peaks at " + audio::format_fixed(reading.true_peak_dbtp, 2) +
                              " dBTP need " + change + " to hold the ceiling of " +
                              audio::format_fixed(aim.ceiling_dbtp, 1) + " dBTP";
    const double peak = reading.true_peak_dbtp;
    return need + ", but its global gains go " + (down ? "down" : "up") + " by " +
           steps_text(down ? lowest : highest) + " at most (their " +
           (down ? "lowest stands at " + std::to_string(-lowest)
                 : "highest stands at " + std::to_string(255 - highest)) +
           " of 0 to 255); it stays as it is, at " +
           audio::format_fixed(reading.integrated_lufs, 2) + " LUFS and " +
           audio::format_fixed(peak, 2) + " dBTP, " + (peak > aim.ceiling_dbtp ? "over" : "under") +
           " the ceiling of " + audio::format_fixed(aim.ceiling_dbtp, 1) + " dBTP";
}

// An MP3 moves by whole steps of its global gains: the steps its album
// takes, or those nearest its own aim that hold the ceiling. A file alone
// takes as many as its gains allow where that still holds the ceiling; an
// album's track takes all of them or fails, since fewer would leave it
// louder or quieter than the rest of its album.
audio::ProcessResult gain_mp3_file(audio::ProcessResult analysis, const std::string& input,
                                   const audio::LoudnessReading& reading, const Aim& aim,
                                   bool keep_file_times,
                                   const std::optional<platform::FileStamp>& as_measured,
                                   const Show& show) {
    const std::string name(platform::file_name(input));
    const auto range = lossless_step_range(input);
    if (const auto* reason = std::get_if<std::string>(&range))
        return not_gained(std::move(analysis), name, *reason, show);
    const auto [lowest, highest] = std::get<std::pair<int, int>>(range);
    const int planned =
        aim.album_steps.value_or(choose_steps(aim.wanted_db, aim.peak_dbtp, aim.ceiling_dbtp));
    const int steps = std::clamp(planned, lowest, highest);
    const bool holds_ceiling = steps <= steps_under_ceiling(aim.peak_dbtp, aim.ceiling_dbtp);
    if (steps != planned && (aim.album_steps || !holds_ceiling))
        return not_gained(std::move(analysis), name,
                          cannot_move(planned, lowest, highest, reading, aim), show);
    const int nearest = static_cast<int>(std::lround(aim.wanted_db / MP3_STEP_DB));
    const std::string note =
        steps != planned
            ? std::string(" Its global gains go no ") + (steps > planned ? "lower" : "higher") +
                  " than " + change_text(steps * MP3_STEP_DB, steps) + "."
            : ceiling_note(aim, steps < nearest ? steps_text(nearest - steps) : "");
    if (steps == 0) {
        analysis.tags_skipped =
            nearest == 0      ? "within half a step of its target"
            : planned != 0    ? (planned > 0 ? "its global gains stand at 255 already"
                                             : "its global gains stand at 0 already")
            : aim.album_steps ? "its album's highest peak stands at the ceiling already"
                              : "its peaks stand at the ceiling already";
        say(analysis,
            "--> " + name + "'s gain stays as it is: " + analysis.tags_skipped + "." + note + "\n",
            show);
        return analysis;
    }
    const auto done = apply_lossless_gain(input, steps, keep_file_times, as_measured);
    if (const auto* reason = std::get_if<std::string>(&done))
        return not_gained(std::move(analysis), name, *reason, show);
    const double gain_db = steps * MP3_STEP_DB;
    analysis.lossless_steps = steps;
    analysis.lossless_gain_db = gain_db;
    analysis.gain_used = "lossless";
    analysis.output_loudness = moved(reading, gain_db);
    const double left = aim.wanted_db - gain_db;
    say(analysis,
        "--> Lossless gain: " + change_text(gain_db, steps) + " written into " + name + ", " +
            audio::format_fixed(std::abs(left), 2) + " dB " + (left >= 0 ? "short of" : "past") +
            " the target." + note + "\n",
        show);
    return analysis;
}

// The gain of `input`, whose finished analysis is `analysis`; a file whose
// stamp is no longer `as_measured` (its stamp before the analysis) fails.
audio::ProcessResult gain_measured_file(audio::ProcessResult analysis, const std::string& input,
                                        const GainSettings& settings,
                                        const std::optional<Aim>& album_aim,
                                        const std::optional<platform::FileStamp>& as_measured,
                                        const Show& show) {
    if (analysis.return_code != 0 || !analysis.input_loudness) return analysis;
    const std::string name(platform::file_name(input));
    if (as_measured && platform::file_stamp(input) != as_measured)
        return not_gained(std::move(analysis), name, CHANGED_MEANWHILE, show);
    const auto reading = *analysis.input_loudness;
    if (!reading.measurable() && !album_aim) {
        analysis.tags_skipped = "silent: no gain applied";
        say(analysis, "--> " + name + " is silent: its gain stays as it is.\n", show);
        return analysis;
    }
    const Aim aim =
        album_aim.value_or(Aim{settings.target_lufs - reading.integrated_lufs,
                               reading.true_peak_dbtp, settings.ceiling_dbtp, std::nullopt});
    if (tags::is_opus(input))
        return gain_opus_file(std::move(analysis), input, reading, aim, settings.keep_file_times,
                              as_measured, show);
    return gain_mp3_file(std::move(analysis), input, reading, aim, settings.keep_file_times,
                         as_measured, show);
}

// Takes back every lossless change the file's undo record holds.
audio::ProcessResult undo_file(const std::string& input, bool keep_file_times, const Show& show) {
    audio::ProcessResult result;
    const std::string name(platform::file_name(input));
    const auto done = undo_lossless_gain(input, keep_file_times);
    if (const auto* reason = std::get_if<std::string>(&done)) {
        if (*reason == "it holds no change to take back") {
            result.tags_skipped = *reason;
            say(result, "--> " + name + " holds no lossless gain to take back.\n", show);
        } else {
            fail(result,
                 "Error: " + name + "'s lossless gain could not be taken back: " + *reason + "\n",
                 show);
        }
        return result;
    }
    const auto& undone = std::get<LosslessGainDone>(done);
    result.lossless_gain_db = undone.gain_db;
    if (!tags::is_opus(input)) result.lossless_steps = undone.steps;
    say(result,
        "--> Lossless gain taken back: " + change_text(undone.gain_db, result.lossless_steps) +
            " in " + name + ".\n",
        show);
    return result;
}

}  // namespace

#else

std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs) {
    return std::vector<std::string>(inputs.size());
}

namespace {

// Every file is measured, as where the record can be written, and then fails.
audio::ProcessResult gain_measured_file(audio::ProcessResult analysis, const std::string&,
                                        const GainSettings&, const std::optional<Aim>&,
                                        const std::optional<platform::FileStamp>&,
                                        const Show& show) {
    if (analysis.return_code != 0) return analysis;
    fail(analysis, "Error: this build of Sonavel changes no gain in place (built without TagLib)\n",
         show);
    return analysis;
}

audio::ProcessResult undo_file(const std::string&, bool, const Show& show) {
    audio::ProcessResult result;
    fail(result, "Error: this build of Sonavel changes no gain in place (built without TagLib)\n",
         show);
    return result;
}

}  // namespace

#endif

Measured measure(audio::FFMpegProcessor& processor, const std::string& input) {
    Measured measured;
    measured.stamp = platform::file_stamp(input);
    measured.analysis = processor.analyze(input);
    return measured;
}

audio::ProcessResult run_file(audio::FFMpegProcessor& processor, GainPlan plan) {
    const Show& show = processor.update_callback;
    if (plan.settings.undo) return undo_file(plan.input, plan.settings.keep_file_times, show);
    Measured measured = plan.measured ? std::move(*plan.measured) : measure(processor, plan.input);
    return gain_measured_file(std::move(measured.analysis), plan.input, plan.settings, plan.album,
                              measured.stamp, show);
}

}  // namespace sonavel::lossless
