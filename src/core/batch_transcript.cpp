/*
 * Keeps the text of one batch in a file, with the previous text as backup. An open file_ is the
 * sign that text is being kept: before start(), or after a failed open, write or flush, it is
 * empty, so append() and flush() do nothing and path() returns nothing until start() succeeds.
 */
#include "core/batch_transcript.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/app_logger.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::core {

std::optional<std::string> BatchTranscript::start(const std::string& path) {
    // The file must be closed before it can be renamed on Windows.
    file_.reset();
    path_ = path;
    const auto fs_path = platform::to_fs_path(path);
    const auto backup = platform::to_fs_path(path + ".1");
    std::error_code ignored;
    if (std::filesystem::exists(fs_path, ignored)) {
        std::filesystem::remove(backup, ignored);
        std::filesystem::rename(fs_path, backup, ignored);
    }
    // If the move above failed, "wb" empties the old file, and its text is lost.
    file_.reset(platform::open_file(fs_path, "wb"));
    if (!file_) return std::generic_category().message(errno);
    return std::nullopt;
}

void BatchTranscript::append(const std::string& text) {
    if (!file_) return;
    const std::string lines = with_crlf(text);
    if (std::fwrite(lines.data(), 1, lines.size(), file_.get()) != lines.size()) file_.reset();
}

void BatchTranscript::flush() {
    if (file_ && std::fflush(file_.get()) != 0) file_.reset();
}

std::optional<std::string> BatchTranscript::path() const {
    if (!file_) return std::nullopt;
    return path_;
}

}  // namespace sonavel::core
