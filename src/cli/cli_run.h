// One run of sonavel-cli: which files, what becomes of them, in parallel,
// with the window's batch rules and logs.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "batch/output_plan.h"
#include "cli/cli_options.h"
#include "platform/interrupt.h"

namespace sonavel::cli {

inline constexpr int EXIT_FAILED_FILES = 1;
inline constexpr int EXIT_INTERRUPTED = 130;

// The files of a run, each with its output ("" for an analysis).
struct FilePlan {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> ignored;  // named files that are not audio files
    // Named folders that could not be read, each with the system's reason.
    std::vector<std::pair<std::string, std::string>> unreadable;
};

// Walks the folders (leaving out the output folder, which holds outputs of
// earlier runs), takes the files with an accepted extension, drops repeats,
// and names every output in `place`. Refuses (with the text to show) by the
// same-file rule: two inputs for one output, an output written over an
// input of the same run where outputs are replaced, an input named in the
// output folder.
std::variant<FilePlan, std::string> plan_files(const CliOptions& options,
                                               const batch::OutputPlace& place = {});

// Runs everything and returns the exit code; results go to `out`, progress
// and errors to `err`. Tests hold the interrupt watcher back, as a busy
// machine can until after the run has ended, since the run must count as
// interrupted from the signal alone.
int run(const CliOptions& options, std::FILE* out, std::FILE* err,
        platform::InterruptWatch::Watcher watcher = platform::InterruptWatch::Watcher::running);

}  // namespace sonavel::cli
