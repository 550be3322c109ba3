// The lossless gain batch: each MP3 measured as an analysis measures it and
// brought toward the target by whole steps of its own global gains, in
// place and without decoding, with the record that takes the change back;
// and the undo batch, which takes back every such change. Only in a build
// with TagLib (SONAVEL_WITH_TAGS), which writes the record; without it both
// fail every file with a message saying so.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "platform/files.h"

namespace sonavel::batch {

// What a lossless gain aims at: the loudness to reach (a file's own
// target, or its album's gain) and the ceiling no true peak may pass.
struct LosslessAim {
    double wanted_db = 0;  // the gain that would reach the target
    double peak_dbtp = 0;  // the true peak the gain is applied to (an album's highest)
    double ceiling_dbtp = 0;
    // An album's whole MP3 steps, which each of its tracks takes or fails
    // on: none for a file alone, or an album with no MP3 among its tracks.
    std::optional<int> album_steps;
};

// The aim of an album's `tracks`: the gain from `album_lufs` to the target,
// held under the ceiling by the album's highest peak. With an MP3 among
// them it is the album's whole steps, which every track takes (an Opus
// file as their gain, to 1/256 dB), so that the tracks keep their levels.
LosslessAim album_lossless_aim(const std::vector<std::string>& tracks, double target_lufs,
                               double ceiling_dbtp, double album_lufs, double album_peak_dbtp);

// The gain every track of an album with `aim` takes.
double album_lossless_gain_db(const LosslessAim& aim);

// Moves the gains of `input`, whose finished analysis is `analysis`, by the
// steps nearest the aim that keep the peak under the ceiling, and says so
// in its text ("--> Lossless gain: +2 steps (+3.01 dB) ..."): the steps, the
// gain they give and what is left over of the wanted one. A file whose
// peaks stand over the ceiling is lowered until it holds it. A silent file
// and a file already within half a step are left alone; a failed analysis
// is returned as it is, and a change that fails fails the file with the
// reason, leaving it as it was. So does a file whose global gains cannot
// take the steps its album takes, or the steps that bring its peaks under
// the ceiling: it is named with its figures. `aim` is the file's own (from
// its analysis and `target_lufs`) unless its album's is given; with
// `keep_file_times` the file keeps its modification time. A file whose
// stamp is no longer `as_measured` (its stamp before the analysis) fails,
// left as it is.
audio::ProcessResult gain_measured_file(audio::ProcessResult analysis, const std::string& input,
                                        double target_lufs, double ceiling_dbtp,
                                        const std::optional<LosslessAim>& album_aim,
                                        bool keep_file_times,
                                        const std::optional<platform::FileStamp>& as_measured,
                                        const std::function<void(const std::string&)>& show);

// A lossless change as the rows and the log say it: "+2 steps (+3.01 dB)"
// for an MP3's steps, "+3.52 dB" for an Opus file's gain.
std::string lossless_change_text(double gain_db, std::optional<int> steps);

// Takes back every lossless change the file's undo record holds.
audio::ProcessResult undo_file_gain(const std::string& input, bool keep_file_times,
                                    const std::function<void(const std::string&)>& show);

// Why a lossless gain batch leaves each of `inputs` alone before measuring
// anything ("" for an MP3 it changes): only MP3s take a lossless gain here.
std::vector<std::string> reasons_to_leave_alone_for_gain(const std::vector<std::string>& inputs);

}  // namespace sonavel::batch
