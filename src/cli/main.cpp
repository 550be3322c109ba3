// sonavel-cli: the engine and batch rules of the window, from a terminal or
// a script.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/scheduler.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "core/config.h"
#include "platform/command_line.h"
#include "platform/console.h"

// Turns the program's arguments into options and hands them to run, whose result becomes the exit
// code. When parsing yields no options, nothing is run: its text is printed and its exit code
// returned.
int main(int argc, char** argv) {
    sonavel::platform::use_utf8_console();
    std::vector<std::string> arguments = sonavel::platform::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    const auto parsed = sonavel::cli::parse_command_line(
        arguments, static_cast<unsigned>(
                       sonavel::batch::files_at_once(sonavel::core::app_config().parallel_files)));
    if (!parsed.options) {
        // Text that comes with a failing code goes to stderr, so a script reading stdout does not
        // take it for results.
        std::FILE* stream = parsed.exit_code == 0 ? stdout : stderr;
        std::fprintf(stream, "%s\n", parsed.text.c_str());
        return parsed.exit_code;
    }
    return sonavel::cli::run(*parsed.options, stdout, stderr);
}
