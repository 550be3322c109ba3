/*
 * Collects the files a batch can take from a folder tree, in the order a file manager would list
 * them. The walk appends to one shared list: it reads a folder completely, sorts that folder's own
 * share, and then descends into its sorted sub-folders. Files are chosen by name alone and are not
 * opened. Folders that cannot be read add nothing and raise no error, so an empty result does not
 * prove an empty folder.
 */
#include "batch/file_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/constants.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace fs = std::filesystem;

std::string_view base_name(std::string_view path) { return platform::file_name(path); }

// Only the name is lower-cased, so the extensions in both tables must be lower case to match. The
// test is on the end of the name, not on its last dot.
bool is_accepted_audio_file(std::string_view path) {
    std::string name(base_name(path));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto ends_so = [&](const auto& row) { return name.ends_with(row.extension); };
    return std::ranges::any_of(constants::AUDIO_FILE_EXTENSIONS, ends_so) ||
           std::ranges::any_of(constants::VIDEO_FILE_EXTENSIONS, ends_so);
}

bool natural_less(std::string_view a, std::string_view b) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Changes ASCII letters only, which leaves the bytes of UTF-8 characters alone and keeps the
    // order independent of the locale.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            // Two numbers: without their leading zeros, the longer is the
            // larger, else the first differing digit decides.
            std::size_t a_end = i, b_end = j;
            while (a_end < a.size() && is_digit(a[a_end])) ++a_end;
            while (b_end < b.size() && is_digit(b[b_end])) ++b_end;
            // Leading zeros are skipped but the last digit is kept, so "000" is compared as "0".
            std::size_t a_start = i, b_start = j;
            while (a_start + 1 < a_end && a[a_start] == '0') ++a_start;
            while (b_start + 1 < b_end && b[b_start] == '0') ++b_start;
            const std::string_view a_number = a.substr(a_start, a_end - a_start);
            const std::string_view b_number = b.substr(b_start, b_end - b_start);
            // Comparing lengths and then digits avoids converting to an integer, so a digit run of
            // any length works. "2" comes before "10" because it is shorter; "007" and "7" are
            // equal here, and the comparison goes on after them.
            if (a_number.size() != b_number.size()) return a_number.size() < b_number.size();
            if (a_number != b_number) return a_number < b_number;
            i = a_end;
            j = b_end;
            continue;
        }
        const char x = lower(a[i]), y = lower(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    // One name has run out: the one with less left comes first, "Track" before "Track 1". If both
    // are used up, the bytes decide, which puts "01" before "1" and keeps names that differ from
    // counting as equal.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

namespace {

void walk(const std::string& folder, std::vector<std::string>& found) {
    std::error_code error;
    fs::directory_iterator entries(platform::to_fs_path(folder), error);
    if (error) return;  // unreadable: skipped, the walk goes on elsewhere
    // `found` already holds files of the folders visited before, so the sort below must start here
    // or it would mix them with this folder's.
    const std::size_t first_of_folder = found.size();
    std::vector<std::string> sub_folders;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = platform::to_utf8(entries->path().filename());
        // Kept apart from `error`, so that an entry whose kind cannot be read does not end the
        // listing of the whole folder.
        std::error_code kind_error;
        // Links are tested first because `is_directory` looks through them; otherwise a link to a
        // parent folder would send the walk round in circles.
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
    const auto by_name = [](const std::string& x, const std::string& y) {
        return natural_less(base_name(x), base_name(y));
    };
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(first_of_folder), found.end(), by_name);
    std::sort(sub_folders.begin(), sub_folders.end(), by_name);
    for (const auto& sub_folder : sub_folders) walk(sub_folder, found);
}

}  // namespace

std::vector<std::string> walk_audio_files(const std::string& folder) {
    std::vector<std::string> found;
    // The files found are the folder joined with their names: one separator.
    walk(platform::native_separators(folder), found);
    return found;
}

}  // namespace sonavel::batch
