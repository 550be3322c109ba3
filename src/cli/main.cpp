// sonavel-cli: the engine and batch rules of the window, from a terminal or
// a script.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    std::vector<std::string> arguments = sonavel::platform::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    const auto parsed =
        sonavel::cli::parse_command_line(arguments, std::thread::hardware_concurrency());
    if (!parsed.options) {
        std::FILE* stream = parsed.exit_code == 0 ? stdout : stderr;
        std::fprintf(stream, "%s\n", parsed.text.c_str());
        return parsed.exit_code;
    }
    return sonavel::cli::run(*parsed.options, stdout, stderr);
}
