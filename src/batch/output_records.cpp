/*
 * Keeps a JSON object on disk that tells, for each output, the input and settings it was made
 * from. The constructor loads it into a map keyed by `platform::same_file_key`, `up_to_date`
 * checks a planned render against that map and the files' times, and `record` changes the map in
 * memory only. Nothing reaches the disk until `save` rewrites the whole file from the map. There
 * is no locking here, so a caller with several threads must serialise its calls.
 */
#include "batch/output_records.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace fs = std::filesystem;

OutputRecords::OutputRecords(std::string file) : file_(std::move(file)) {
    std::ifstream in(platform::to_fs_path(file_), std::ios::binary);
    if (!in) return;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // A damaged file costs renders, never a wrong skip: it holds nothing.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object() || !json.contains("outputs") || !json["outputs"].is_object()) return;
    for (const auto& [output, made] : json["outputs"].items()) {
        // A malformed entry is passed over on its own; the entries around it still load.
        if (!made.is_object() || !made.contains("input") || !made["input"].is_string() ||
            !made.contains("settings") || !made["settings"].is_string())
            continue;
        made_[platform::same_file_key(output)] = {made["input"].get<std::string>(),
                                                  made["settings"].get<std::string>()};
    }
}

bool OutputRecords::up_to_date(const std::string& input, const std::string& output,
                               const std::string& settings) const {
    const auto made = made_.find(platform::same_file_key(output));
    // The map is asked first, so the files' times are read only for a recorded output whose input
    // and settings both match.
    if (made == made_.end() || made->second.settings != settings ||
        platform::same_file_key(made->second.input) != platform::same_file_key(input))
        return false;
    std::error_code error;
    const auto output_time = fs::last_write_time(platform::to_fs_path(output), error);
    // A missing output ends here, as its time cannot be read. Equal times count as out of date
    // below, because the comparison is strict.
    if (error) return false;
    const auto input_time = fs::last_write_time(platform::to_fs_path(input), error);
    return !error && output_time > input_time;
}

void OutputRecords::record(const std::string& input, const std::string& output,
                           const std::string& settings) {
    made_[platform::same_file_key(output)] = {input, settings};
}

std::optional<std::string> OutputRecords::save() const {
    nlohmann::ordered_json outputs = nlohmann::ordered_json::object();
    for (const auto& [output, made] : made_)
        outputs[output] = {{"input", made.input}, {"settings", made.settings}};
    const nlohmann::ordered_json json = {{"outputs", outputs}};
    // Written under another name first, so a write that fails halfway leaves the previous records
    // as they were.
    const std::string partial = file_ + ".new";
    {
        std::ofstream out(platform::to_fs_path(partial), std::ios::binary | std::ios::trunc);
        out << json.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) << "\n";
        out.flush();
        if (!out) {
            // Read before the removal below, which could change errno.
            const std::string reason = std::generic_category().message(errno);
            platform::remove_file_quietly(partial);
            return "could not write \"" + partial + "\": " + reason;
        }
    }
    if (auto error = platform::replace_file(partial, file_)) {
        platform::remove_file_quietly(partial);
        return error;
    }
    return std::nullopt;
}

std::string output_records_file(const std::string& data_folder) {
    return platform::join_path(data_folder, "outputs.json");
}

}  // namespace sonavel::batch
