#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonavel::platform {

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads it
// back exactly: blanks, quotes, trailing backslashes and the empty argument.
std::string quote_windows_argument(std::string_view argument);
// The whole command line for CreateProcessW, arguments joined by blanks.
std::string windows_command_line(const std::vector<std::string>& argv);

// This program's own arguments, the program name first, in UTF-8 on every
// system (on Windows read from the wide command line, not from `argv`).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace sonavel::platform
