#include "samples/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "samples/gain.h"
#include "samples/gain_shaper.h"
#include "samples/true_peak.h"

namespace sonavel::samples {

namespace {

constexpr std::size_t HISTORY = INTERPOLATOR_TAPS - 1;
constexpr long long BEFORE = POINTS_BEFORE;
constexpr long long AFTER = POINTS_AFTER;
constexpr float STEP = 1.0f / static_cast<float>(UNITY_GAIN);
// The most frames handled at once, so that the buffers stay small.
constexpr std::size_t PIECE = 8192;
// The frames looked at together for whether their peaks can pass the
// ceiling at all, and for whether the gained signal needs checking.
constexpr std::size_t STRETCH = 256;
constexpr std::size_t CHECK_STRETCH = 64;

// The gain comes out of the limit as a smooth curve, and where it changes
// within the 32 samples a point is interpolated from, the gained point is
// not exactly the gain times the point: over 2,100 random test signals at
// 44.1 to 96 kHz the limit alone left the output up to 0.00018 dB over its
// aim that way, and up to 0.0010 dB over 1,200 at 8 to 22 kHz, where the
// attack spans fewer samples. So the gained signal's points are found again
// wherever a gain that changes could have lifted one (check_gained), and a
// second, tiny limit takes off what stands over: its gain, a few parts in
// 10^4 deep at most, changes too little to lift a point any further. With
// it the same signals all read at least 0.00008 dB under the ceiling.
constexpr long long CHECK_ATTACK = 64;
constexpr long long CHECK_RELEASE = 64;
// Float rounding: a point is a sum of 32 products, each rounded to 2^-24 of
// itself; 2e-6 of the window's magnitude sum bounds what that moves it. The
// limit aims under the ceiling by 2e-5 (0.00017 dB) and the check by 1e-5,
// so that the check finds nothing to do where the gain holds still, and
// what the meter reads of the output, with its own rounding, stays under
// the ceiling.
constexpr double ROUNDING = 2e-6;
constexpr double LIMIT_MARGIN = 2e-5;
constexpr double CHECK_MARGIN = 1e-5;

// The points a sample the peaks are looked for at: at least the meter's
// four, and as many as put them at least as close together as at 192 kHz,
// where FFmpeg's meter looks: at 44.1 kHz its points fall between the
// meter's, and a crest near the top of the band can stand up to 0.7 dB
// over the nearest of four points a sample. The meter's points are among
// them (2 of 8 is 1 of 4 to the bit), so the meter's figure holds too.
int points_a_sample(int rate) {
    int factor = std::max(4, oversampling_of(rate));
    while (factor < 16 && static_cast<long long>(rate) * factor < 192000) factor *= 2;
    return factor;
}

std::int64_t need_of(float peak, double threshold) {
    return peak <= threshold
               ? UNITY_GAIN
               : static_cast<std::int64_t>(threshold / peak * static_cast<double>(UNITY_GAIN));
}

}  // namespace

// Named, not anonymous: the limiter's state, declared in the header, holds
// them.
namespace limiter_buffers {

// Values by frame, over a stretch of frames that moves on.
template <typename T>
class ByFrame {
  public:
    explicit ByFrame(long long first) : first_(first) {}
    long long end() const { return first_ + static_cast<long long>(values_.size()); }
    T at(long long frame) const {
        return frame < first_ ? T{} : values_[static_cast<std::size_t>(frame - first_)];
    }
    void push_back(T value) { values_.push_back(value); }
    void append(std::size_t count, T value) { values_.insert(values_.end(), count, value); }
    T* data(long long frame) { return values_.data() + (frame - first_); }
    // Forgets the frames before `frame`, a piece at a time.
    void drop_before(long long frame) {
        if (frame - first_ < static_cast<long long>(PIECE)) return;
        values_.erase(values_.begin(),
                      values_.begin() + static_cast<std::ptrdiff_t>(frame - first_));
        first_ = frame;
    }

