/*
 * Turns UTF-8 path text into file-system paths and back, builds and compares such text, and picks
 * the folder for the program's data. That choice rests on a real write attempt, which itself goes
 * through the joining and conversion helpers. Conversions between path forms keep no state, while
 * the write test and the choice of data folder can touch the disk.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#endif

namespace sonavel::platform {

std::string_view file_name(std::string_view path) {
#ifdef _WIN32
    const auto separator = path.find_last_of("\\/");
#else
    const auto separator = path.rfind('/');
#endif
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> program_search_folders() {
    std::vector<std::string> folders;
#ifndef _WIN32
    const char* path = std::getenv("PATH");
    std::string_view rest(path ? path : "");
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        // On the last entry `colon` is npos, so everything left is consumed and the loop ends.
        // "/a::/b" gives "/a" and "/b".
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        if (!folder.empty()) folders.push_back(folder);
    }
#endif
    return folders;
}

std::filesystem::path to_fs_path(std::string_view utf8) {
    // The char8_t view tells the path constructor that the bytes are UTF-8; plain char would be
    // read in the system's narrow encoding on Windows.
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string native_separators(std::string_view path) {
    std::string native(path);
#ifdef _WIN32
    std::replace(native.begin(), native.end(), '/', '\\');
#endif
    return native;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    const bool ends_in_separator =
        !folder.empty() && (folder.back() == PATH_SEPARATOR || folder.back() == '/');
    if (!folder.empty() && !ends_in_separator) joined += PATH_SEPARATOR;
    joined += name;
    return joined;
}

std::string same_file_key(std::string_view utf8_path) {
#ifdef _WIN32
    std::wstring wide = widen(utf8_path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // LCMapStringEx fails on a zero length, so an empty path gets its empty key here.
    if (wide.empty()) return {};
    // The invariant upper-case mapping is the one the system's ordinal,
    // case-blind comparison of names uses.
    std::wstring upper(wide.size(), L'\0');
    const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                      static_cast<int>(wide.size()), upper.data(),
                                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // When the mapping fails, the key still has its separators unified but keeps its case.
    if (written <= 0) return narrow(wide);
    upper.resize(static_cast<std::size_t>(written));
    return narrow(upper);
#else
    return std::string(utf8_path);
#endif
}

bool folder_is_writable(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(to_fs_path(folder), error)) return false;
    const auto probe = to_fs_path(join_path(folder, ".sonavel-write-probe"));
    const bool existed = std::filesystem::exists(probe, error);
    // Append mode creates a missing probe but leaves an existing one's content alone. The
    // temporary stream closes at the end of this statement, before the removal below.
    const bool writable = static_cast<bool>(std::ofstream(probe, std::ios::app | std::ios::binary));
    if (writable && !existed) std::filesystem::remove(probe, error);
    return writable;
}

std::string data_path_for(const std::string& base, const std::string& user_folder, bool portable) {
    // An installed copy with a user folder never probes `base`, because `portable` is tested
    // first.
    if ((portable && folder_is_writable(base)) || user_folder.empty()) return base;
    std::error_code error;
    // The error is not examined here: for a portable copy the write test below decides, and an
    // installed copy keeps the folder either way.
    std::filesystem::create_directories(to_fs_path(user_folder), error);
    return folder_is_writable(user_folder) || !portable ? user_folder : base;
}

}  // namespace sonavel::platform
