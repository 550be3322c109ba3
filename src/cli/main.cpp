// sonavel-cli: the engine and batch rules of the window, from a terminal or
// a script.
#include <cstdio>
#include <string>
#include <vector>

#include "audio/spec_files.h"
#include "batch/scheduler.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "core/config.h"
#include "platform/command_line.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    sonavel::platform::use_utf8_console();
    std::vector<std::string> arguments = sonavel::platform::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    // A user's specification file with a fault is named, and the rest load.
    const auto specs = sonavel::audio::all_specs(sonavel::core::get_data_path());
    for (const auto& problem : specs.problems)
        std::fprintf(stderr, "sonavel-cli: %s (left out)\n", problem.c_str());
    const auto parsed = sonavel::cli::parse_command_line(
        arguments,
        static_cast<unsigned>(
            sonavel::batch::files_at_once(sonavel::core::app_config().parallel_files)),
        specs.specs);
    if (!parsed.options) {
        std::FILE* stream = parsed.exit_code == 0 ? stdout : stderr;
        std::fprintf(stream, "%s\n", parsed.text.c_str());
        return parsed.exit_code;
    }
    if (parsed.options->command == "specs") {
        std::fputs(sonavel::cli::specs_listing(specs.specs).c_str(), stdout);
        return 0;
    }
    return sonavel::cli::run(*parsed.options, stdout, stderr);
}
