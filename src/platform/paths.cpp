#include "platform/paths.h"

namespace sonavel::platform {

std::filesystem::path to_fs_path(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    const bool ends_in_separator =
        !folder.empty() && (folder.back() == PATH_SEPARATOR || folder.back() == '/');
    if (!folder.empty() && !ends_in_separator) joined += PATH_SEPARATOR;
    joined += name;
    return joined;
}

}  // namespace sonavel::platform
