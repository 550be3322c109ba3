/*
 * Puts measured loudness into files' tags, reads back the tags they hold, and sorts out the files
 * a tag run need not measure. reasons_to_leave_alone works from the paths and the existing tags
 * alone, before any analysis; tag_measured_file and add_existing_tags take a finished analysis and
 * extend it, leaving one whose return_code is not 0 as it came. Without SONAVEL_WITH_TAGS the same
 * three signatures are defined without the tag library, so callers need no condition of their own.
 */
#include "batch/tagging.h"

#include <map>

#include "batch/albums.h"
#include "batch/batch_files.h"
#include "batch/file_walk.h"
#include "platform/paths.h"

#ifdef SONAVEL_WITH_TAGS
#include "tags/loudness_tags.h"
#endif

namespace sonavel::batch {

#ifdef SONAVEL_WITH_TAGS

namespace {

// "REPLAYGAIN_TRACK_GAIN=-6.54 dB, REPLAYGAIN_TRACK_PEAK=0.944061"
std::string tags_line(const tags::TagList& tags) {
    std::string text;
    for (const auto& [name, value] : tags) text += (text.empty() ? "" : ", ") + name + "=" + value;
    return text;
}

}  // namespace

audio::ProcessResult tag_measured_file(audio::ProcessResult analysis, const std::string& input,
                                       const std::optional<AlbumTagFigures>& album,
                                       const std::function<void(const std::string&)>& show) {
    // input_loudness is optional, so a run that ended with 0 but without a reading stops here,
    // before the dereference below.
    if (analysis.return_code != 0 || !analysis.input_loudness) return analysis;
    const std::string name(base_name(input));
    const auto& reading = *analysis.input_loudness;
    // Silence is an outcome, not a failure: return_code stays 0 and tags_skipped carries the
    // reason.
    if (!reading.measurable()) {
        analysis.tags_skipped = "silent: no loudness tags written";
        say(analysis, "--> " + name + " is silent: no loudness tags written.\n", show);
        return analysis;
    }
    tags::LoudnessFigures figures{reading.integrated_lufs, reading.true_peak_dbtp, {}, {}};
    // Without an album both album figures stay empty, so only the track's are handed to the
    // writer.
    if (album) {
        figures.album_lufs = album->lufs;
        figures.album_peak_dbtp = album->true_peak_dbtp;
    }
    // The result holds either the tags written or a string with the reason; the string alone turns
    // the analysis into a failure.
    auto written = tags::write_loudness_tags(input, figures);
    if (const auto* reason = std::get_if<std::string>(&written)) {
        analysis.return_code = -1;
        say(analysis, "Error: " + name + " could not be tagged: " + *reason + "\n", show);
        return analysis;
    }
    analysis.loudness_tags = std::move(std::get<tags::TagList>(written));
    analysis.tags_written = true;
    say(analysis, "--> Tags written: " + tags_line(analysis.loudness_tags) + "\n", show);
    return analysis;
}

void add_existing_tags(audio::ProcessResult& analysis, const std::string& input,
                       const std::function<void(const std::string&)>& show) {
    if (analysis.return_code != 0) return;
    auto found = tags::read_loudness_tags(input);
    // A read that gives a reason instead of a list is passed over like an empty list, and the
    // analysis keeps its success.
    auto* tags = std::get_if<tags::TagList>(&found);
    if (!tags || tags->empty()) return;
    analysis.loudness_tags = std::move(*tags);
    say(analysis, "--> Tags: " + tags_line(analysis.loudness_tags) + "\n", show);
}

std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs, bool album,
                                                bool skip_tagged) {
    std::vector<std::string> reasons(inputs.size());
    std::vector<bool> tagged(inputs.size(), false);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto scheme = tags::scheme_for(inputs[i]);
        if (const auto* reason = std::get_if<std::string>(&scheme)) {
            reasons[i] = *reason;
            continue;
        }
        if (!skip_tagged) continue;
        const auto found = tags::read_loudness_tags(inputs[i]);
        // Tags that cannot be read count as not tagged, so the file is measured rather than
        // skipped.
        tagged[i] = std::holds_alternative<tags::TagList>(found) &&
                    tags::has_gain_tags(std::get<tags::TagScheme>(scheme),
                                        std::get<tags::TagList>(found), album);
    }
    // An album is left alone only whole; its untaggable files are no part of it.
    std::map<std::string, bool> whole;  // the folder's identity -> every file tagged
    // Files of one folder share a key and so one verdict; without album each path is its own key
    // and is judged alone.
    const auto album_key = [&](std::size_t i) {
        return album ? platform::same_file_key(album_folder(inputs[i])) : inputs[i];
    };
    // emplace keeps an entry that exists, so one untagged file turns its folder false for good:
    // true, false, true ends as false. The reasons need a pass of their own afterwards, since a
    // folder's last file can still change the verdict on its first.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!reasons[i].empty()) continue;
        const auto entry = whole.emplace(album_key(i), true).first;
        entry->second = entry->second && tagged[i];
    }
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (reasons[i].empty() && skip_tagged && whole[album_key(i)])
            reasons[i] = album ? "tagged already, with its album" : "tagged already";
    return reasons;
}

#else

audio::ProcessResult tag_measured_file(audio::ProcessResult analysis, const std::string&,
                                       const std::optional<AlbumTagFigures>&,
                                       const std::function<void(const std::string&)>& show) {
    if (analysis.return_code != 0) return analysis;
    analysis.return_code = -1;
    say(analysis, "Error: this build of Sonavel writes no tags (built without TagLib)\n", show);
    return analysis;
}

void add_existing_tags(audio::ProcessResult&, const std::string&,
                       const std::function<void(const std::string&)>&) {}

std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs, bool,
                                                bool) {
    // No file gets a reason here, which leaves it to tag_measured_file to report that the build
    // writes no tags.
    return std::vector<std::string>(inputs.size());
}

#endif

}  // namespace sonavel::batch
