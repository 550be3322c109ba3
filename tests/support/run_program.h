#pragma once

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace sonavel::testing {

struct ProgramRun {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs a program to its end and returns what it printed; a program that
// cannot be started gives exit code -1 and the reason on standard_error.
inline ProgramRun run_program(const std::vector<std::string>& command) {
    platform::StartError error;
    auto child = platform::ChildProcess::start(command, platform::StdoutMode::capture, error);
    if (!child) return {-1, "", error.message};
    auto output = child->read_all();
    return {child->wait(), std::move(output.standard_output), std::move(output.standard_error)};
}

}  // namespace sonavel::testing