  private:
    long long first_;
    std::vector<T> values_;
};

// Each channel of a signal on its own, from the interpolator's history
// (silence before the first frame) on.
class Windows {
  public:
    explicit Windows(std::size_t channels)
        : channels_(channels, std::vector<float>(HISTORY, 0.0f)),
          start_(-static_cast<long long>(HISTORY)) {}
    long long end() const { return start_ + static_cast<long long>(channels_[0].size()); }
    const float* at(std::size_t channel, long long frame) const {
        return channels_[channel].data() + (frame - start_);
    }
    void append(const float* interleaved, std::size_t frames) {
        const std::size_t stride = channels_.size();
        for (std::size_t c = 0; c < stride; ++c) {
            auto& channel = channels_[c];
            const std::size_t old = channel.size();
            channel.resize(old + frames);
            for (std::size_t n = 0; n < frames; ++n) channel[old + n] = interleaved[n * stride + c];
        }
    }
    void append_silence(std::size_t frames) {
        for (auto& channel : channels_) channel.resize(channel.size() + frames, 0.0f);
    }
    void drop_before(long long frame) {
        if (frame - start_ < static_cast<long long>(PIECE)) return;
        for (auto& channel : channels_)
            channel.erase(channel.begin(),
                          channel.begin() + static_cast<std::ptrdiff_t>(frame - start_));
        start_ = frame;
    }

  private:
    std::vector<std::vector<float>> channels_;
    long long start_;
};

}  // namespace limiter_buffers

// Two stages: the limit finds the peaks of every frame (its samples and the
// points up to the next frame, of every channel) and the gain they need;
// the check finds the peaks of the gained signal where the limit's gain
// could have lifted one over the ceiling, and the gain those need. The
// output is each frame times both gains.
struct TruePeakLimiter::State {
    template <typename T>
    using ByFrame = limiter_buffers::ByFrame<T>;
    using Windows = limiter_buffers::Windows;

    State(int sample_rate, std::size_t channel_count, const LimiterSettings& settings)
        : channels(channel_count),
          taps(interpolator(points_a_sample(sample_rate))),
          bound(static_cast<float>(interpolator_bound(taps))),
          check_taps(interpolator(std::max(4, oversampling_of(sample_rate)))),
          check_bound(static_cast<float>(interpolator_bound(check_taps))),
          ceiling(std::pow(10.0, settings.ceiling_dbtp / 20.0)),
          limit_threshold(ceiling * (1 - LIMIT_MARGIN)),
          check_threshold(ceiling * (1 - CHECK_MARGIN)),
          windows(channels),
          limit(std::llround(settings.lookahead_ms * sample_rate / 1000.0),
                settings.attack_averages, std::llround(settings.release_ms * sample_rate / 1000.0)),
          gains(-AFTER - limit.delay()),
          check(CHECK_ATTACK, 2, CHECK_RELEASE),
          gained_window(HISTORY + CHECK_STRETCH + 1) {}

    void advance(std::vector<float>& out);
    void find_peaks();
    void shape_limit();
    void check_gained();
    void shape_check(std::vector<float>& out);
    void give(long long frames, float check_gain, std::vector<float>& out);

    const std::size_t channels;
    const std::vector<float> taps;
    const float bound;  // interpolator_bound(taps)
    // The check holds the meter's own points.
    const std::vector<float> check_taps;
    const float check_bound;
    const double ceiling, limit_threshold, check_threshold;

    Windows windows;  // the caller's frames, a channel at a time, with silence after the end
    // The limit: each frame's peaks and gain.
    ByFrame<float> peaks{-AFTER};
    GainShaper limit;
    ByFrame<float> gains;
    // The check: the gained signal's peaks where they could pass the ceiling.
    ByFrame<float> gained_peaks{-AFTER};
    GainShaper check;
    long long check_shaped = -AFTER;   // the next frame whose need goes into the check
    std::vector<float> gained_window;  // a channel of a stretch the check looks at

