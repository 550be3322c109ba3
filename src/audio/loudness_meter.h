// The BS.1770 meter every measurement of Sonavel goes through: ffmpeg's
// ebur128 filter for integrated loudness and loudness range, and for the
// true peak the peak of the signal resampled to 192 kHz.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samples/loudness_reading.h"

namespace sonavel::audio {

using samples::LoudnessReading;
using samples::NOISE_FLOOR_WINDOW_SECONDS;

// The end of a filter chain that meters whatever reaches it. ebur128 prints
// its summary with one decimal only, so its figures are read from its frame
// metadata (three decimals) on standard output instead. The true peak comes
// from a second ebur128 on a branch of its own: the signal raised by
// TRUE_PEAK_SCALE, so that three decimals of its linear peak are precise
// even for a quiet file (its loudness figures there are meaningless), and
// padded with silence, since the metadata is only refreshed every 100 ms
// and would miss a peak in the last partial step. ffmpeg's progress line
// tells how long the decoded signal lasted (a truncated file shows there,
// whatever its header claims).
std::string meter_filter();

// The time the last progress line of ffmpeg in `text` ("size=...
// time=00:01:02.50 bitrate=...") has reached; nothing without one, or where
// it says "N/A".
std::optional<double> progress_time(std::string_view text);

// The factor the true-peak branch raises the signal by: a power of two,
// exact in floating point.
inline constexpr double TRUE_PEAK_SCALE = 1024.0;

// Collects what one run of the meter printed.
class MeterOutput {
  public:
    // One line of standard output.
    void take_stdout_line(std::string_view line);
    // The reading, given the whole error stream of the run.
    LoudnessReading reading(std::string_view error_stream) const;

  private:
    std::string integrated_;
    std::string range_;
    std::string true_peak_;
    std::vector<float> short_term_;
    std::vector<float> momentary_;
    std::vector<float> blocks_;
    // Each 100 ms frame of the loudness branch: its RMS level and samples
    // (the last frame may be shorter), and the highest sample peak.
    std::vector<float> frame_rms_;
    std::vector<double> frame_samples_;
    double sample_peak_ = -INFINITY;
};

// The BS.1770 integrated loudness of the blocks of several readings taken
// together, as if their files played back to back: the relative gate lies
// 10 LU under the mean of all their blocks, not of each file's. -inf when
// no block passed the absolute gate.
double pooled_loudness(const std::vector<const LoudnessReading*>& readings);

// The time between two values of LoudnessReading::short_term_lufs.
inline constexpr double SHORT_TERM_STEP_SECONDS = 0.1;

// The start of a meter run that only looks for where the sound begins.
std::string sound_start_filter();

// Reads that run's standard output: the momentary loudness of each 100 ms
// step. The first step whose 400 ms block passes the absolute gate tells
// where the sound starts; the rest of the file need not be read.
class SoundStartFinder {
  public:
    // False once the start is known.
    bool take_stdout_line(std::string_view line);
    // The start of the first block that passed the gate, a step early so
    // that nothing of the sound is cut; nothing while none has.
    std::optional<double> start_seconds() const { return start_; }

  private:
    double step_time_ = 0;
    std::optional<double> start_;
};

// A figure with a fixed number of decimals, "-inf" for a missing one.
std::string format_fixed(double value, int decimals);

// A figure as a command is written with it, and as the program keeps a
// reading's: to the thousandth, so that no float noise reaches a command.
double thousandths(double figure);

// "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n"
std::string measured_line(const LoudnessReading& reading);
// "--> Levels: max momentary -14.20 LUFS, max short-term -16.85 LUFS, sample
// peak -3.61 dBFS, RMS -21.40 dBFS, noise floor -71.30 dBFS\n"
std::string levels_line(const LoudnessReading& reading);
// "--> Result: -16.02 LUFS, -1.61 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
std::string result_line(const LoudnessReading& reading, double lufs, double tp);

}  // namespace sonavel::audio
