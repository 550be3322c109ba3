// Gain applied to an MP3 without decoding it: every Layer III granule's
// global gain field moved by whole steps, each step 2^(1/4) in amplitude
// (about 1.5 dB). Nothing else in the file changes but the CRC of each
// frame that carries one. The file is read as untrusted input: whatever is
// not understood is refused, and nothing is changed then.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonavel::lossless {

// One step of a global gain, in dB: 20 log10(2^(1/4)).
inline constexpr double MP3_STEP_DB = 1.5051499783199060;

// Where a file's global gains lie, and what they hold.
struct Mp3Frames {
    std::size_t audio_start = 0;  // the first frame's byte, after any ID3v2 tag
    std::size_t audio_end = 0;    // the byte after the last frame
    std::size_t frames = 0;       // a VBR header's frame (Xing, Info) counted
    // The bit offset from the file's start of the global gain field of
    // every granule and channel that holds sound.
    std::vector<std::size_t> gain_bits;
    // Those of the granules that hold none, which stay as they are.
    std::vector<std::size_t> silent_gain_bits;
    // The byte offset of every frame whose header says a CRC follows it.
    std::vector<std::size_t> crc_frames;
    int min_gain = 255, max_gain = 0;  // the fields' lowest and highest value
    int sample_rate = 0;
    int channels = 0;  // the first frame's: 1 or 2
};

// The frames of `file`, a whole MP3 file's bytes, or why they cannot be
// changed: not Layer III, free format, a frame that does not follow its
// predecessor (a damaged or foreign stretch), no frame at all.
std::variant<Mp3Frames, std::string> read_mp3_frames(std::string_view file);

// The steps that keep every global gain in its 0..255 range: from
// -min_gain to 255 - max_gain.
int lowest_steps(const Mp3Frames& frames);
int highest_steps(const Mp3Frames& frames);

// The steps nearest `wanted_db` that keep a true peak of `peak_dbtp` at or
// under `ceiling_dbtp` once moved: a peak over the ceiling takes the fewest
// steps down that bring it under, whatever the loudness wants. Whether the
// file's gains can take them is the caller's to judge.
int choose_steps(double wanted_db, double peak_dbtp, double ceiling_dbtp);

// The steps that bring a true peak of `peak_dbtp` at or under `ceiling_dbtp`
// with the most gain left: negative for a peak over the ceiling.
int steps_under_ceiling(double peak_dbtp, double ceiling_dbtp);

// Moves every global gain of `file` by `steps` and writes each protected
// frame's CRC again. `frames` is what read_mp3_frames read of these bytes,
// and `steps` lies between lowest_steps and highest_steps.
void apply_mp3_steps(std::string& file, const Mp3Frames& frames, int steps);

}  // namespace sonavel::lossless