    long long taken = 0;  // the caller's frames
    long long given = 0;  // frames given out
    double deepest = 1;
};

void TruePeakLimiter::State::advance(std::vector<float>& out) {
    find_peaks();
    shape_limit();
    check_gained();
    shape_check(out);
    // The check looks at the signal, the gains and the peaks from BEFORE
    // frames before its next stretch on.
    const long long looked_at = gained_peaks.end() - BEFORE;
    windows.drop_before(std::min(looked_at, given));
    peaks.drop_before(looked_at);
    gains.drop_before(std::min(looked_at, given));
    gained_peaks.drop_before(check_shaped);
}

void TruePeakLimiter::State::find_peaks() {
    // Frame j's peaks are known once frame j + AFTER has come.
    const long long first = peaks.end();
    const long long count = windows.end() - AFTER - first;
    if (count <= 0) return;
    peaks.append(static_cast<std::size_t>(count), 0.0f);
    float* const found = peaks.data(first);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* const window = windows.at(c, first - BEFORE);
        for (std::size_t start = 0; start < static_cast<std::size_t>(count); start += STRETCH) {
            const std::size_t length = std::min(STRETCH, static_cast<std::size_t>(count) - start);
            const float highest = highest_magnitude(window + start, length + HISTORY);
            for (std::size_t n = start; n < start + length; ++n)
                found[n] = std::max(found[n], std::abs(window[n + BEFORE]));
            // No point of a stretch whose samples all stay under the
            // threshold by the interpolator's bound can pass it.
            if (highest * bound > limit_threshold)
                raise_to_interpolated_peaks(taps, window + start, length, found + start);
        }
    }
}

void TruePeakLimiter::State::shape_limit() {
    // The limit's gains lag its needs by its delay.
    long long next = gains.end() + limit.delay();
    while (next < peaks.end()) {
        const float peak = peaks.at(next);
        if (limit.idle() && peak <= limit_threshold) {
            // Nothing in the hold, the release or the averages is under 1:
            // the gain stays 1 until a frame needs less.
            long long run = 1;
            while (next + run < peaks.end() && peaks.at(next + run) <= limit_threshold) ++run;
            limit.pass(run);
            gains.append(static_cast<std::size_t>(run), 1.0f);
            next += run;
            continue;
        }
        gains.push_back(static_cast<float>(limit.next(need_of(peak, limit_threshold))) * STEP);
        ++next;
    }
}

void TruePeakLimiter::State::check_gained() {
    const long long first = gained_peaks.end();
    const long long count = gains.end() - AFTER - first;
    if (count <= 0) return;
    gained_peaks.append(static_cast<std::size_t>(count), 0.0f);
    for (long long a = first; a < first + count; a += static_cast<long long>(CHECK_STRETCH)) {
        const long long b = std::min(a + static_cast<long long>(CHECK_STRETCH), first + count);
        // Where the limit's gain is 1 throughout, every frame there needed
        // nothing (its peaks stand under the limit's threshold, which the
        // rounding cannot lift to the check's): nothing to find.
        const float* const gain = gains.data(a - BEFORE);
        const auto span = static_cast<std::size_t>(b - a) + HISTORY;
        float low = 1, high = 0;
        for (std::size_t n = 0; n < span; ++n) {
            low = std::min(low, gain[n]);
            high = std::max(high, gain[n]);
        }
        if (low == 1.0f) continue;
        // Elsewhere a gained point is the limit's gain at its frame times the
        // input's point, plus at most the gain's change over the frames it
        // is interpolated from times the window's magnitude sum (at most the
        // bound times its highest input peak), plus the rounding. Where that
        // stays under the threshold, finding the point would change nothing,
        // whichever stretch it falls in.
        float highest = 0;
        for (long long f = std::max(a - BEFORE, -AFTER); f < b + AFTER; ++f)
            highest = std::max(highest, peaks.at(f));
        const double spill =
            (static_cast<double>(high) - low + ROUNDING * high) * check_bound * highest;
        bool safe = true;
        for (long long f = a; f < b && safe; ++f)
            safe = static_cast<double>(gains.at(f)) * peaks.at(f) + spill <= check_threshold;
        if (safe) continue;
        // The gained signal, as the output will have it.
        float* const found = gained_peaks.data(a);
        const auto length = static_cast<std::size_t>(b - a);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* const window = windows.at(c, a - BEFORE);
            for (std::size_t n = 0; n < length + HISTORY; ++n)
                gained_window[n] = window[n] * gains.at(a - BEFORE + static_cast<long long>(n));
            for (std::size_t n = 0; n < length; ++n)
                found[n] = std::max(found[n], std::abs(gained_window[n + BEFORE]));
            raise_to_interpolated_peaks(check_taps, gained_window.data(), length, found);
        }
    }
}

