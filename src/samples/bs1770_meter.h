// A loudness meter of Sonavel's own (ITU-R BS.1770-4, EBU R 128, EBU Tech
// 3341 and 3342): every figure of a reading from one pass over the decoded
// samples, without resampling the signal for its true peak.
#pragma once

#include <cstddef>
#include <vector>

#include "samples/loudness_reading.h"

namespace sonavel::samples {

// The weight of each channel in the loudness sum (BS.1770-4, Table 3) for
// the usual layouts of `channels` channels, in FFmpeg's order: 1 for the
// front channels, 1.41 (+1.5 dB) for the surrounds, 0 for the LFE.
std::vector<double> channel_weights(int channels);

class Bs1770Meter {
  public:
    // `weights`: one a channel; empty for channel_weights(channels).
    // Without `true_peak`, the reading's true peak is the sample peak: a try of a
    // limiter's gain needs the loudness alone, and the interpolation is
    // most of the meter's cost on a limited signal, whose peaks all stand
    // at the ceiling.
    Bs1770Meter(int sample_rate, int channels, std::vector<double> weights = {},
                bool true_peak = true);

    // Frames of interleaved samples, full scale at 1.0.
    void add(const float* interleaved, std::size_t frames);

    // The figures of everything added so far: integrated loudness (gated),
    // loudness range, true and sample peak, RMS, noise floor, the highest
    // momentary and short-term loudness, and the momentary and short-term
    // curves and gating blocks of every 100 ms step.
    LoudnessReading reading() const;

  private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    struct ChannelState {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the shelf
        double z1 = 0, z2 = 0, w1 = 0, w2 = 0;  // the high-pass
        // Of the current step: the K-weighted and the plain sum of squares.
        double energy = 0, squares = 0;
        // The interpolator's window: the last samples it has seen, then
        // those not yet interpolated (none once add() returns).
        std::vector<float> samples;
    };

    void end_step();
    void find_true_peak(ChannelState& channel);
    // Filters the last `count` samples of one or two channels on from their
    // state, adding the squares that come out to each one's energy.
    void k_weight(ChannelState* first, ChannelState* second, std::size_t count) const;
    double step_squares() const;  // of the current step, all channels

    int rate_;
    int channels_;
    bool with_true_peak_;
    std::vector<double> weights_;
    Biquad shelf_{}, high_pass_{};
    std::vector<ChannelState> state_;
    std::vector<float> taps_;       // the interpolator's points' filters, one after another
    double interpolator_gain_ = 0;  // the most any point can make of a window's highest sample

    long long frames_ = 0;
    long long step_end_ = 0;  // the frame at which the current 100 ms step ends
    long long steps_ = 0;
    long long step_frames_ = 0;
    double true_peak_ = 0, sample_peak_ = 0;

    // Of each finished step: its weighted mean-square sum, its frames, its
    // plain mean square (all channels), whether it held digital silence.
    std::vector<double> energy_;
    std::vector<long long> step_sizes_;
    std::vector<double> plain_;
    std::vector<bool> silent_;

  public:
    // Each finished step's weighted sum of K-weighted squares, all channels:
    // what the blocks of reading() are made of, for a reader that needs a
    // block's loudness while the signal still arrives.
    const std::vector<double>& step_energies() const { return energy_; }
};

}  // namespace sonavel::samples
