/*
 * Changes the gain of measured audio files in place, or takes such a change back, and puts the
 * outcome into the ProcessResult that the reports read. The finished analysis comes in by value,
 * is turned into an aim (wanted gain, peak, ceiling) and goes down one of two paths: Opus files
 * get a fine gain in their header, the others whole steps. The tags functions do the writing and
 * answer with either a reason text or what was done, so each answer is tested for a reason first.
 * The output reading is computed from the input reading and the gain; the changed file is not
 * measured again. Without SONAVEL_WITH_TAGS the same three entry points exist, and the two that
 * would touch a file fail it instead.
 */
#include "batch/lossless_gain.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/loudness_meter.h"
#include "batch/batch_files.h"
#include "batch/file_walk.h"
#include "lossless/mp3_frames.h"
#include "platform/paths.h"

#ifdef SONAVEL_WITH_TAGS
#include "tags/lossless_gain.h"
#include "tags/loudness_tags.h"
#endif

namespace sonavel::batch {

namespace {

// The non-zero code is what marks the file failed for the callers; outcome_of in the report then
// takes its error from the text.
void fail(audio::ProcessResult& result, const std::string& line,
          const std::function<void(const std::string&)>& show) {
    result.return_code = -1;
    say(result, line, show);
}

}  // namespace

std::string lossless_change_text(double gain_db, std::optional<int> steps) {
    // Only the plus has to be added, since a negative number brings its own minus. The sign of the
    // gain serves the step count as well, so both must point the same way.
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
    // Generic because the levels are doubles and the curve points floats; the cast keeps the sum
    // in the value's own type. A level of minus infinity stays so under a finite gain.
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

// Goes by the name alone, so "A.MP3" counts and the content is not looked at.
bool is_mp3(const std::string& path) {
    std::string extension = platform::to_fs_path(path).extension().string();
    // The unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold in non-ASCII names.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp3";
}

}  // namespace

// The answer has one entry per input in the same order, so callers can match them by index; an
// empty entry means the file is taken.
std::vector<std::string> reasons_to_leave_alone_for_gain(const std::vector<std::string>& inputs) {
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
                                const std::string& reason,
                                const std::function<void(const std::string&)>& show) {
    // The analysis keeps its input reading, so a report still shows the figures of a file that
    // failed here.
    fail(analysis, "Error: " + name + " could not take a lossless gain: " + reason + "\n", show);
    return analysis;
}

// An Opus file's header takes its gain to 1/256 dB: the gain that reaches
// the aim, or the most the ceiling allows.
audio::ProcessResult gain_opus_file(audio::ProcessResult analysis, const std::string& input,
                                    const audio::LoudnessReading& reading, const LosslessAim& aim,
                                    bool keep_file_times,
                                    const std::optional<platform::FileStamp>& as_measured,
                                    const std::function<void(const std::string&)>& show) {
    const std::string name(base_name(input));
    const double room_db = aim.ceiling_dbtp - aim.peak_dbtp;
    // Also true for a file whose peak is over the ceiling: the room is then negative and the gain
    // becomes a cut, even where the target asks for more level.
    const bool held = room_db < aim.wanted_db;
    // Counts in 1/256 dB. Under the ceiling it rounds down, because rounding to nearest could pass
    // it: 0.3 dB of room is 76.8, so 76 (0.297 dB) is taken where 77 would give 0.301 dB. With
    // room of -0.3 dB the floor is -77, which cuts just enough.
    const auto q78 =
        static_cast<int>(held ? std::floor(room_db * 256.0) : std::lround(aim.wanted_db * 256.0));
    const std::string held_text =
        held ? " The ceiling of " + audio::format_fixed(aim.ceiling_dbtp, 1) +
                   " dBTP held it back by " + audio::format_fixed(aim.wanted_db - q78 / 256.0, 2) +
                   " dB."
             : "";
    // Reached when the room is under 1/256 dB or the wanted gain rounds to nothing. The file is
    // not written, and tags_skipped makes the report list it as skipped with this reason.
    if (q78 == 0) {
        analysis.tags_skipped = held ? "its peaks stand at the ceiling already" : "on its target";
        say(analysis, "--> " + name + "'s gain stays as it is: " + analysis.tags_skipped + ".\n",
            show);
        return analysis;
    }
    const auto done = tags::apply_opus_gain(input, q78, keep_file_times, as_measured);
    if (const auto* reason = std::get_if<std::string>(&done))
        return not_gained(std::move(analysis), name, *reason, show);
    // Takes the gain the call reports, not the one requested, so that the text and the moved
    // reading follow it.
    const double gain_db = std::get<tags::LosslessGainDone>(done).gain_db;
    analysis.lossless_gain_db = gain_db;
    // Together with lossless_gain_db this word gives the file the status "gained"; an undo leaves
    // it unset and is reported as "undone".
    analysis.gain_used = "lossless";
    analysis.output_loudness = moved(reading, gain_db);
    say(analysis,
        "--> Lossless gain: " + lossless_change_text(gain_db, std::nullopt) + " written into " +
            name + "'s header." + held_text + "\n",
        show);
    return analysis;
}

}  // namespace

