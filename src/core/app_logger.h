// Writes the batch logs (normalization.log, analysis.log) in the data path:
// CR LF line ends, one flush per record, rotation into one ".1" backup, and a
// single-entry mode in which each batch starts its log afresh.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sonavel::core {

class AppLogger {
  public:
    AppLogger(long long log_size_kb, bool single_entry);
    AppLogger(long long log_size_kb, bool single_entry, std::string base_path);

    // mode "w" in single-entry mode replaces the file by `message`; anything
    // else appends `message` as one record. Returns the system's error text
    // when the file cannot be opened for appending (the record is lost and
    // the next append tries again); other failures lose the record quietly.
    std::optional<std::string> log(const std::string& filename, const std::string& message,
                                   const std::string& mode = "a");

    // Where a file of `filename` beside the logs lies.
    std::string path_of(const std::string& filename) const;

    long long max_bytes;  // 0 or less: never rotate
    bool single_entry;

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using Appender = std::unique_ptr<std::FILE, FileCloser>;

    std::map<std::string, Appender> _loggers;
    std::string base_path_;
};

// `text` with every line ended by CR LF, as the logs are written.
std::string with_crlf(const std::string& text);

// The current log writer, made from the settings on first use.
AppLogger& app_logger();
// Replaces the current writer by one made from the current settings.
void reinit_logger();
// Makes `logger` the current writer (tests point the logs at a folder of
// their own with it).
void install_logger(std::unique_ptr<AppLogger> logger);

}  // namespace sonavel::core
