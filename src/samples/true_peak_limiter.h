// A look-ahead limiter that holds the true peak of a signal under a ceiling:
// the peaks between samples found with the meter's own interpolator, one
// gain for all channels, applied at the signal's own rate.
#pragma once

#include <memory>
#include <span>
#include <vector>

namespace sonavel::samples {

// The defaults are those of docs/benchmarks.md's limiter figures, where
// they came out cleaner than FFmpeg's chain on every one: a longer release
// takes more off the music around each peak, a shorter one leaves more
// sidebands beside a tone under a kick, and a shorter look-ahead distorts a
// low tone and splatters.
struct LimiterSettings {
    // The true peak (between samples, four points a sample at least) the
    // output must not pass.
    double ceiling_dbtp = -1.0;
    // How long before a peak the gain starts to go down.
    double lookahead_ms = 5.0;
    // How long the gain takes to come back from a peak, in a straight line.
    double release_ms = 15.0;
    // Moving averages the attack is smoothed by, one after another: 1 is a
    // straight ramp, 2 an S curve (beside a tone under a kick, the splatter
    // of the gain's corners 15 dB under a ramp's, 12 dB under three's).
    int attack_averages = 2;
};

class TruePeakLimiter {
  public:
    TruePeakLimiter(int sample_rate, int channels, LimiterSettings settings);
    ~TruePeakLimiter();
    TruePeakLimiter(TruePeakLimiter&&) noexcept;
    TruePeakLimiter& operator=(TruePeakLimiter&&) noexcept;

    // Takes interleaved frames (whole ones: a part of a frame at the end of
    // a call is left out) and appends to `out` the limited frames it can
    // give so far. The look-ahead delays the signal inside; the caller sees
    // none of it: after finish() as many frames have come out as went in,
    // each in its own place. The same frames give the same output however
    // they are cut into calls.
    void process(std::span<const float> interleaved, std::vector<float>& out);
    // Appends the frames still held back; the limiter takes no more after.
    void finish(std::vector<float>& out);

    // The most gain reduction applied so far, in dB (>= 0).
    double deepest_reduction_db() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whole signal in memory: out = limiter(in * gain). The same result as
// streaming it in any block sizes.
struct LimitedFigures {
    double deepest_reduction_db;
};
LimitedFigures gain_and_limit(std::span<const float> in, std::vector<float>& out, int sample_rate,
                              int channels, double gain_db, const LimiterSettings& settings);

}  // namespace sonavel::samples
