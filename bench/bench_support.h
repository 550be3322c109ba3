// What the bench programs share: running a program to its end, and the median.
#pragma once

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace sonavel::bench {

// Runs the command with its output discarded; its exit code, or -1 when it
// could not start.
inline int run(const std::vector<std::string>& command) {
    platform::StartError error;
    auto child = platform::ChildProcess::start(command, platform::StdoutMode::discard, error);
    if (!child) {
        std::cerr << error.message << "\n";
        return -1;
    }
    while (child->read_stderr()) {
    }
    return child->wait();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace sonavel::bench
