// Signals made in memory for the sample work's tests: what a limiter or a
// dither meets in real files (a hard-clipped master with silence before it
// and a fade after, crests between samples, steps, clicks), as interleaved
// floats, full scale at 1.0.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "samples/bs1770_meter.h"

namespace sonavel::testing {

struct Signal {
    int rate = 48000;
    int channels = 2;
    std::vector<float> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    float& at(std::size_t frame, int channel) {
        return samples[frame * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
    float at(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
};

// `seconds` of `value(frame, channel)` at `rate`.
inline Signal made(int rate, int channels, double seconds,
                   const std::function<double(long long, int)>& value) {
    Signal s{rate, channels, {}};
    const auto frames = static_cast<long long>(std::llround(seconds * rate));
    s.samples.reserve(static_cast<std::size_t>(frames * channels));
    for (long long n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) s.samples.push_back(static_cast<float>(value(n, c)));
    return s;
}

// Like a loud master: a tenth of a second of silence, then drum hits (a
// falling kick, noise snares) over a chord bed, each channel its own noise,
// driven `drive` over full scale and clipped there, fading out over the
// last tenth.
inline Signal clipped_master(int rate, int channels, double seconds, double drive = 4.0) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double pi = std::numbers::pi;
    return made(rate, channels, seconds, [&](long long n, int c) {
        const double t = static_cast<double>(n) / rate;
        if (t < 0.1) return 0.0;
        const double beat = std::fmod(t, 0.25);
        const double kick = 0.8 * std::exp(-20 * beat) *
                            std::sin(2 * pi * (55 * beat + 80 * (1 - std::exp(-30 * beat)) / 30));
        const double snare = 0.4 * std::exp(-25 * std::fmod(t + 0.125, 0.25)) * noise(random);
        double bed = 0;
        for (const double f : {220.0, 277.2, 329.6}) bed += 0.08 * std::sin(2 * pi * f * t + c);
        const double fade = std::clamp((seconds - t) / 0.1, 0.0, 1.0);
        return std::clamp(drive * (kick + snare + bed), -1.0, 1.0) * fade;
    });
}

// A sine at a quarter of the rate whose samples lie 45 degrees off its
// crests, every sample at `sample_peak`: its true peak 3 dB higher.
inline Signal quarter_rate_sine(int rate, int channels, double seconds, double sample_peak = 1.0) {
    return made(rate, channels, seconds, [&](long long n, int) {
        return sample_peak * std::sqrt(2.0) * std::sin(std::numbers::pi * (n / 2.0 + 0.25));
    });
}

inline Signal tone(int rate, int channels, double seconds, double frequency, double peak) {
    return made(rate, channels, seconds, [&](long long n, int) {
        return peak * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
    });
}

// The true peak as Sonavel's meter reads it, the points after the last
// sample included (the meter is given silence after the signal).
inline double true_peak_dbtp(const Signal& s) {
    samples::Bs1770Meter meter(s.rate, s.channels);
    meter.add(s.samples.data(), s.frames());
    const std::vector<float> after(64 * static_cast<std::size_t>(s.channels), 0.0f);
    meter.add(after.data(), 64);
    return meter.reading().true_peak_dbtp;
}

}  // namespace sonavel::testing
