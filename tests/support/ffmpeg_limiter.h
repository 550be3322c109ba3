// The true-peak limiter Sonavel rendered with in FFmpeg before it had its
// own: the signal resampled up to at least 176.4 kHz, FFmpeg's alimiter,
// and back. The limiter's bench and the resampling test compare with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "audio/loudness_meter.h"
#include "audio/output_shape.h"

namespace sonavel::testing {

inline std::string ffmpeg_true_peak_limiter(std::string_view sample_rate, double ceiling_dbtp) {
    // alimiter takes no lower limit than 1/16.
    constexpr double LOWEST_LIMIT = 0.0625;
    constexpr int LOWEST_LIMITER_RATE = 176400;
    const double limit = std::max(std::pow(10.0, ceiling_dbtp / 20.0), LOWEST_LIMIT);
    const int rate = std::atoi(std::string(sample_rate).c_str());
    const int factor = rate >= LOWEST_LIMITER_RATE ? 1 : 2 * rate >= LOWEST_LIMITER_RATE ? 2 : 4;
    return audio::resampled_to(std::to_string(rate * factor)) +
           ",alimiter=limit=" + audio::format_fixed(limit, 6) +
           ":attack=5:release=50:level=disabled:latency=1," + audio::resampled_to(sample_rate);
}

}  // namespace sonavel::testing
