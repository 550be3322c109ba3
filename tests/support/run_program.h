#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/constants.h"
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

// A copy of `program` in `folder` (made if missing) that keeps its settings
// and logs beside itself, as the programs of the build tree do.
inline std::filesystem::path portable_copy(const std::filesystem::path& program,
                                           const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / program.filename();
    std::filesystem::copy_file(program, copy);
    std::ofstream(folder / std::filesystem::path(constants::PORTABLE_MARKER_FILE_NAME))
        << "portable\n";
    return copy;
}

}  // namespace sonavel::testing
