// The window's own command line: --help and --version, answered before any
// window (or display) exists, and the paths to list at start.
#pragma once

#include <string>
#include <vector>

namespace sonavel::gui {

struct WindowArguments {
    enum class Action { open_window, show_help, show_version };
    Action action = Action::open_window;
    std::vector<std::string> paths;  // as given, in order
};

// `arguments` without the program's name. After "--" every argument is a
// path; before it, --help (-h) and --version are options and everything else
// a path (Qt has taken its own options, such as -platform, by then).
WindowArguments parse_window_arguments(const std::vector<std::string>& arguments);

// What `sonavel --help` prints.
std::string window_help_text();

}  // namespace sonavel::gui
