// What the tests of the samples' quality measure in a decoded signal: a
// sine's amplitude, what else stands beside it, and the shape of a noise
// floor. Plain double arithmetic, no library: the figures are the tests'.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace sonavel::testing {

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& data) {
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const auto even = data[start + k];
                const auto odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

// A Kaiser window; beta 20 keeps its side lobes near -190 dB, far under
// anything the tests look for.
inline std::vector<double> kaiser_window(std::size_t size, double beta = 20) {
    const auto bessel_i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(size - 1) - 1;
        window[i] = bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(beta);
    }
    return window;
}

// The amplitude spectrum of `samples` through `window` (the same size, a
// power of two), scaled so that a sine of amplitude A shows as A at its bin.
inline std::vector<double> amplitude_spectrum(const std::vector<double>& samples,
                                              const std::vector<double>& window) {
    std::vector<std::complex<double>> data(samples.size());
    double window_sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        data[i] = samples[i] * window[i];
        window_sum += window[i];
    }
    fft(data);
    std::vector<double> amplitudes(samples.size() / 2 + 1);
    for (std::size_t k = 0; k < amplitudes.size(); ++k)
        amplitudes[k] = std::abs(data[k]) * 2 / window_sum;
    return amplitudes;
}

// The power spectrum of `samples` averaged over half-overlapping Hann
// windows of `size` (Welch's method), so that a noise floor lies smooth
// and a tone or a distortion product stands out of it.
inline std::vector<double> averaged_power_spectrum(const std::vector<double>& samples,
                                                   std::size_t size) {
    std::vector<double> hann(size), power(size / 2 + 1, 0.0);
    for (std::size_t i = 0; i < size; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                       static_cast<double>(size));
    std::size_t segments = 0;
    for (std::size_t start = 0; start + size <= samples.size(); start += size / 2, ++segments) {
        std::vector<std::complex<double>> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = samples[start + i] * hann[i];
        fft(data);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(data[k]);
    }
    for (auto& p : power) p /= static_cast<double>(std::max<std::size_t>(segments, 1));
    return power;
}

inline double decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-300)); }

// A sine of `frequency` fitted to `samples` at `rate` by least squares:
// its amplitude, and what remains when it is taken away.
struct SineFit {
    double amplitude = 0;
    std::vector<double> residual;
};
inline SineFit fit_sine(const std::vector<double>& samples, double frequency, double rate) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    std::vector<double> sines(samples.size()), cosines(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        sines[i] = std::sin(phase);
        cosines[i] = std::cos(phase);
        ss += sines[i] * sines[i];
        sc += sines[i] * cosines[i];
        cc += cosines[i] * cosines[i];
        ys += samples[i] * sines[i];
        yc += samples[i] * cosines[i];
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    SineFit fit{std::hypot(a, b), samples};
    for (std::size_t i = 0; i < samples.size(); ++i)
        fit.residual[i] -= a * sines[i] + b * cosines[i];
    return fit;
}

// The amplitude and phase of a sine of `frequency` in `samples` at `rate`,
// the first of which is played at `start_seconds`: a*sin(2*pi*f*t + phase).
struct SinePhase {
    double amplitude = 0;
    double phase = 0;
};
inline SinePhase fit_sine_phase(const std::vector<double>& samples, double frequency, double rate,
                                double start_seconds) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double angle =
            2 * std::numbers::pi * frequency * (start_seconds + static_cast<double>(i) / rate);
        const double s = std::sin(angle), c = std::cos(angle);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += samples[i] * s;
        yc += samples[i] * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;  // of sin
    const double b = (yc * ss - ys * sc) / determinant;  // of cos
    return {std::hypot(a, b), std::atan2(b, a)};
}

}  // namespace sonavel::testing
