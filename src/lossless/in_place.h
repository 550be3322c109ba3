// A file's gain changed in place without decoding it, with the record that
// takes it back; only in a build with TagLib, which writes the record. An
// MP3's record is the APE item MP3GAIN_UNDO ("-002,-002,N": the steps that
// undo the change, for the left and right channel, and N for no gain
// clamped), as the common MP3 gain tool writes and reads it, so that either
// program undoes what the other did.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/files.h"

namespace sonavel::lossless {

inline constexpr const char* MP3GAIN_UNDO = "MP3GAIN_UNDO";
// An Opus file's record: the output gain its header held before the first
// change, in 1/256 dB, as a comment.
inline constexpr const char* OPUS_GAIN_UNDO = "SONAVEL_ORIGINAL_OUTPUT_GAIN";

// Why a file another program changed since it was measured or read was
// left as it is.
inline constexpr const char* CHANGED_MEANWHILE =
    "another program changed it meanwhile; it is left as that program left it";

struct LosslessGainDone {
    int steps = 0;       // MP3: the steps applied (each 2^(1/4), about 1.5 dB); Opus: 1/256 dB
    int undo_steps = 0;  // MP3: what the record now says undoes every change so far
    double gain_db = 0;  // the change of loudness
};

// Moves the output gain of the Ogg Opus file at `path` by `gain_q78`
// (1/256 dB), recording the gain it held before the first change, and its
// R128 gains down by as much, so that they stay true; the same safe write,
// read back (the header's new gain, the record, every page of sound as it
// was). A gain that leaves the header's 16 bits is refused, and so is a
// file whose stamp is no longer `as_measured`.
std::variant<LosslessGainDone, std::string> apply_opus_gain(
    const std::string& path, int gain_q78, bool keep_time = false,
    const std::optional<platform::FileStamp>& as_measured = std::nullopt);

// The steps the file's gains can take (lowest, highest), or why its gain
// cannot be changed this way.
std::variant<std::pair<int, int>, std::string> lossless_step_range(const std::string& path);

// Moves every global gain of the MP3 at `path` by `steps` and adds them to
// its undo record. The change is made in a copy beside the file, read back
// (each field moved by the steps, every frame and tag as it was) and only
// then put in the file's place, with the file's permissions (and with
// `keep_time` its modification time); a failure leaves the file as it was.
// A file that another program changes meanwhile is left as that program
// left it, and so is one whose stamp is no longer `as_measured` (the stamp
// it had when it was measured). Returns what was done, or why nothing was.
std::variant<LosslessGainDone, std::string> apply_lossless_gain(
    const std::string& path, int steps, bool keep_time = false,
    const std::optional<platform::FileStamp>& as_measured = std::nullopt);

// For tests, which stand in for another program there: `hook` runs with
// the path of a file changed in place once its changed copy has been read
// back, just before the copy would take its place. None by default; set
// only while no change runs.
void set_before_replacing(std::function<void(const std::string& path)> hook);

// Takes back every change the undo record holds, then the record itself
// (and the APE tag, if it held nothing else), in the same safe way; a file
// without a record is left alone, and so is one whose record changes the
// two channels differently. An Opus file gets its recorded output gain
// back, and its R128 gains with it.
std::variant<LosslessGainDone, std::string> undo_lossless_gain(const std::string& path,
                                                               bool keep_time = false);

}  // namespace sonavel::lossless
