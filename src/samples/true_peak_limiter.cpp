#include "samples/true_peak_limiter.h"

#include <algorithm>
#include <cmath>

#include "samples/gain.h"
#include "samples/true_peak.h"

namespace sonavel::samples {

namespace {

// Gains are integers in steps of 2^-24, so that the moving sums of the
// attack are exact (a running float sum would drift over an hour and could
// end a hair over the gain a peak needs), and every gain is a float exactly.
constexpr std::int64_t ONE = std::int64_t{1} << 24;
constexpr float STEP = 1.0f / static_cast<float>(ONE);

constexpr std::size_t HISTORY = INTERPOLATOR_TAPS - 1;
// The points between frames j and j + 1 are interpolated from frames
// j - BEFORE to j + AFTER: the gain must not rise over those frames above
// what the points need.
constexpr long long BEFORE = 15;
constexpr long long AFTER = 16;
// The frames peaks are looked at together for whether they can pass the
// ceiling at all.
constexpr std::size_t STRETCH = 256;
// The most frames a call handles at once, so that its buffers stay small.
constexpr std::size_t PIECE = 8192;

}  // namespace

TruePeakLimiter::TruePeakLimiter(int sample_rate, int channels, LimiterSettings settings)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))),
      taps_(interpolator(std::max(4, oversampling_of(sample_rate)))),
      bound_(static_cast<float>(interpolator_bound(taps_))),
      threshold_(std::pow(10.0, settings.ceiling_dbtp / 20.0)),
      windows_(channels_, std::vector<float>(HISTORY, 0.0f)),
      window_start_(-static_cast<long long>(HISTORY)),
      released_(static_cast<double>(ONE)),
      deepest_(ONE) {
    const int stages = std::clamp(settings.attack_stages, 1, 4);
    const auto attack = std::max<long long>(
        stages, std::llround(settings.lookahead_ms * sample_rate / 1000.0));
    for (int s = 0; s < stages; ++s) {
        const long long length = attack * (s + 1) / stages - attack * s / stages + 1;
        spread_ += length - 1;
        Box box;
        box.ring.assign(static_cast<std::size_t>(length), ONE * divisor_);
        box.sum = ONE * divisor_ * length;
        divisor_ *= length;
        boxes_.push_back(std::move(box));
    }
    // The gain at a frame is the average of `spread` + 1 released values
    // before it; each of those is the lowest over the hold, so that the
    // gain stays at or under what a peak needs from BEFORE frames before it
    // to AFTER frames after it.
    delay_ = spread_ + BEFORE + 1;
    hold_ = delay_ + AFTER + 1 + std::llround(settings.hold_ms * sample_rate / 1000.0);
    std::size_t capacity = 1;
    while (capacity < static_cast<std::size_t>(hold_) + 1) capacity *= 2;
    lows_.resize(capacity);
    inverse_divisor_ = 1.0 / static_cast<double>(divisor_);
    settled_ = spread_ + 1;
    shape_ = settings.release_shape;
    linear_ = 1000.0 / (settings.release_ms * sample_rate);
    release_ = 1.0 - std::exp(-1000.0 / (std::max(settings.release_ms, 0.001) * sample_rate));
    // The first points that reach the signal lie before its first frame.
    detected_ = shaped_ = -AFTER;
}

void TruePeakLimiter::process(std::span<const float> interleaved, std::vector<float>& out) {
    const std::size_t frames = interleaved.size() / channels_;
    for (std::size_t done = 0; done < frames; done += PIECE) {
        const std::size_t piece = std::min(PIECE, frames - done);
        const float* const first = interleaved.data() + done * channels_;
        for (std::size_t c = 0; c < channels_; ++c) {
            auto& window = windows_[c];
            const std::size_t old = window.size();
            window.resize(old + piece);
            for (std::size_t n = 0; n < piece; ++n) window[old + n] = first[n * channels_ + c];
        }
        held_.insert(held_.end(), first, first + piece * channels_);
        taken_ += static_cast<long long>(piece);
        detect();
        shape(out);
    }
}

