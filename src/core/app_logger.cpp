/*
 * Writes records to log files that stay open between calls, and holds the process's current
 * logger. app_logger() hands that logger out, building it from the settings when there is none;
 * log() finds or opens the file for a name, rotates it when the next record would reach the limit,
 * then writes and flushes. No lock is taken, so callers must keep their calls from overlapping.
 */
#include "core/app_logger.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/config.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::core {

namespace fs = std::filesystem;

// Every line break, whichever kind, becomes CR LF.
std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            // Skipping the LF of a CR LF pair keeps it from counting twice: "a\r\nb\rc\n" gives
            // three lines, each ended by one CR LF.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

long long kilobytes_to_bytes(long long kilobytes) {
    // Clamping before the multiplication avoids signed overflow, which is undefined behaviour; 1
    // gives 1024 bytes, and a huge setting gives the largest value.
    constexpr long long kMax = std::numeric_limits<long long>::max() / 1024;
    if (kilobytes > kMax) return std::numeric_limits<long long>::max();
    if (kilobytes < -kMax) return std::numeric_limits<long long>::min();
    return kilobytes * 1024;
}

bool write_all(std::FILE* file, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
           std::fflush(file) == 0;
}

}  // namespace

std::string AppLogger::path_of(const std::string& filename) const {
    return platform::join_path(base_path_, filename);
}

AppLogger::AppLogger(long long log_size_kb, bool single_entry)
    : AppLogger(log_size_kb, single_entry, get_data_path()) {}

AppLogger::AppLogger(long long log_size_kb, bool single_entry, std::string base_path)
    : max_bytes(kilobytes_to_bytes(log_size_kb)),
      single_entry(single_entry),
      base_path_(std::move(base_path)) {}

std::optional<std::string> AppLogger::log(const std::string& filename, const std::string& message,
                                          const std::string& mode) {
    const fs::path path = platform::to_fs_path(platform::join_path(base_path_, filename));

    // With single_entry off, mode "w" falls through and appends. An appender already open for this
    // name stays in _loggers and, being in append mode, goes on at the file's new end.
    if (single_entry && mode == "w") {
        // A failure here only loses the header; the batch starts all the same.
        if (Appender file{platform::open_file(path, "wb")})
            write_all(file.get(), with_crlf(message));
        return std::nullopt;
    }

    auto appender = _loggers.find(filename);
    if (appender == _loggers.end()) {
        Appender opened{platform::open_file(path, "ab")};
        if (!opened)
            return "Could not open \"" + platform::to_utf8(path) +
                   "\": " + std::generic_category().message(errno);
        appender = _loggers.emplace(filename, std::move(opened)).first;
    }

    const std::string record = with_crlf(message + "\n");
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // A size that cannot be read counts as 0, which skips rotation.
    const long long on_disk = error ? 0 : static_cast<long long>(size);
    // With a limit of 1024 bytes and 1000 on disk, a record of 23 bytes is appended and one of 24
    // rotates first. An empty file is not rotated, so a record larger than the limit is still
    // written.
    if (max_bytes > 0 && on_disk > 0 &&
        on_disk + static_cast<long long>(record.size()) >= max_bytes) {
        // The file must be closed before it can be renamed on Windows.
        appender->second.reset();
        const fs::path backup = platform::to_fs_path(platform::to_utf8(path) + ".1");
        fs::remove(backup, error);
        fs::rename(path, backup, error);
        // If the rename failed, this goes on appending to the old file.
        appender->second.reset(platform::open_file(path, "ab"));
        if (!appender->second) {
            // Erasing the entry keeps a null file out of _loggers, so the next call opens it anew;
            // this record is lost.
            _loggers.erase(appender);
            return std::nullopt;
        }
    }
    write_all(appender->second.get(), record);
    return std::nullopt;
}

namespace {

std::unique_ptr<AppLogger>& current_logger() {
    static std::unique_ptr<AppLogger> logger;
    return logger;
}

}  // namespace

AppLogger& app_logger() {
    auto& logger = current_logger();
    // The reference returned below ends with its logger, at the next install_logger or
    // reinit_logger.
    if (!logger) reinit_logger();
    return *logger;
}

void install_logger(std::unique_ptr<AppLogger> logger) { current_logger() = std::move(logger); }

void reinit_logger() {
    const Config& config = app_config();
    // The settings are copied, so a later change in Config needs another call here; replacing the
    // old logger closes its files.
    current_logger() = std::make_unique<AppLogger>(
        config.log_file_size_kb, config.single_log_entry_enabled, config.data_path());
}

}  // namespace sonavel::core
