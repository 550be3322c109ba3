// The true peak by FFmpeg's own meter, for the tests and benches that hold
// Sonavel's figures against an independent one.
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonavel::testing {

// FFmpeg's meter (ebur128) on the signal of `input` (ffmpeg's input
// arguments, "-i" and the file included) taken to 192 kHz by its default
// resampler, its linear figure read to six places: the signal raised by
// 2^10 first, and padded so that the last 100 ms step is read too. NaN
// when ffmpeg fails.
inline double ffmpeg_true_peak_dbtp(const std::string& ffmpeg,
                                    const std::vector<std::string>& input) {
    std::vector<std::string> command{ffmpeg, "-v", "error", "-nostdin"};
    command.insert(command.end(), input.begin(), input.end());
    command.insert(command.end(), {"-af",
                                   "aresample=192000,apad=pad_dur=0.5,volume=1024:precision=double,"
                                   "ebur128=peak=true:metadata=1,"
                                   "ametadata=mode=print:key=lavfi.r128.true_peak:file=-",
                                   "-f", "null", "-"});
    const auto run = run_program(command);
    if (run.exit_code != 0) return NAN;
    double peak = 0;
    std::istringstream lines(run.standard_output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("lavfi.r128.true_peak="))
            peak = std::max(peak, std::stod(line.substr(21)));
    return 20 * std::log10(peak / 1024);
}

}  // namespace sonavel::testing
