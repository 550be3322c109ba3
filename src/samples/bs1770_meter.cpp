#include "samples/bs1770_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "samples/true_peak.h"

namespace sonavel::samples {

namespace {

// The true peak is looked for at the interpolator's points (true_peak.h),
// each from the INTERPOLATOR_TAPS samples up to it.
constexpr std::size_t TRUE_PEAK_BLOCK = 4096;  // samples a channel is interpolated in at most
// Samples looked at together for whether they can raise the true peak.
constexpr std::size_t TRUE_PEAK_STRETCH = 256;

constexpr double BLOCK_GATE_LUFS = -70.0;         // the absolute gate
constexpr double RELATIVE_GATE_LU = -10.0;        // integrated loudness (BS.1770-4)
constexpr double RANGE_RELATIVE_GATE_LU = -20.0;  // loudness range (EBU Tech 3342)
constexpr int MOMENTARY_STEPS = 4;                // 400 ms
constexpr int SHORT_TERM_STEPS = 30;              // 3 s

double loudness_of(double mean_square) {
    return mean_square > 0 ? -0.691 + 10.0 * std::log10(mean_square) : -INFINITY;
}
double decibels_of(double power) { return power > 0 ? 10.0 * std::log10(power) : -INFINITY; }

}  // namespace

std::vector<double> channel_weights(int channels) {
    // FFmpeg's orders: 5.0 and 5.1 are FL FR FC (LFE) BL BR or SL SR; 7.1
    // adds SL SR after the back pair; 6.1 a back centre.
    constexpr double SURROUND = 1.41;
    switch (channels) {
        case 5:
            return {1, 1, 1, SURROUND, SURROUND};
        case 6:
            return {1, 1, 1, 0, SURROUND, SURROUND};
        case 7:
            return {1, 1, 1, 0, SURROUND, SURROUND, SURROUND};
        case 8:
            return {1, 1, 1, 0, SURROUND, SURROUND, SURROUND, SURROUND};
        default:
            return std::vector<double>(static_cast<std::size_t>(std::max(channels, 0)), 1.0);
    }
}

Bs1770Meter::Bs1770Meter(int sample_rate, int channels, std::vector<double> weights, bool true_peak)
    : rate_(sample_rate),
      channels_(channels),
      with_true_peak_(true_peak),
      weights_(weights.empty() ? channel_weights(channels) : std::move(weights)),
      state_(static_cast<std::size_t>(channels)) {
    // The K-weighting's two sections for this rate, from the analogue
    // prototypes whose bilinear transform at 48 kHz gives BS.1770-4's
    // tabulated coefficients (its Tables 1 and 2).
    const double pi = std::numbers::pi;
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / rate_);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                  (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / rate_);
        const double a0 = 1.0 + k / q + k * k;
        high_pass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    taps_ = interpolator(oversampling_of(rate_));
    interpolator_gain_ = interpolator_bound(taps_);
    // The interpolator's window starts on silence.
    for (auto& channel : state_) channel.samples.assign(INTERPOLATOR_TAPS - 1, 0.0);
    step_end_ = rate_ / 10;
}

void Bs1770Meter::add(const float* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(channels_);
    while (frames > 0) {
        // A part within one 100 ms step, taken channel by channel.
        const auto part = static_cast<std::size_t>(
            std::min<long long>(static_cast<long long>(frames), step_end_ - frames_));
        for (std::size_t c = 0; c < channels; ++c) {
            ChannelState& s = state_[c];
            const std::size_t old = s.samples.size();
            s.samples.resize(old + part);
            float* const samples = s.samples.data() + old;
            for (std::size_t n = 0; n < part; ++n) samples[n] = interleaved[n * channels + c];
            // Each channel's sums run sample by sample through a step, so
            // that the figures do not depend on how the reads cut the signal.
            double squares = s.squares;
            float peak = 0;
            for (std::size_t n = 0; n < part; ++n) {
                squares += static_cast<double>(samples[n]) * samples[n];
                peak = std::max(peak, std::abs(samples[n]));
            }
            s.squares = squares;
            sample_peak_ = std::max(sample_peak_, static_cast<double>(peak));
        }
        // K-weighting two channels at a time.
        for (std::size_t c = 0; c < channels; c += 2)
            k_weight(&state_[c], c + 1 < channels ? &state_[c + 1] : nullptr, part);
        // True peak: later, over many samples at once.
        for (auto& channel : state_) {
            if (!with_true_peak_)
                channel.samples.clear();
            else if (channel.samples.size() >= INTERPOLATOR_TAPS - 1 + TRUE_PEAK_BLOCK)
                find_true_peak(channel);
        }
        interleaved += part * channels;
        frames -= part;
        frames_ += static_cast<long long>(part);
        step_frames_ += static_cast<long long>(part);
        if (frames_ == step_end_) end_step();
    }
    if (with_true_peak_)
        for (auto& channel : state_) find_true_peak(channel);
}

