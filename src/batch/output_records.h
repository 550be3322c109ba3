// What each output was made from and with which settings, kept in the data
// folder, so that running a folder again renders only what changed: an
// output newer than its input, made from it with the settings of today's
// batch, is up to date.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace sonavel::batch {

class OutputRecords {
  public:
    // Reads `file`; a missing or unreadable one holds no records.
    explicit OutputRecords(std::string file);

    // The output exists, is newer than the input, and was last made from it
    // with these settings.
    bool up_to_date(const std::string& input, const std::string& output,
                    const std::string& settings) const;
    void record(const std::string& input, const std::string& output, const std::string& settings);

    // Writes every record beside the file and puts it in the file's place;
    // the system's words when that fails.
    std::optional<std::string> save() const;

  private:
    struct Made {
        std::string input;
        std::string settings;
    };
    std::string file_;
    std::map<std::string, Made> made_;  // identity of an output -> what it was made from
};

// "outputs.json" in the data folder.
std::string output_records_file(const std::string& data_folder);

}  // namespace sonavel::batch
