// Paths travel as UTF-8 text; these helpers are the one place that turns them
// into file-system paths and knows the system's separator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sonavel::platform {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// A file-system path from UTF-8 text, whatever the system's own encoding.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& path);

// `name` inside `folder`, with the system's separator unless the folder
// already ends in one. An empty folder gives the bare name.
std::string join_path(std::string_view folder, std::string_view name);

// The folder of the running executable, as an absolute path.
std::string base_path();

}  // namespace sonavel::platform
