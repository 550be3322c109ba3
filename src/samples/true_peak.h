// The true-peak interpolator the meter reads a true peak with and the
// limiter holds its ceiling with: the very same points and sums, so that a
// peak the limiter has brought under its ceiling reads under it on the
// meter, to the bit.
#pragma once

#include <cstddef>
#include <vector>

namespace sonavel::samples {

// The input samples each point between two samples is interpolated from.
inline constexpr std::size_t INTERPOLATOR_TAPS = 32;

// The points a sample that bring `rate` to at least 192 kHz (BS.1770-4
// Annex 2): 4 below 96 kHz, 2 below 192 kHz, 1 (the samples alone) above.
int oversampling_of(int rate);

// The filters of the factor - 1 points between two samples, one after
// another, each point's INTERPOLATOR_TAPS taps in the order of the samples
// before the newest. Value n of a window is interpolated from window[n] to
// window[n + INTERPOLATOR_TAPS - 1]; its points lie between window[n + 16]
// and window[n + 17].
std::vector<float> interpolator(int factor);

// The most any point of `taps` can make of a window whose highest sample is
// 1: a bound for skipping what cannot reach a level, raised by a margin for
// the float sums' rounding.
double interpolator_bound(const std::vector<float>& taps);

// The highest magnitude of the points of `taps` over `count` values of
// `window` (which holds count + INTERPOLATOR_TAPS - 1 samples).
float interpolated_peak(const std::vector<float>& taps, const float* window, std::size_t count);

// The same values one by one: peaks[n] is raised to the highest magnitude of
// the points of value n, where it is lower.
void raise_to_interpolated_peaks(const std::vector<float>& taps, const float* window,
                                 std::size_t count, float* peaks);

// The highest magnitude among `count` samples (vectorised: the magnitudes'
// bits compare as integers in the same order as the values).
float highest_magnitude(const float* samples, std::size_t count);

}  // namespace sonavel::samples
