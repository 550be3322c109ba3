// The children of a process as Linux's /proc shows them, for tests and
// benches that watch a child or act on it from outside, as another program
// or the user would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sonavel::testing {

struct ChildInfo {
    pid_t pid = 0;
    std::string state;      // "R", "S", "Z" (a zombie: ended, never waited for), ...
    std::string arguments;  // the command line, its arguments NUL-separated
};

// The text of a file under /proc/<pid>, or "" once that process has ended: a
// read after its end fails, and libstdc++'s file buffer throws for a failed
// read where no stream is there to catch it.
inline std::string proc_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    try {
        return {std::istreambuf_iterator<char>(file), {}};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

inline std::vector<ChildInfo> children_of(pid_t parent) {
    std::vector<ChildInfo> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const std::string line = proc_text(entry.path() / "stat");
        const auto after_name = line.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream rest(line.substr(after_name + 1));
        ChildInfo child;
        pid_t ppid = 0;
        if (!(rest >> child.state >> ppid) || ppid != parent) continue;
        child.pid = static_cast<pid_t>(std::stol(name));
        child.arguments = proc_text(entry.path() / "cmdline");
        children.push_back(std::move(child));
    }
    return children;
}

// A child of `parent` whose command line holds `part`, if one is running.
inline std::optional<pid_t> child_with_argument(pid_t parent, const std::string& part) {
    for (const auto& child : children_of(parent))
        if (child.arguments.find(part) != std::string::npos) return child.pid;
    return std::nullopt;
}

}  // namespace sonavel::testing
