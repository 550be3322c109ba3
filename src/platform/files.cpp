#include "platform/files.h"

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <wchar.h>
#endif

#include "platform/paths.h"

namespace sonavel::platform {

namespace {

std::string describe(const std::string& action, const std::string& path,
                     const std::error_code& error) {
    return "Error: could not " + action + " \"" + path + "\": " + error.message();
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::optional<std::string> replace_file(const std::string& from, const std::string& to) {
    std::error_code error;
#ifdef _WIN32
    // A rename does not replace an existing file here, so the old one goes first.
    if (std::filesystem::exists(to_fs_path(to), error) &&
        !std::filesystem::remove(to_fs_path(to), error))
        return describe("remove the old file", to, error);
    if (error) return describe("remove the old file", to, error);
#else
    // rename(2) replaces atomically: the old file stays whole until the new
    // one has its name, so no failure can leave the user without either.
    // It refuses to put a file in the place of a folder.
#endif
    std::filesystem::rename(to_fs_path(from), to_fs_path(to), error);
    if (error) return describe("rename the new file to", to, error);
    return std::nullopt;
}

void remove_file_quietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(to_fs_path(path), ignored);
}

std::optional<std::string> copy_file_to(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(to_fs_path(from), to_fs_path(to),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return error.message();
    return std::nullopt;
}

std::optional<std::string> make_folder_of(const std::string& path) {
    const auto folder = to_fs_path(path).parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.message();
    return std::nullopt;
}

}  // namespace sonavel::platform
