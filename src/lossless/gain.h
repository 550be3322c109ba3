// The lossless gain of one file, whole: measured as an analysis measures
// it, then brought toward the target by whole steps of an MP3's own global
// gains (or an Opus file's header gain, to 1/256 dB), in place and without
// decoding, with the record that takes the change back; or every such
// change taken back. A batch only chooses the files, groups an album's
// tracks and posts what comes back. Only in a build with TagLib
// (SONAVEL_WITH_TAGS), which writes the record; without it every file fails
// with a message saying so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "platform/files.h"

namespace sonavel::lossless {

// What every file of a lossless gain batch is run with.
struct GainSettings {
    double target_lufs = -16.0;
    double ceiling_dbtp = -1.5;  // no true peak passes it
    bool keep_file_times = false;
    // Take back every change the file's record holds, measuring nothing.
    bool undo = false;
};

// What a lossless gain aims at: the loudness to reach (a file's own
// target, or its album's gain) and the ceiling no true peak may pass.
struct Aim {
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
Aim album_aim(const GainSettings& settings, const std::vector<std::string>& tracks,
              double album_lufs, double album_peak_dbtp);

// The gain every track of an album with `aim` takes.
double album_gain_db(const Aim& aim);

// A file measured before its gain is changed: its finished analysis, and
// its stamp from before the analysis, since a gain is written only into
// the sound that was measured.
struct Measured {
    audio::ProcessResult analysis;
    std::optional<platform::FileStamp> stamp;
};

// Measures `input` as an analysis does, taking its stamp first.
Measured measure(audio::FFMpegProcessor& processor, const std::string& input);

// One file's lossless gain.
struct GainPlan {
    std::string input;
    GainSettings settings;
    // An album's track comes measured with its album; none: measured here.
    std::optional<Measured> measured;
    // Its album's aim; none: the file's own, from its analysis and the
    // settings' target.
    std::optional<Aim> album;
};

// Moves the gains of the plan's file by the steps nearest the aim that
// keep the peak under the ceiling, and says so in its text ("--> Lossless
// gain: +2 steps (+3.01 dB) ...", shown through the processor's update
// callback as it comes): the steps, the gain they give and what is left
// over of the wanted one, with the file's figures after it in
// `output_loudness`. A file whose peaks stand over the ceiling is lowered
// until it holds it. A silent file and a file already within half a step
// are left alone, saying why in `tags_skipped`; a failed analysis is
// returned as it is, and a change that fails fails the file with the
// reason, leaving it as it was. So does a file whose global gains cannot
// take the steps its album takes, or the steps that bring its peaks under
// the ceiling: it is named with its figures. A file whose stamp is no
// longer that of its measurement fails, left as it is. With `undo` the
// file's recorded changes are taken back instead ("it holds no change to
// take back" is no failure).
audio::ProcessResult run_file(audio::FFMpegProcessor& processor, GainPlan plan);

// A lossless change as the rows and the log say it: "+2 steps (+3.01 dB)"
// for an MP3's steps, "+3.52 dB" for an Opus file's gain.
std::string change_text(double gain_db, std::optional<int> steps);

// Why a lossless gain batch leaves each of `inputs` alone before measuring
// anything ("" for a file it changes): only MP3 and Opus files take a
// lossless gain.
std::vector<std::string> reasons_to_leave_alone(const std::vector<std::string>& inputs);

}  // namespace sonavel::lossless
