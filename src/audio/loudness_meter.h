// The BS.1770 meter every measurement of Sonavel goes through: ffmpeg's
// ebur128 filter for integrated loudness and loudness range, and the sample
// peak of the signal resampled to 192 kHz for the true peak.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

namespace sonavel::audio {

struct LoudnessReading {
    // -inf when no 400 ms block rose above the meter's absolute gate: the
    // signal is silent or shorter than one block.
    double integrated_lufs = -INFINITY;
    double true_peak_dbtp = -INFINITY;
    double range_lu = 0.0;
    // The relative gate of the integrated loudness, to a tenth (ebur128's
    // summary); -inf with an unmeasurable loudness.
    double threshold_lufs = -INFINITY;

    bool measurable() const { return std::isfinite(integrated_lufs); }
    bool operator==(const LoudnessReading&) const = default;
};

// The end of a filter chain that meters whatever reaches it. ebur128 prints
// its summary with one decimal only, so its figures are read from its frame
// metadata (three decimals) on standard output instead; that metadata is
// only refreshed every 100 ms and misses a peak in the last partial step, so
// the true peak comes from astats' summary on the error stream, which sees
// every sample.
std::string meter_filter();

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
};

// A figure with a fixed number of decimals, "-inf" for a missing one.
std::string format_fixed(double value, int decimals);

// "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n"
std::string measured_line(const LoudnessReading& reading);
// "--> Result: -16.02 LUFS, -1.61 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
std::string result_line(const LoudnessReading& reading, double lufs, double tp);

}  // namespace sonavel::audio
