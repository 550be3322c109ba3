/*
 * Scales samples in place by one linear factor worked out from decibels.
 */
#include "samples/gain.h"

#include <cmath>

namespace sonavel::samples {

float gain_factor(double gain_db) { return static_cast<float>(std::pow(10.0, gain_db / 20.0)); }

void apply_gain(std::span<float> interleaved, double gain_db) {
    const float factor = gain_factor(gain_db);
    // Also taken by gains so tiny that their factor rounds to 1.
    if (factor == 1.0f) return;
    for (float& sample : interleaved) sample *= factor;
}

}  // namespace sonavel::samples
