#include "audio/sample_path.h"

#include <algorithm>
#include <cmath>

#include "samples/gain.h"
#include "samples/wav_stream.h"

namespace sonavel::audio {

std::optional<Trial> land(double start_gain, double landing, double most_gain, int trials,
                          const TrialRun& run) {
    std::optional<Trial> best, last;
    const auto closer = [&](const Trial& trial) {
        return !best || std::abs(trial.level - landing) < std::abs(best->level - landing);
    };
    double gain = std::min(start_gain, most_gain);
    for (int n = 0; n < trials; ++n) {
        const std::optional<Trial> trial = run(gain);
        if (!trial) return std::nullopt;
        if (closer(*trial)) best = trial;
        const double miss = trial->level - landing;
        if (std::abs(miss) <= LANDING_TOLERANCE_LU) break;
        // Short of the landing at the most gain allowed: nothing higher may
        // be tried.
        if (miss < 0 && trial->gain_db >= most_gain) break;
        // The first step takes the level as rising with the gain one for
        // one (as it does where the limiter has little to do); later ones
        // take the slope between the last two tries.
        double slope = 1;
        if (last && std::abs(trial->gain_db - last->gain_db) > 1e-6) {
            slope = (trial->level - last->level) / (trial->gain_db - last->gain_db);
            // A limiter past its depth of use barely lifts the level; a
            // slope near 0 would send the gain far beyond what it may take.
            slope = std::clamp(slope, 0.05, 1.0);
        }
        last = trial;
        const double next = std::min(trial->gain_db - miss / slope, most_gain);
        if (std::abs(next - trial->gain_db) < 1e-4) break;
        gain = next;
    }
    return best;
}

samples::LimiterSettings limiter_settings(double limit_dbtp) {
    samples::LimiterSettings settings;
    settings.ceiling_dbtp = limit_dbtp;
    return settings;
}

double shape_in_memory(std::span<const float> in, const SignalFormat& format, double gain_db,
                       std::optional<double> limit_dbtp, std::vector<float>& out) {
    if (limit_dbtp)
        return samples::gain_and_limit(in, out, format.rate, format.channels, gain_db,
                                       limiter_settings(*limit_dbtp))
            .deepest_reduction_db;
    out.assign(in.begin(), in.end());
    samples::apply_gain(out, gain_db);
    return 0;
}

StreamShaper::StreamShaper(const SignalFormat& format, double gain_db,
                           std::optional<double> limit_dbtp)
    : factor_(std::pow(10.0, gain_db / 20.0)) {
    if (limit_dbtp) limiter_.emplace(format.rate, format.channels, limiter_settings(*limit_dbtp));
}

void StreamShaper::take(std::span<const float> in, std::vector<float>& out) {
    if (!limiter_) {
        const std::size_t start = out.size();
        out.insert(out.end(), in.begin(), in.end());
        for (std::size_t i = start; i < out.size(); ++i)
            out[i] = static_cast<float>(out[i] * factor_);
        return;
    }
    gained_.assign(in.begin(), in.end());
    for (float& sample : gained_) sample = static_cast<float>(sample * factor_);
    limiter_->process(gained_, out);
}

void StreamShaper::finish(std::vector<float>& out) {
    if (limiter_) limiter_->finish(out);
}

double StreamShaper::deepest_db() const { return limiter_ ? limiter_->deepest_reduction_db() : 0; }

EncoderFeed::EncoderFeed(const SignalFormat& format, const EncoderInput& handed)
    : format_(format),
      handed_(handed),
      dither_(handed.bits > 0 ? handed.bits : 16, handed.seed),
      meter_(format.rate, format.channels, mask_weights(format.mask, format.channels)) {}

std::string EncoderFeed::header(std::optional<std::size_t> frames) const {
    const auto kind = handed_.bits == 16   ? samples::SampleKind::s16
                      : handed_.bits == 24 ? samples::SampleKind::s24
                                            : samples::SampleKind::f32;
    std::optional<std::uint64_t> written;
    if (frames) written = *frames - std::min(*frames, handed_.skipped_frames);
    return samples::wav_stream_header(format_.rate, format_.channels, kind, format_.mask, written);
}

void EncoderFeed::take(std::span<const float> samples, std::string& bytes) {
    const std::size_t skip =
        std::min(samples.size(),
                 handed_.skipped_frames * static_cast<std::size_t>(format_.channels) - skipped_);
    skipped_ += skip;
    samples = samples.subspan(skip);
    if (samples.empty()) return;
    const std::size_t frames = samples.size() / static_cast<std::size_t>(format_.channels);
    if (handed_.bits == 0) {
        samples::append_samples(bytes, samples);
        meter_.add(samples.data(), frames);
        return;
    }
    integers_.resize(samples.size());
    if (handed_.dither) {
        dither_.quantize(samples, integers_);
    } else {
        // The input's own samples, unchanged: each is an integer of `bits`
        // already, and rounding gives it back as it was.
        const double scale = std::ldexp(1.0, handed_.bits - 1);
        const double highest = scale - 1;
        for (std::size_t i = 0; i < samples.size(); ++i)
            integers_[i] = static_cast<std::int32_t>(
                std::clamp(std::nearbyint(samples[i] * scale), -scale, highest));
    }
    samples::append_samples(bytes, integers_, handed_.bits);
    // The meter hears the integers as a decoder of the file will give them.
    const float step = static_cast<float>(std::ldexp(1.0, 1 - handed_.bits));
    written_.resize(integers_.size());
    for (std::size_t i = 0; i < integers_.size(); ++i)
        written_[i] = static_cast<float>(integers_[i]) * step;
    meter_.add(written_.data(), frames);
}

}  // namespace sonavel::audio
