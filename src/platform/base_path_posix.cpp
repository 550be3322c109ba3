#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace sonavel::platform {

std::string base_path() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return to_utf8(std::filesystem::current_path());
    return to_utf8(executable.parent_path());
}

}  // namespace sonavel::platform