void TruePeakLimiter::State::shape_check(std::vector<float>& out) {
    const long long delay = check.delay();
    while (check_shaped < gained_peaks.end()) {
        const float peak = gained_peaks.at(check_shaped);
        if (check.idle() && peak <= check_threshold) {
            long long run = 1;
            while (check_shaped + run < gained_peaks.end() &&
                   gained_peaks.at(check_shaped + run) <= check_threshold)
                ++run;
            check.pass(run);
            give(std::min(check_shaped + run - delay, taken) - given, 1.0f, out);
            check_shaped += run;
            continue;
        }
        const std::int64_t value = check.next(need_of(peak, check_threshold));
        if (check_shaped - delay == given && given < taken)
            give(1, static_cast<float>(value) * STEP, out);
        ++check_shaped;
    }
}

// The next `frames` frames go out, times the limit's gain of each and the
// check's `check_gain`.
void TruePeakLimiter::State::give(long long frames, float check_gain, std::vector<float>& out) {
    if (frames <= 0) return;
    const std::size_t first = out.size();
    const auto count = static_cast<std::size_t>(frames);
    out.resize(first + count * channels);
    float* const to = out.data() + first;
    const float* const gain = gains.data(given);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* const from = windows.at(c, given);
        for (std::size_t n = 0; n < count; ++n)
            to[n * channels + c] = from[n] * gain[n] * check_gain;
    }
    float lowest = 1;
    for (std::size_t n = 0; n < count; ++n) lowest = std::min(lowest, gain[n]);
    deepest = std::min(deepest, static_cast<double>(lowest) * check_gain);
    given += frames;
}

TruePeakLimiter::TruePeakLimiter(int sample_rate, int channels, LimiterSettings settings)
    : state_(std::make_unique<State>(sample_rate, static_cast<std::size_t>(std::max(channels, 1)),
                                     settings)) {}
TruePeakLimiter::~TruePeakLimiter() = default;
TruePeakLimiter::TruePeakLimiter(TruePeakLimiter&&) noexcept = default;
TruePeakLimiter& TruePeakLimiter::operator=(TruePeakLimiter&&) noexcept = default;

void TruePeakLimiter::process(std::span<const float> interleaved, std::vector<float>& out) {
    State& s = *state_;
    const std::size_t frames = interleaved.size() / s.channels;
    for (std::size_t done = 0; done < frames; done += PIECE) {
        const std::size_t piece = std::min(PIECE, frames - done);
        const float* const first = interleaved.data() + done * s.channels;
        s.windows.append(first, piece);
        s.taken += static_cast<long long>(piece);
        s.advance(out);
    }
}

void TruePeakLimiter::finish(std::vector<float>& out) {
    // Silence after the end, until the points after the last frame and the
    // gains of the last frames are known.
    State& s = *state_;
    while (s.given < s.taken) {
        s.windows.append_silence(PIECE);
        s.advance(out);
    }
}

double TruePeakLimiter::deepest_reduction_db() const { return -20.0 * std::log10(state_->deepest); }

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
