// Word length reduction with flat TPDF dither, the same for any cut of the
// stream into blocks.
#pragma once

#include <cstdint>
#include <span>

namespace sonavel::samples {

// Flat TPDF dither (two uniform values of one step each, summed) to `bits`
// (16 or 24) bit signed integers, clipped to their range. The noise of
// sample i of the stream is a pure function of (seed, i), so the result does
// not depend on how the stream is cut into blocks, nor on threads.
class Dither {
  public:
    Dither(int bits, std::uint64_t seed);

    // The next samples of the stream (full scale at 1.0) as integers; `out`
    // holds as many as `interleaved`.
    void quantize(std::span<const float> interleaved, std::span<std::int32_t> out);

  private:
    double scale_;
    std::int32_t lowest_, highest_;
    std::uint64_t seed_;
    std::uint64_t index_ = 0;  // of the stream's next sample
};

// A seed taken from the signal itself (a hash of the bits of the samples
// given, of their number and of the channels), so that the same input with
// the same settings gives the same bytes every run. The first second or so
// is enough.
std::uint64_t seed_from_samples(std::span<const float> interleaved, int channels);

}  // namespace sonavel::samples
