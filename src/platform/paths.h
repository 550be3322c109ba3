// Paths travel as UTF-8 text; these helpers are the one place that turns them
// into file-system paths and knows the system's separator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::platform {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The last part of a path: what follows its last separator ('\\' or '/' on
// Windows, '/' elsewhere), or the whole path when it has none.
std::string_view file_name(std::string_view path);

// A file-system path from UTF-8 text, whatever the system's own encoding.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& path);

// The path with the system's own separator throughout: on Windows every '/'
// (as Qt's pickers and many users write them) becomes '\\', so that a path
// made from it and `join_path` shows one kind; elsewhere the path as it is.
std::string native_separators(std::string_view path);

// `name` inside `folder`, with the system's separator unless the folder
// already ends in one. An empty folder gives the bare name.
std::string join_path(std::string_view folder, std::string_view name);

// What two paths of one file have in common, for telling whether two paths
// name one file before either exists: the path itself where the file system
// tells names apart by their exact bytes; on Windows, '/' read as '\\' and
// every letter in upper case as the system folds it (in every script, not
// only ASCII: "Å" and "å" name one file there).
std::string same_file_key(std::string_view utf8_path);

// The folders where the system looks for the programs a user installed: those
// of PATH, in order. None on Windows, where the FFmpeg programs come in a
// folder of their own that the settings name.
std::vector<std::string> program_search_folders();

// The folder of the running executable, as an absolute path.
std::string base_path();

// The per-user folder for settings and logs: $XDG_DATA_HOME/sonavel, else
// ~/.local/share/sonavel; %APPDATA%\Sonavel on Windows. "" when the
// environment names no such place.
std::string user_data_path();

// Whether a file can be created in `folder` right now. Asked by trying, since
// permission bits say nothing of read-only mounts, ACLs or root.
bool folder_is_writable(const std::string& folder);

// Where settings and logs live. A portable copy keeps everything beside
// itself in `base` while it can be written there. Otherwise `user_folder`,
// created on the way: always for an installed copy, so that nothing is ever
// written under an install prefix, not even by root, who could. When the
// user folder cannot be made, a portable copy falls back to `base` (its
// failures then name the folder the user knows); an installed copy keeps
// the user folder, whose failures name it. Without any user folder, `base`.
std::string data_path_for(const std::string& base, const std::string& user_folder, bool portable);

}  // namespace sonavel::platform