audio::ProcessResult gain_measured_file(audio::ProcessResult analysis, const std::string& input,
                                        double target_lufs, double ceiling_dbtp,
                                        const std::optional<LosslessAim>& album_aim,
                                        bool keep_file_times,
                                        const std::optional<platform::FileStamp>& as_measured,
                                        const std::function<void(const std::string&)>& show) {
    if (analysis.return_code != 0 || !analysis.input_loudness) return analysis;
    const std::string name(base_name(input));
    // The gain was worked out from the sound as measured, so it would be wrong for a file that
    // changed since. The stamp is also handed on to the writing call; with no stamp given, this
    // check is skipped.
    if (as_measured && platform::file_stamp(input) != as_measured)
        return not_gained(std::move(analysis), name, tags::CHANGED_MEANWHILE, show);
    const auto& reading = *analysis.input_loudness;
    // Silence has no loudness to subtract from the target. Within an album the aim comes from the
    // album, so a silent track goes on and takes its gain.
    if (!reading.measurable() && !album_aim) {
        analysis.tags_skipped = "silent: no gain applied";
        say(analysis, "--> " + name + " is silent: its gain stays as it is.\n", show);
        return analysis;
    }
    // For a file alone, a target of -14 LUFS and a reading of -18.2 give a wanted gain of +4.2 dB.
    const LosslessAim aim = album_aim.value_or(
        LosslessAim{target_lufs - reading.integrated_lufs, reading.true_peak_dbtp, ceiling_dbtp});
    if (tags::is_opus(input))
        return gain_opus_file(std::move(analysis), input, reading, aim, keep_file_times,
                              as_measured, show);
    // Read before anything is written, so a file whose range cannot be had fails here untouched.
    const auto range = tags::lossless_step_range(input);
    if (const auto* reason = std::get_if<std::string>(&range))
        return not_gained(std::move(analysis), name, *reason, show);
    const auto [lowest, highest] = std::get<std::pair<int, int>>(range);
    const int steps =
        lossless::choose_steps(aim.wanted_db, aim.peak_dbtp, aim.ceiling_dbtp, lowest, highest);
    // The steps that rounding alone would give, used to word the result: at about 1.505 dB a step,
    // a wanted 2.5 dB gives 2. It does not influence the steps written.
    const int nearest = static_cast<int>(std::lround(aim.wanted_db / lossless::MP3_STEP_DB));
    const std::string held = steps < nearest
                                 ? " The ceiling of " + audio::format_fixed(aim.ceiling_dbtp, 1) +
                                       " dBTP held it back by " + std::to_string(nearest - steps) +
                                       (nearest - steps == 1 ? " step." : " steps.")
                                 : "";
    if (steps == 0) {
        analysis.tags_skipped = nearest == 0 ? "within half a step of its target"
                                             : "its peaks stand at the ceiling already";
        say(analysis,
            "--> " + name + "'s gain stays as it is: " + analysis.tags_skipped + "." + held + "\n",
            show);
        return analysis;
    }
    const auto done = tags::apply_lossless_gain(input, steps, keep_file_times, as_measured);
    if (const auto* reason = std::get_if<std::string>(&done))
        return not_gained(std::move(analysis), name, *reason, show);
    const double gain_db = steps * lossless::MP3_STEP_DB;
    analysis.lossless_steps = steps;
    analysis.lossless_gain_db = gain_db;
    analysis.gain_used = "lossless";
    analysis.output_loudness = moved(reading, gain_db);
    // Positive when the target is not reached, negative when rounding went beyond it: 2 steps
    // (3.01 dB) for a wanted 2.5 dB leave -0.51, told as "0.51 dB past the target".
    const double left = aim.wanted_db - gain_db;
    say(analysis,
        "--> Lossless gain: " + lossless_change_text(gain_db, steps) + " written into " + name +
            ", " + audio::format_fixed(std::abs(left), 2) + " dB " +
            (left >= 0 ? "short of" : "past") + " the target." + held + "\n",
        show);
    return analysis;
}

audio::ProcessResult undo_file_gain(const std::string& input, bool keep_file_times,
                                    const std::function<void(const std::string&)>& show) {
    audio::ProcessResult result;
    const std::string name(base_name(input));
    const auto done = tags::undo_lossless_gain(input, keep_file_times);
    if (const auto* reason = std::get_if<std::string>(&done)) {
        // Nothing to take back is a skip, not a failure. It is recognised by the exact wording of
        // the reason, so this text must stay the same as the one tags::undo_lossless_gain returns.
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
    const auto& undone = std::get<tags::LosslessGainDone>(done);
    result.lossless_gain_db = undone.gain_db;
    // Must be set before the line below is built: steps make lossless_change_text name them, and
    // leaving them empty for Opus gives the plain dB form.
    if (!tags::is_opus(input)) result.lossless_steps = undone.steps;
    say(result,
        "--> Lossless gain taken back: " +
            lossless_change_text(undone.gain_db, result.lossless_steps) + " in " + name + ".\n",
        show);
    return result;
}

#else

// Empty reasons hold no file back here, so each one gets its error from gain_measured_file.
std::vector<std::string> reasons_to_leave_alone_for_gain(const std::vector<std::string>& inputs) {
    return std::vector<std::string>(inputs.size());
}

audio::ProcessResult gain_measured_file(audio::ProcessResult analysis, const std::string&, double,
                                        double, const std::optional<LosslessAim>&, bool,
                                        const std::optional<platform::FileStamp>&,
                                        const std::function<void(const std::string&)>& show) {
    // A file whose analysis failed keeps its own error instead of getting the message about the
    // build.
    if (analysis.return_code != 0) return analysis;
    fail(analysis, "Error: this build of Sonavel changes no gain in place (built without TagLib)\n",
         show);
    return analysis;
}

// Neither the path nor the times are used: the result is a failure for any file, and nothing on
// disk is touched.
audio::ProcessResult undo_file_gain(const std::string&, bool,
                                    const std::function<void(const std::string&)>& show) {
    audio::ProcessResult result;
    fail(result, "Error: this build of Sonavel changes no gain in place (built without TagLib)\n",
         show);
    return result;
}

#endif

}  // namespace sonavel::batch