void Bs1770Meter::k_weight(ChannelState* first, ChannelState* second, std::size_t count) const {
    // The shelf, then the high-pass, direct form I, the two channels in the
    // two lanes of a vector with the state in registers. Each sample waits
    // on the one before, so the loop's time is that chain's, which the
    // channels share; the lone channel of an odd count runs beside silence.
    using Pair = double __attribute__((vector_size(16)));
    const Biquad f = shelf_, h = high_pass_;
    const auto pair = [&](double ChannelState::*field) {
        return Pair{first->*field, second ? second->*field : 0.0};
    };
    Pair x1 = pair(&ChannelState::x1), x2 = pair(&ChannelState::x2);
    Pair y1 = pair(&ChannelState::y1), y2 = pair(&ChannelState::y2);
    Pair z1 = pair(&ChannelState::z1), z2 = pair(&ChannelState::z2);
    Pair w1 = pair(&ChannelState::w1), w2 = pair(&ChannelState::w2);
    Pair sum = pair(&ChannelState::energy);
    const float* a = first->samples.data() + first->samples.size() - count;
    const float* b = second ? second->samples.data() + second->samples.size() - count : nullptr;
    for (std::size_t n = 0; n < count; ++n) {
        const Pair x{a[n], b ? b[n] : 0.0f};
        // The output just before comes in last, so that the chain from one
        // sample to the next is one product and one sum.
        const Pair y = (f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a2 * y2) - f.a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const Pair w = (y - 2.0 * z1 + z2 - h.a2 * w2) - h.a1 * w1;
        z2 = z1;
        z1 = y;
        w2 = w1;
        w1 = w;
        sum += w * w;
    }
    const auto keep = [&](ChannelState* state, int lane) {
        state->x1 = x1[lane], state->x2 = x2[lane], state->y1 = y1[lane], state->y2 = y2[lane];
        state->z1 = z1[lane], state->z2 = z2[lane], state->w1 = w1[lane], state->w2 = w2[lane];
        state->energy = sum[lane];
    };
    keep(first, 0);
    if (second) keep(second, 1);
}

void Bs1770Meter::find_true_peak(ChannelState& s) {
    // samples: the window's last INTERPOLATOR_TAPS - 1 samples, then the
    // new ones. Each point is summed tap by tap over all new samples, so
    // that the inner loop runs along the signal and vectorises without
    // reordering a sum.
    const std::size_t fresh = s.samples.size() - (INTERPOLATOR_TAPS - 1);
    if (fresh == 0 || taps_.empty()) return;
    // A point between samples is at most the interpolator's gain times the
    // highest sample of its window, so a stretch whose samples stay under
    // the peak found so far by more than that gain cannot raise it and is
    // not interpolated: the figure is the same to the bit, and quiet
    // passages cost a pass over their samples. The sample peak counts,
    // since the true peak is never read below it.
    for (std::size_t first = 0; first < fresh; first += TRUE_PEAK_STRETCH) {
        const std::size_t count = std::min(TRUE_PEAK_STRETCH, fresh - first);
        const float* const window = s.samples.data() + first;
        float highest = 0;
        for (std::size_t n = 0; n < count + INTERPOLATOR_TAPS - 1; ++n)
            highest = std::max(highest, std::abs(window[n]));
        if (highest * interpolator_gain_ <= std::max(true_peak_, sample_peak_)) continue;
        true_peak_ =
            std::max(true_peak_, static_cast<double>(interpolated_peak(taps_, window, count)));
    }
    s.samples.erase(s.samples.begin(),
                    s.samples.end() - static_cast<std::ptrdiff_t>(INTERPOLATOR_TAPS - 1));
}

double Bs1770Meter::step_squares() const {
    double sum = 0;
    for (const auto& channel : state_) sum += channel.squares;
    return sum;
}

void Bs1770Meter::end_step() {
    double energy = 0;
    for (std::size_t c = 0; c < state_.size(); ++c) energy += weights_[c] * state_[c].energy;
    energy_.push_back(energy);
    step_sizes_.push_back(step_frames_);
    const double squares = step_squares();
    plain_.push_back(step_frames_ > 0 ? squares / static_cast<double>(step_frames_ * channels_)
                                      : 0.0);
    // A step wholly of digital silence; one sample of sound makes it sound.
    silent_.push_back(step_frames_ > 0 && squares == 0.0);
    for (auto& channel : state_) channel.energy = channel.squares = 0;
    step_frames_ = 0;
    ++steps_;
    step_end_ = (steps_ + 1) * rate_ / 10;
}

