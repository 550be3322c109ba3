#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sonavel::platform {

// Puts the file at `from` in the place of `to`, replacing whatever is there.
// Returns the description of the failure, or nothing on success.
std::optional<std::string> replace_file(const std::string& from, const std::string& to);

// std::fopen for a path of any name: on Windows through the wide-character
// call, since the narrow one reads names in the system's code page.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Whether no one may write the file at `path`: the user's mark that a file
// is not to be changed, which root and a rename would both pass over.
// False for a file that cannot be looked at.
bool is_read_only(const std::string& path);

// What tells one state of a file from another without reading it: its size
// and its modification time. A file another program wrote, or put in its
// place, has another stamp.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; none for a file that cannot be looked at.
std::optional<FileStamp> file_stamp(const std::string& path);

// Gives the file at `to` the permissions of the file at `from`; a failure
// is ignored.
void copy_permissions(const std::string& from, const std::string& to);

// Removes the file at `path` if there is one; a failure is ignored.
void remove_file_quietly(const std::string& path);

// Copies the file at `from` to `to`, replacing a file there; the system's
// words for a failure, or nothing.
std::optional<std::string> copy_file_to(const std::string& from, const std::string& to);

// Makes the folder that holds `path`, and every missing folder above it; the
// system's words for a failure, or nothing.
std::optional<std::string> make_folder_of(const std::string& path);

}  // namespace sonavel::platform