void TruePeakLimiter::finish(std::vector<float>& out) {
    // Silence after the end, so that the points after the last frame and
    // the gain of the last frames are known.
    const long long window_end = window_start_ + static_cast<long long>(windows_[0].size());
    const long long needed = taken_ + delay_ + AFTER - window_end;
    for (long long done = 0; done < needed; done += static_cast<long long>(PIECE)) {
        const auto piece = static_cast<std::size_t>(std::min<long long>(PIECE, needed - done));
        for (auto& window : windows_) window.resize(window.size() + piece, 0.0f);
        detect();
        shape(out);
    }
}

void TruePeakLimiter::detect() {
    // Frame j's peak: its samples' and the points between it and the next
    // frame, of every channel; known once frame j + AFTER has come.
    const long long window_end = window_start_ + static_cast<long long>(windows_[0].size());
    const long long count = window_end - AFTER - detected_;
    if (count <= 0) return;
    const std::size_t first = peaks_.size();
    peaks_.resize(first + static_cast<std::size_t>(count), 0.0f);
    float* const peaks = peaks_.data() + first;
    const auto offset = static_cast<std::size_t>(detected_ - BEFORE - window_start_);
    for (const auto& channel : windows_) {
        const float* const window = channel.data() + offset;
        for (std::size_t start = 0; start < static_cast<std::size_t>(count); start += STRETCH) {
            const std::size_t length = std::min(STRETCH, static_cast<std::size_t>(count) - start);
            float highest = 0;
            for (std::size_t n = start; n < start + length + HISTORY; ++n)
                highest = std::max(highest, std::abs(window[n]));
            for (std::size_t n = start; n < start + length; ++n)
                peaks[n] = std::max(peaks[n], std::abs(window[n + BEFORE]));
            // No point of a stretch whose samples all stay under the
            // ceiling by the interpolator's bound can pass it.
            if (highest * bound_ > threshold_)
                raise_to_interpolated_peaks(taps_, window + start, length, peaks + start);
        }
    }
    detected_ += count;
    // The history the next frame's points need.
    const long long keep_from = detected_ - BEFORE;
    if (keep_from - window_start_ >= static_cast<long long>(PIECE)) {
        for (auto& channel : windows_)
            channel.erase(channel.begin(), channel.begin() + (keep_from - window_start_));
        window_start_ = keep_from;
    }
}

