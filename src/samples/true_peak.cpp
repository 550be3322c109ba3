#include "samples/true_peak.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace sonavel::samples {

namespace {

constexpr std::size_t TAPS = INTERPOLATOR_TAPS;
constexpr double KAISER_BETA = 9.0;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Eight values at a time are summed tap by tap in registers (GCC's vector
// type, two halves on a machine without AVX), every point from the same
// loads; the build for AVX2 beside the baseline is chosen by the platform as
// the program loads. Both add the same products in the same order as the
// plain loop of the last values, so they give the same figure to the bit.
using Lanes = float __attribute__((vector_size(32)));
constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);

// The magnitude of the highest point of each of the LANES values from n on,
// into `highest` (by reference: a vector returned by value would change the
// ABI of the baseline build).
template <std::size_t POINTS>
[[gnu::always_inline]] inline void lanes_peak(const float* taps, const float* window, std::size_t n,
                                              Lanes& highest) {
    std::array<Lanes, POINTS> sum{};
    for (std::size_t t = 0; t < TAPS; ++t) {
        // Tap t weighs the sample t before each value's own.
        Lanes samples;
        std::memcpy(&samples, window + n + (TAPS - 1) - t, sizeof samples);
#pragma GCC unroll 4
        for (std::size_t p = 0; p < POINTS; ++p) sum[p] += taps[p * TAPS + t] * samples;
    }
    highest = Lanes{};
#pragma GCC unroll 4
    for (const Lanes& value : sum) {
        const Lanes magnitude = value < 0 ? -value : value;
        highest = magnitude > highest ? magnitude : highest;
    }
}

// The same for one value, in the same order.
template <std::size_t POINTS>
[[gnu::always_inline]] inline float value_peak(const float* taps, const float* window,
                                               std::size_t n) {
    float peak = 0;
    for (std::size_t p = 0; p < POINTS; ++p) {
        float sum = 0;
        for (std::size_t t = 0; t < TAPS; ++t)
            sum += taps[p * TAPS + t] * window[n + (TAPS - 1) - t];
        peak = std::max(peak, std::abs(sum));
    }
    return peak;
}

template <std::size_t POINTS>
[[gnu::always_inline]] inline float interpolated_peak(const float* taps, const float* window,
                                                      std::size_t count) {
    Lanes highest{};
    std::size_t n = 0;
    for (; n + LANES <= count; n += LANES) {
        Lanes peak;
        lanes_peak<POINTS>(taps, window, n, peak);
        highest = peak > highest ? peak : highest;
    }
    float peak = 0;
    for (std::size_t lane = 0; lane < LANES; ++lane) peak = std::max(peak, highest[lane]);
    for (; n < count; ++n) peak = std::max(peak, value_peak<POINTS>(taps, window, n));
    return peak;
}

template <std::size_t POINTS>
[[gnu::always_inline]] inline void raise_to_interpolated_peaks(const float* taps,
                                                               const float* window,
                                                               std::size_t count, float* peaks) {
    std::size_t n = 0;
    for (; n + LANES <= count; n += LANES) {
        Lanes peak, known;
        lanes_peak<POINTS>(taps, window, n, peak);
        std::memcpy(&known, peaks + n, sizeof known);
        known = peak > known ? peak : known;
        std::memcpy(peaks + n, &known, sizeof known);
    }
    for (; n < count; ++n) peaks[n] = std::max(peaks[n], value_peak<POINTS>(taps, window, n));
}

}  // namespace

int oversampling_of(int rate) { return rate < 96000 ? 4 : rate < 192000 ? 2 : 1; }

// Each point's filter is a Kaiser-windowed sinc of TAPS input samples,
// scaled to unit gain at DC: the filter FFmpeg's resampler upsamples with (it
// passes the whole band when raising the rate, its 0.97 cut-off being for
// lowering it), so that at 48 and 96 kHz the figure is the one its 192 kHz
// signal gave. BS.1770-4 Annex 2's own 48-tap filter reads a low crest
// between samples up to 0.24 dB low (its middle phases sum to 0.973).
std::vector<float> interpolator(int factor) {
    std::vector<float> points;
    const double middle = TAPS / 2.0 - 1.0;  // the tap of the sample before the points
    for (int p = 1; p < factor; ++p) {
        std::vector<double> taps(TAPS);
        double sum = 0;
        for (std::size_t t = 0; t < TAPS; ++t) {
            // The point's distance from the sample of tap t (the sample t
            // before the newest), in samples.
            const double x = (middle - static_cast<double>(t)) + static_cast<double>(p) / factor;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double edge = x / (TAPS / 2.0);
            const double window =
                std::abs(edge) < 1
                    ? bessel_i0(KAISER_BETA * std::sqrt(1 - edge * edge)) / bessel_i0(KAISER_BETA)
                    : 0.0;
            taps[t] = sinc * window;
            sum += taps[t];
        }
        for (const double tap : taps) points.push_back(static_cast<float>(tap / sum));
    }
    return points;
}

double interpolator_bound(const std::vector<float>& taps) {
    // The sum of each point's taps' magnitudes bounds what it makes of a
    // window, and that bound is raised by a margin for the float sums'
    // rounding (at most TAPS roundings of a few parts in 10^8 each).
    double bound = 0;
    for (std::size_t first = 0; first < taps.size(); first += TAPS) {
        double gain = 0;
        for (std::size_t t = first; t < first + TAPS; ++t) gain += std::abs(taps[t]);
        bound = std::max(bound, gain * (1 + 1e-5));
    }
    return bound;
}

float highest_magnitude(const float* samples, std::size_t count) {
    std::uint32_t highest = 0;
    for (std::size_t n = 0; n < count; ++n)
        highest = std::max(highest, std::bit_cast<std::uint32_t>(samples[n]) & 0x7FFFFFFFu);
    return std::bit_cast<float>(highest);
}

// The choice is made by an ifunc resolver, which runs before a thread
// sanitizer's runtime has started and crashes the program under it; the
// sanitizer builds check the same code without the choice.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define SONAVEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SONAVEL_CLONES
#endif

SONAVEL_CLONES
float interpolated_peak(const std::vector<float>& taps, const float* window, std::size_t count) {
    switch (taps.size() / TAPS) {
        case 1:
            return interpolated_peak<1>(taps.data(), window, count);
        case 3:
            return interpolated_peak<3>(taps.data(), window, count);
        default:
            return 0;
    }
}

SONAVEL_CLONES
void raise_to_interpolated_peaks(const std::vector<float>& taps, const float* window,
                                 std::size_t count, float* peaks) {
    switch (taps.size() / TAPS) {
        case 1:
            raise_to_interpolated_peaks<1>(taps.data(), window, count, peaks);
            break;
        case 3:
            raise_to_interpolated_peaks<3>(taps.data(), window, count, peaks);
            break;
        case 7:
            raise_to_interpolated_peaks<7>(taps.data(), window, count, peaks);
            break;
        case 15:
            raise_to_interpolated_peaks<15>(taps.data(), window, count, peaks);
            break;
        default:
            break;
    }
}

}  // namespace sonavel::samples
