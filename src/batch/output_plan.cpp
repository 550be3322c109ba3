/*
 * Decides where each output goes and whether a run may start. An output's path is built from its
 * input, the folder the input was listed from and the chosen place. The finished list is then
 * checked against the inputs, and the first conflict is returned as data that can be turned into a
 * message. Paths are compared through their identity keys, so that two spellings of one file count
 * as the same. Only the last function touches the disk to create anything, making the output
 * folder and testing that it can be written.
 */
#include "batch/output_plan.h"

#include <filesystem>
#include <map>

#include "batch/file_walk.h"
#include "core/constants.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace {

// A backslash separates only on Windows; elsewhere it is an ordinary character in a name.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The name without its extension: the extension is the name from its last
// dot on, where dots at the very start of the name do not count.
std::string_view stem_of(std::string_view name) {
    const std::size_t first_non_dot = name.find_first_not_of('.');
    const std::size_t last_dot = name.rfind('.');
    // ".hidden" and "..." have no extension and are returned whole, while "a.b.flac" gives "a.b".
    if (first_non_dot == std::string_view::npos || last_dot == std::string_view::npos ||
        last_dot <= first_non_dot)
        return name;
    return name.substr(0, last_dot);
}

// Stops at one character, so that the root "/" does not become an empty path.
std::string without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

}  // namespace

bool lies_in(std::string_view path, std::string_view folder) {
    const std::string key = platform::same_file_key(path);
    const std::string folder_key = platform::same_file_key(without_trailing_separators(folder));
    if (folder_key.empty() || !key.starts_with(folder_key)) return false;
    // A shared beginning is not enough: "/music2/a.wav" starts with "/music" but lies elsewhere,
    // so a separator must follow. The last test is for a root such as "/", which ends in the
    // separator itself. The folder counts as lying in itself.
    return key.size() == folder_key.size() || is_separator(key[folder_key.size()]) ||
           is_separator(folder_key.back());
}

std::string output_path_for(std::string_view input, std::string_view root,
                            std::string_view output_format_name, const OutputPlace& place) {
    const std::string_view name = base_name(input);
    // Beside its input an output gets "-Normalized" even if names are to be kept, since it could
    // otherwise take the input's own path. In an output folder the suffix is dropped when
    // `keep_names` is set.
    const std::string file_name = std::string(stem_of(name)) +
                                  (place.folder.empty() || !place.keep_names ? "-Normalized" : "") +
                                  constants::output_extension_for_format(
                                      constants::output_format_of_input(input, output_format_name));
    if (place.folder.empty())
        return std::string(input.substr(0, input.size() - name.size())) + file_name;
    // The folders between the one it was listed from and the file itself.
    std::string below;
    const std::string_view folder = input.substr(0, input.size() - name.size());
    // With the root "/music", the input "/music/x/y/a.wav" leaves "x/y/" to be rebuilt in the
    // output folder. An input without a root, or outside it, goes directly into that folder.
    if (!root.empty() && lies_in(input, root)) {
        std::size_t start = without_trailing_separators(root).size();
        while (start < folder.size() && is_separator(folder[start])) ++start;
        below = std::string(folder.substr(start));
    }
    std::string output = platform::native_separators(without_trailing_separators(place.folder));
    // Joining name by name gives the separators of the platform and drops empty pieces, so "x//y/"
    // adds just x and y.
    for (std::size_t at = 0; at < below.size();) {
        std::size_t end = at;
        while (end < below.size() && !is_separator(below[end])) ++end;
        if (end > at) output = platform::join_path(output, below.substr(at, end - at));
        at = end + 1;
    }
    return platform::join_path(output, file_name);
}

// `outputs` must run parallel to `inputs`, as both are read with one index. The inputs are all
// registered before any output is tested, because an output can hit an input that comes later in
// the list.
std::optional<Refusal> refusal_of(const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs, bool replaces_outputs,
                                  const OutputPlace& place) {
    std::map<std::string, std::size_t> input_at;  // identity of an input -> its index
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!place.folder.empty() && lies_in(inputs[i], place.folder))
            return Refusal{Refusal::Kind::input_in_output_folder, inputs[i], "", place.folder};
        input_at.emplace(platform::same_file_key(inputs[i]), i);
    }
    std::map<std::string, std::size_t> writers;  // identity of an output -> its input
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string key = platform::same_file_key(outputs[i]);
        // Two inputs can share an output: "a.flac" and "a.mp3" both become "a-Normalized.wav" when
        // written as WAV beside themselves. An input listed twice is caught here too. This holds
        // whether or not outputs are replaced.
        if (const auto [other, fresh] = writers.emplace(key, i); !fresh)
            return Refusal{Refusal::Kind::same_output, inputs[other->second], inputs[i],
                           outputs[i]};
        // Only an output that will be written can spoil an input.
        if (const auto input = input_at.find(key); input != input_at.end() && replaces_outputs)
            return Refusal{Refusal::Kind::over_input, inputs[i], inputs[input->second], outputs[i]};
    }
    return std::nullopt;
}

std::string refusal_text(const Refusal& refusal) {
    switch (refusal.kind) {
        case Refusal::Kind::same_output:
            return "\"" + refusal.first + "\" and \"" + refusal.second +
                   "\" would both be written to \"" + refusal.path + "\"; nothing was run";
        case Refusal::Kind::over_input:
            return "\"" + refusal.first + "\" would be written over \"" + refusal.second +
                   "\", an input of this run; nothing was run";
        // Leaves the switch for the return below it, so that the function ends with a return on
        // every path.
        case Refusal::Kind::input_in_output_folder:
            break;
    }
    return "\"" + refusal.first + "\" lies in the output folder \"" + refusal.path +
           "\", where it could be an output of an earlier run; nothing was run";
}

std::optional<std::string> prepare_output_folder(const OutputPlace& place) {
    if (place.folder.empty()) return std::nullopt;
    std::error_code error;
    const auto folder = platform::to_fs_path(place.folder);
    std::filesystem::create_directories(folder, error);
    // The outcome is judged by whether the folder is there now, not by the error of the creation
    // before. A folder that existed already passes, and a plain file of that name does not.
    if (!std::filesystem::is_directory(folder, error))
        return "the output folder \"" + place.folder + "\" cannot be made";
    if (!platform::folder_is_writable(place.folder))
        return "the output folder \"" + place.folder + "\" cannot be written";
    return std::nullopt;
}

}  // namespace sonavel::batch
