// A look-ahead limiter that holds the true peak of a signal under a ceiling:
// the peaks between samples found with the meter's own interpolator, one
// gain for all channels, applied at the signal's own rate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavel::samples {

struct LimiterSettings {
    // The true peak (between samples, four points a sample at least) the
    // output must not pass.
    double ceiling_dbtp = -1.0;
    // How long before a peak the gain starts to go down.
    double lookahead_ms = 5.0;
    // The time constant of the gain's return once a peak has passed.
    double release_ms = 60.0;
    // Moving averages the attack is smoothed by, one after another.
    int attack_stages = 3;
    double hold_ms = 0.0;
    int release_shape = 0;
};

class TruePeakLimiter {
  public:
    TruePeakLimiter(int sample_rate, int channels, LimiterSettings settings);

    // Takes interleaved frames and appends to `out` the limited frames it
    // can give so far. The look-ahead delays the signal inside; the caller
    // sees none of it: after finish() as many frames have come out as went
    // in, each in its own place.
    void process(std::span<const float> interleaved, std::vector<float>& out);
    // Appends the frames still held back.
    void finish(std::vector<float>& out);

    // The most gain reduction applied so far, in dB (>= 0).
    double deepest_reduction_db() const;

  private:
    void take(const float* interleaved, std::size_t frames, std::vector<float>& out);
    void detect();
    void shape(std::vector<float>& out);

    // A moving sum over a fixed number of values.
    struct Box {
        std::vector<std::int64_t> ring;
        std::size_t at = 0;
        std::int64_t sum = 0;
    };
    // An entry of the queue that keeps the lowest required gain of the hold.
    struct Low {
        long long frame;
        std::int64_t gain;
    };

    std::size_t channels_;
    std::vector<float> taps_;
    float bound_;       // interpolator_bound(taps_)
    double threshold_;  // the level the peaks are held to
    long long spread_ = 0;  // the frames the averages reach back over
    long long delay_;
    long long hold_;
    double release_;  // the share of its way back the gain goes each frame

    // Each channel's samples from the interpolator's history on.
    std::vector<std::vector<float>> windows_;
    long long window_start_;  // the frame of windows_[c][0]
    long long detected_;      // the frames up to which peaks are known
    std::vector<float> peaks_;  // of the frames from shaped_ to detected_

    long long shaped_;  // the frames up to which the gain is known
    std::vector<Low> lows_;  // a ring of at least hold_ + 1 entries, a power of two
    std::size_t low_first_ = 0, low_count_ = 0;
    double released_;
    double first_pole_ = 16777216.0, slope_ = 0, linear_ = 0;
    int shape_ = 0;
    long long settled_;  // frames since the released gain was last under 1
    std::vector<Box> boxes_;
    std::int64_t divisor_ = 1;
    double inverse_divisor_;
    std::int64_t deepest_;

    // The frames not yet given out, interleaved, from frame given_ on.
    std::vector<float> held_;
    std::size_t held_first_ = 0;  // the sample of held_ that frame given_ starts at
    long long taken_ = 0;         // the caller's frames taken
    long long given_ = 0;         // frames given out
};

// Whole signal in memory: out = limiter(in * gain). The same result as
// streaming it in any block sizes.
struct LimitedFigures {
    double deepest_reduction_db;
};
LimitedFigures gain_and_limit(std::span<const float> in, std::vector<float>& out, int sample_rate,
                              int channels, double gain_db, const LimiterSettings& settings);

}  // namespace sonavel::samples
