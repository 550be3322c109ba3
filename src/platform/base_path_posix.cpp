#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

std::string user_data_path() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') return join_path(data_home, "sonavel");
    const char* home = std::getenv("HOME");
    // Without HOME (a service, "env -i"), the account's own home folder: the
    // alternative would be writing beside the program.
    if (!home || home[0] == '\0') {
        const passwd* account = getpwuid(getuid());
        home = account ? account->pw_dir : nullptr;
    }
    if (home && home[0] != '\0') return join_path(join_path(home, ".local/share"), "sonavel");
    return "";
}

}  // namespace sonavel::platform