void TruePeakLimiter::shape(std::vector<float>& out) {
    const std::size_t count = peaks_.size();
    const std::size_t mask = lows_.size() - 1;
    // The frames that come out of this call, written in place.
    const long long last = std::min(shaped_ + static_cast<long long>(count) - delay_, taken_);
    const std::size_t first_out = out.size();
    out.resize(first_out + static_cast<std::size_t>(std::max<long long>(last - given_, 0)) *
                               channels_);
    float* to = out.data() + first_out;
    for (std::size_t k = 0; k < count; ++k, ++shaped_) {
        const double peak = peaks_[k];
        // Where no frame of the hold and of the averages has needed a lower
        // gain, the gain is 1 until the next frame that does: the samples
        // pass as they are.
        if (peak <= threshold_ && settled_ > spread_) {
            std::size_t run = 1;
            while (k + run < count && peaks_[k + run] <= threshold_) ++run;
            const long long from = std::max(shaped_ - delay_, given_);
            const long long to_frame = std::min(shaped_ + static_cast<long long>(run) - delay_, taken_);
            if (to_frame > from) {
                const auto samples = static_cast<std::size_t>(to_frame - from) * channels_;
                std::copy_n(held_.data() + held_first_, samples, to);
                to += samples;
                held_first_ += samples;
                given_ = to_frame;
            }
            lows_[low_first_] = {shaped_ + static_cast<long long>(run) - 1, ONE};
            low_count_ = 1;
            k += run - 1;
            shaped_ += static_cast<long long>(run) - 1;
            continue;
        }
        const std::int64_t needed =
            peak <= threshold_
                ? ONE
                : static_cast<std::int64_t>(threshold_ / peak * static_cast<double>(ONE));
        // The lowest need over the hold, by a queue of rising needs.
        while (low_count_ > 0 && lows_[(low_first_ + low_count_ - 1) & mask].gain >= needed)
            --low_count_;
        lows_[(low_first_ + low_count_) & mask] = {shaped_, needed};
        ++low_count_;
        while (lows_[low_first_].frame <= shaped_ - hold_) {
            low_first_ = (low_first_ + 1) & mask;
            --low_count_;
        }
        const auto lowest = static_cast<double>(lows_[low_first_].gain);
        if (shape_ == 0) {
        if (lowest <= released_) {
            released_ = lowest;
        } else {
            released_ += (lowest - released_) * release_;
            if (lowest - released_ < 1.0) released_ = lowest;
        }
        } else if (shape_ == 1) {
            if (lowest <= first_pole_) first_pole_ = lowest;
            else { first_pole_ += (lowest - first_pole_) * release_; if (lowest - first_pole_ < 1.0) first_pole_ = lowest; }
            if (first_pole_ <= released_) released_ = first_pole_;
            else { released_ += (first_pole_ - released_) * release_; if (first_pole_ - released_ < 1.0) released_ = first_pole_; }
        } else {
            if (lowest <= released_) { released_ = lowest; slope_ = (static_cast<double>(ONE) - lowest) * linear_; }
            else released_ = std::min(lowest, released_ + slope_);
        }
        auto value = static_cast<std::int64_t>(released_);
        settled_ = value == ONE ? settled_ + 1 : 0;
        for (auto& box : boxes_) {
            box.sum += value - box.ring[box.at];
            box.ring[box.at] = value;
            if (++box.at == box.ring.size()) box.at = 0;
            value = box.sum;
        }
        // value / divisor_, rounded down, without a division.
        auto gain = static_cast<std::int64_t>(static_cast<double>(value) * inverse_divisor_);
        if (gain * divisor_ > value) --gain;
        if ((gain + 1) * divisor_ <= value) ++gain;
        const long long frame = shaped_ - delay_;
        if (frame < given_ || frame >= taken_) continue;
        deepest_ = std::min(deepest_, gain);
        const float factor = gain == ONE ? 1.0f : static_cast<float>(gain) * STEP;
        const float* const samples = held_.data() + held_first_;
        for (std::size_t c = 0; c < channels_; ++c) to[c] = samples[c] * factor;
        to += channels_;
        held_first_ += channels_;
        ++given_;
    }
    peaks_.clear();
    if (held_first_ >= PIECE * channels_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_first_));
        held_first_ = 0;
    }
}

double TruePeakLimiter::deepest_reduction_db() const {
    return -20.0 * std::log10(static_cast<double>(deepest_) / static_cast<double>(ONE));
}

LimitedFigures gain_and_limit(std::span<const float> in, std::vector<float>& out, int sample_rate,
                              int channels, double gain_db, const LimiterSettings& settings) {
    TruePeakLimiter limiter(sample_rate, channels, settings);
    out.clear();
    out.reserve(in.size());
    // In pieces, so that the gained copy stays small.
    const std::size_t piece = PIECE * static_cast<std::size_t>(std::max(channels, 1));
    std::vector<float> gained;
    for (std::size_t done = 0; done < in.size(); done += piece) {
        const auto part = in.subspan(done, std::min(piece, in.size() - done));
        gained.assign(part.begin(), part.end());
        apply_gain(gained, gain_db);
        limiter.process(gained, out);
    }
    limiter.finish(out);
    return {limiter.deepest_reduction_db()};
}

}  // namespace sonavel::samples
