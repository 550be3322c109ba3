// A gain over interleaved samples.
#pragma once

#include <span>

namespace sonavel::samples {

// The linear factor of `gain_db`, as the samples are multiplied by it.
float gain_factor(double gain_db);

// Multiplies every sample by the factor of `gain_db`: computed in double
// once, applied in float, so that 0 dB leaves every sample as it was.
void apply_gain(std::span<float> interleaved, double gain_db);

}  // namespace sonavel::samples
