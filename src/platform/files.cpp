#include "platform/files.h"

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>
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
#ifdef _WIN32
    // MoveFileEx replaces in one step, as rename(2) does: the old file stays
    // whole until the new one has its name. Removing it first and renaming
    // after would lose it to a rename that fails (or a crash between), and
    // the old file may be the user's original (tags, a lossless gain).
    // A read-only file is the user's mark: it is not replaced (Windows
    // refuses that too, though not every implementation of it does).
    const DWORD attributes = GetFileAttributesW(to_fs_path(to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return describe("replace the read-only file", to,
                        std::make_error_code(std::errc::permission_denied));
    if (!MoveFileExW(to_fs_path(from).c_str(), to_fs_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return describe("rename the new file to", to,
                        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    return std::nullopt;
#else
    // rename(2) replaces atomically: the old file stays whole until the new
    // one has its name, so no failure can leave the user without either.
    // It refuses to put a file in the place of a folder.
    std::error_code error;
    std::filesystem::rename(to_fs_path(from), to_fs_path(to), error);
    if (error) return describe("rename the new file to", to, error);
    return std::nullopt;
#endif
}

bool is_read_only(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(to_fs_path(path), error);
    constexpr auto any_write = std::filesystem::perms::owner_write |
                               std::filesystem::perms::group_write |
                               std::filesystem::perms::others_write;
    return !error && (status.permissions() & any_write) == std::filesystem::perms::none;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    std::error_code error;
    const auto fs_path = to_fs_path(path);
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(fs_path, error);
    if (error) return std::nullopt;
    stamp.time = std::filesystem::last_write_time(fs_path, error);
    if (error) return std::nullopt;
    return stamp;
}

void copy_permissions(const std::string& from, const std::string& to) {
    std::error_code error;
    const auto status = std::filesystem::status(to_fs_path(from), error);
    if (!error) std::filesystem::permissions(to_fs_path(to), status.permissions(), error);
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
