// sonavel-cli: the engine and batch rules of the window, from a terminal or
// a script.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32_text.h"
#endif

#include "cli/cli_options.h"
#include "cli/cli_run.h"

namespace {

// The arguments in UTF-8 on every system.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(sonavel::platform::narrow(wide[i]));
    LocalFree(wide);
    return args;
#else
    return {argv + 1, argv + argc};
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    const auto parsed = sonavel::cli::parse_command_line(arguments(argc, argv),
                                                         std::thread::hardware_concurrency());
    if (!parsed.options) {
        std::FILE* stream = parsed.exit_code == 0 ? stdout : stderr;
        std::fprintf(stream, "%s\n", parsed.text.c_str());
        return parsed.exit_code;
    }
    return sonavel::cli::run(*parsed.options, stdout, stderr);
}
