// The children of a process as Linux's /proc shows them, for tests that act
// on a child from outside, as another program or the user would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace sonavel::testing {

// A child of `parent` whose command line holds `part`, if one is running.
inline std::optional<pid_t> child_with_argument(pid_t parent, const std::string& part) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        const auto after_name = line.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream rest(line.substr(after_name + 1));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
        if (arguments.find(part) != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

}  // namespace sonavel::testing
