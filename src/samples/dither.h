// Flat TPDF dither to a word length of 16 or 24 bits. The noise of each
// sample is a pure function of the seed and the sample's place in the
// stream, so a render gives the same bytes every run, however its stream is
// cut into blocks and however many files run beside it.
#pragma once

#include <cstdint>
#include <span>

namespace sonavel::samples {

class Dither {
  public:
    // `bits`: 16 or 24.
    Dither(int bits, std::uint64_t seed);

    // The samples (full scale at 1.0) as signed integers of `bits`, clipped
    // to their range, each with the sum of two independent uniform
    // variables of one step added before rounding; continues the stream
    // where the last call ended.
    void quantize(std::span<const float> samples, std::span<std::int32_t> out);

  private:
    double scale_;
    double lowest_, highest_;
    std::uint64_t seed_;
    std::uint64_t position_ = 0;
};

// A seed from the signal itself: a 64-bit hash of its first samples' bits
// and its channel count.
std::uint64_t seed_from_samples(std::span<const float> samples, int channels);

}  // namespace sonavel::samples
