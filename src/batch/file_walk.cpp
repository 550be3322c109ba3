#include "batch/file_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/constants.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace fs = std::filesystem;

std::string_view base_name(std::string_view path) {
#ifdef _WIN32
    const auto separator = path.find_last_of("\\/");
#else
    const auto separator = path.rfind('/');
#endif
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool is_accepted_audio_file(std::string_view path) {
    std::string name(base_name(path));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(constants::AUDIO_FILE_EXTENSIONS.begin(),
                       constants::AUDIO_FILE_EXTENSIONS.end(),
                       [&](const auto& row) { return name.ends_with(row.extension); });
}

namespace {

void walk(const std::string& folder, std::vector<std::string>& found) {
    std::error_code error;
    fs::directory_iterator entries(platform::to_fs_path(folder), error);
    if (error) return;  // unreadable: skipped, the walk goes on elsewhere
    std::vector<std::string> sub_folders;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = platform::to_utf8(entries->path().filename());
        std::error_code kind_error;
        if (entries->is_symlink(kind_error)) {
            // A link to a folder is not followed; a link to a file is a file.
            if (!entries->is_directory(kind_error) && is_accepted_audio_file(name))
                found.push_back(platform::join_path(folder, name));
        } else if (entries->is_directory(kind_error)) {
            sub_folders.push_back(platform::join_path(folder, name));
        } else if (is_accepted_audio_file(name)) {
            found.push_back(platform::join_path(folder, name));
        }
    }
    for (const auto& sub_folder : sub_folders) walk(sub_folder, found);
}

}  // namespace

std::vector<std::string> walk_audio_files(const std::string& folder) {
    std::vector<std::string> found;
    walk(folder, found);
    return found;
}

}  // namespace sonavel::batch
