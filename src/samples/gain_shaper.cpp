#include "samples/gain_shaper.h"

#include <algorithm>

namespace sonavel::samples {

GainShaper::GainShaper(long long attack, int averages, long long release)
    : release_frames_(static_cast<double>(std::max<long long>(release, 1))) {
    averages = std::clamp(averages, 1, 4);
    attack = std::max<long long>(attack, averages);
    for (int s = 0; s < averages; ++s) {
        const long long length = attack * (s + 1) / averages - attack * s / averages + 1;
        spread_ += length - 1;
        Box box;
        box.ring.assign(static_cast<std::size_t>(length), UNITY_GAIN * divisor_);
        box.sum = UNITY_GAIN * divisor_ * length;
        divisor_ *= length;
        boxes_.push_back(std::move(box));
    }
    inverse_divisor_ = 1.0 / static_cast<double>(divisor_);
    // The gain of a frame is the average of spread_ + 1 released values;
    // each of them is the lowest need over the hold, which therefore
    // reaches from POINTS_AFTER frames after the frame (the delay) to
    // POINTS_BEFORE frames before the first of them.
    delay_ = spread_ + POINTS_BEFORE + 1;
    hold_ = delay_ + POINTS_AFTER + 1;
    std::size_t capacity = 1;
    while (capacity < static_cast<std::size_t>(hold_) + 1) capacity *= 2;
    lows_.resize(capacity);
    unity_run_ = spread_ + 1;
}

std::int64_t GainShaper::next(std::int64_t need) {
    const std::size_t mask = lows_.size() - 1;
    while (low_count_ > 0 && lows_[(low_first_ + low_count_ - 1) & mask].gain >= need) --low_count_;
    lows_[(low_first_ + low_count_) & mask] = {frame_, need};
    ++low_count_;
    while (lows_[low_first_].frame <= frame_ - hold_) {
        low_first_ = (low_first_ + 1) & mask;
        --low_count_;
    }
    ++frame_;
    // The release: a straight line back to 1 over release_frames_, from
    // wherever the gain last went down; a lower need on the way restarts it.
    const auto lowest = static_cast<double>(lows_[low_first_].gain);
    if (lowest <= released_) {
        released_ = lowest;
        slope_ = (static_cast<double>(UNITY_GAIN) - lowest) / release_frames_;
    } else {
        released_ = std::min(lowest, released_ + slope_);
    }
    auto value = static_cast<std::int64_t>(released_);
    unity_run_ = value == UNITY_GAIN ? unity_run_ + 1 : 0;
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
    return gain;
}

void GainShaper::pass(long long frames) {
    // Every ring holds one value throughout, so where each one's next
    // value goes makes no difference.
    frame_ += frames;
    lows_[low_first_] = {frame_ - 1, UNITY_GAIN};
    low_count_ = 1;
    unity_run_ += frames;
}

}  // namespace sonavel::samples
