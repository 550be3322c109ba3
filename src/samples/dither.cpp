#include "samples/dither.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sonavel::samples {

namespace {

// SplitMix64's finaliser: every bit of the counter reaches every bit of the
// result, so consecutive counters give independent-looking values.
std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The upper 32 bits of a hash as a uniform value in [0, 1).
double uniform(std::uint64_t bits) { return static_cast<double>(bits >> 32) * 0x1p-32; }

}  // namespace

Dither::Dither(int bits, std::uint64_t seed)
    : scale_(std::ldexp(1.0, bits - 1)),
      lowest_(-scale_),
      highest_(scale_ - 1),
      seed_(mixed(seed)) {}

void Dither::quantize(std::span<const float> samples, std::span<std::int32_t> out) {
    for (std::size_t i = 0; i < samples.size(); ++i, ++position_) {
        // Two uniform variables from one hash: its upper and lower halves.
        const std::uint64_t noise = mixed(seed_ ^ position_);
        const double triangular = uniform(noise) - uniform(noise << 32);
        const double value = std::floor(samples[i] * scale_ + triangular + 0.5);
        out[i] = static_cast<std::int32_t>(std::clamp(value, lowest_, highest_));
    }
}

std::uint64_t seed_from_samples(std::span<const float> samples, int channels) {
    std::uint64_t hash = mixed(static_cast<std::uint64_t>(channels));
    for (const float sample : samples) hash = mixed(hash ^ std::bit_cast<std::uint32_t>(sample));
    return mixed(hash ^ samples.size());
}

}  // namespace sonavel::samples
