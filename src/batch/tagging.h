// The tag batch: each file measured as an analysis measures it, and its
// loudness (with album gain, its album's too) written into its tags in place.
// Only in a build with TagLib (SONAVEL_WITH_TAGS); without it a tag batch
// fails every file with a message saying so.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"

namespace sonavel::batch {

// The album's figures a file's tags take.
struct AlbumTagFigures {
    double lufs = 0;
    double true_peak_dbtp = 0;
};

// Writes the tags of `analysis` (a finished analysis of `input`) into the
// file, and says so in its text: "--> Tags written: REPLAYGAIN_TRACK_GAIN=
// -6.54 dB, ..." A silent file gets none, a failed analysis is returned as
// it is, and a write that fails fails the file with the reason, leaving it
// as it was.
audio::ProcessResult tag_measured_file(audio::ProcessResult analysis, const std::string& input,
                                       const std::optional<AlbumTagFigures>& album,
                                       const std::function<void(const std::string&)>& show);

// Adds the loudness tags `input` holds to its finished analysis: in
// `loudness_tags` and as a "--> Tags: ..." line. A file without them (or
// whose kind takes none) is left as it is.
void add_existing_tags(audio::ProcessResult& analysis, const std::string& input,
                       const std::function<void(const std::string&)>& show);

// Why a tag batch leaves each of `inputs` alone before measuring anything
// ("" for a file it measures and tags): its kind takes no tags (a WAV, a
// raw .aac, a video), or with `skip_tagged` it carries its track gain
// already, and with `album` its album gain too, where every file of its
// album (its folder, among `inputs`) does, since one new file changes the
// album's figures for all of them.
std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs, bool album,
                                                bool skip_tagged);

}  // namespace sonavel::batch