LoudnessReading Bs1770Meter::reading() const {
    LoudnessReading reading;
    const std::size_t steps = energy_.size();
    const double step_frames = static_cast<double>(rate_) / 10.0;
    // The loudness of the window of `length` steps that ends with step `last`;
    // a window not yet full counts its missing part as silence.
    const auto window = [&](std::size_t last, int length, bool full_only) -> double {
        const std::size_t first = last + 1 >= static_cast<std::size_t>(length)
                                      ? last + 1 - static_cast<std::size_t>(length)
                                      : 0;
        if (full_only && last + 1 < static_cast<std::size_t>(length)) return NAN;
        double energy = 0;
        for (std::size_t i = first; i <= last; ++i) energy += energy_[i];
        return energy / (step_frames * length);
    };
    std::vector<double> block_powers;
    std::vector<double> short_term_powers;
    for (std::size_t i = 0; i < steps; ++i) {
        const double momentary = window(i, MOMENTARY_STEPS, false);
        const double short_term = window(i, SHORT_TERM_STEPS, false);
        reading.momentary_lufs.push_back(static_cast<float>(loudness_of(momentary)));
        reading.short_term_lufs.push_back(static_cast<float>(loudness_of(short_term)));
        reading.levels.max_momentary_lufs =
            std::max(reading.levels.max_momentary_lufs, loudness_of(momentary));
        reading.levels.max_short_term_lufs =
            std::max(reading.levels.max_short_term_lufs, loudness_of(short_term));
        if (i + 1 >= MOMENTARY_STEPS && loudness_of(momentary) > BLOCK_GATE_LUFS) {
            block_powers.push_back(momentary);
            reading.block_lufs.push_back(static_cast<float>(loudness_of(momentary)));
        }
        if (i + 1 >= SHORT_TERM_STEPS && loudness_of(short_term) > BLOCK_GATE_LUFS)
            short_term_powers.push_back(short_term);
    }
    // Integrated loudness: the blocks over the absolute gate, then those
    // within 10 LU of their mean.
    if (!block_powers.empty()) {
        double sum = 0;
        for (const double power : block_powers) sum += power;
        const double gate =
            loudness_of(sum / static_cast<double>(block_powers.size())) + RELATIVE_GATE_LU;
        double gated = 0;
        std::size_t count = 0;
        for (const double power : block_powers)
            if (loudness_of(power) > gate) {
                gated += power;
                ++count;
            }
        reading.integrated_lufs = loudness_of(gated / static_cast<double>(count));
        reading.threshold_lufs = std::round(gate * 10.0) / 10.0;
    }
    // Loudness range: the short-term values over both gates, from their
    // 10th to their 95th percentile, each the value at its nearest rank
    // (the round(p N)th from the quietest), as FFmpeg's ebur128 reads them.
    if (!short_term_powers.empty()) {
        double sum = 0;
        for (const double power : short_term_powers) sum += power;
        const double gate = loudness_of(sum / static_cast<double>(short_term_powers.size())) +
                            RANGE_RELATIVE_GATE_LU;
        std::vector<double> gated;
        for (const double power : short_term_powers)
            if (loudness_of(power) > gate) gated.push_back(loudness_of(power));
        std::sort(gated.begin(), gated.end());
        if (!gated.empty()) {
            const auto at = [&](double share) {
                const auto rank =
                    static_cast<std::size_t>(share * static_cast<double>(gated.size()) + 0.5);
                return gated[std::clamp<std::size_t>(rank, 1, gated.size()) - 1];
            };
            reading.range_lu = at(0.95) - at(0.10);
        }
    }
    reading.true_peak_dbtp = 20.0 * std::log10(std::max(true_peak_, sample_peak_));
    reading.levels.sample_peak_dbfs = 20.0 * std::log10(sample_peak_);
    double square_sum = 0;
    long long counted = 0;
    for (std::size_t i = 0; i < steps; ++i) {
        square_sum += plain_[i] * static_cast<double>(step_sizes_[i] * channels_);
        counted += step_sizes_[i] * channels_;
    }
    square_sum += step_squares();
    counted += step_frames_ * channels_;
    if (counted > 0)
        reading.levels.rms_dbfs = decibels_of(square_sum / static_cast<double>(counted));
    // The noise floor: the quietest half second of whole steps that hold no
    // digital silence.
    const auto floor_steps =
        static_cast<std::size_t>(std::lround(NOISE_FLOOR_WINDOW_SECONDS * 10.0));
    double quietest = INFINITY;
    for (std::size_t first = 0; first + floor_steps <= steps; ++first) {
        double sum = 0;
        bool sound_only = true;
        for (std::size_t i = first; i < first + floor_steps && sound_only; ++i) {
            sound_only = !silent_[i];
            sum += plain_[i];
        }
        if (sound_only)
            quietest = std::min(quietest, decibels_of(sum / static_cast<double>(floor_steps)));
    }
    if (std::isfinite(quietest)) reading.levels.noise_floor_dbfs = quietest;
    reading.duration_seconds = static_cast<double>(frames_) / rate_;
    return reading;
}

}  // namespace sonavel::samples
