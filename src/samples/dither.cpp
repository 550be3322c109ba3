#include "samples/dither.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sonavel::samples {

namespace {

// SplitMix64: the value at position i of its sequence is the mix of seed +
// (i + 1) * GOLDEN, which is what makes the noise a function of the index.
constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr double TWO_TO_MINUS_32 = 1.0 / 4294967296.0;

}  // namespace

Dither::Dither(int bits, std::uint64_t seed)
    : scale_(std::ldexp(1.0, std::clamp(bits, 2, 31) - 1)),
      lowest_(static_cast<std::int32_t>(-scale_)),
      highest_(static_cast<std::int32_t>(scale_ - 1)),
      seed_(seed) {}

void Dither::quantize(std::span<const float> interleaved, std::span<std::int32_t> out) {
    const std::size_t count = std::min(interleaved.size(), out.size());
    for (std::size_t n = 0; n < count; ++n) {
        // Two uniform values in [0, 1) from the two halves of one draw;
        // their difference is triangular over (-1, 1) step.
        const std::uint64_t draw = mix(seed_ + (index_ + n + 1) * GOLDEN);
        const double noise = static_cast<double>(draw >> 32) * TWO_TO_MINUS_32 -
                             static_cast<double>(draw & 0xFFFFFFFFu) * TWO_TO_MINUS_32;
        double value = static_cast<double>(interleaved[n]) * scale_ + noise;
        if (!(value == value)) value = 0;  // NaN
        value = std::clamp(std::floor(value + 0.5), static_cast<double>(lowest_),
                           static_cast<double>(highest_));
        out[n] = static_cast<std::int32_t>(value);
    }
    index_ += count;
}

std::uint64_t seed_from_samples(std::span<const float> interleaved, int channels) {
    std::uint64_t hash = mix(static_cast<std::uint64_t>(channels) * GOLDEN);
    hash = mix(hash ^ static_cast<std::uint64_t>(interleaved.size() / std::max(channels, 1)));
    for (const float sample : interleaved)
        hash = mix(hash + std::bit_cast<std::uint32_t>(sample) + GOLDEN);
    return hash;
}

}  // namespace sonavel::samples
