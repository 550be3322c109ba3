// The whole text of a batch as the window's panel showed it, kept in a file
// beside the logs for when the panel has let its earliest lines go. Each
// batch starts the file afresh; the one before stays as its ".1" backup, as
// a log's does.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace sonavel::core {

class BatchTranscript {
  public:
    // Starts the file at `path` afresh, after moving what it held to its
    // backup; the system's words when it cannot be written (nothing is
    // kept then).
    std::optional<std::string> start(const std::string& path);
    // Adds `text`, its lines ended as the logs end theirs; written out at
    // flush(). A failure to write closes the file.
    void append(const std::string& text);
    void flush();
    // Where the text goes; nothing before a start, or when it failed.
    std::optional<std::string> path() const;

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;
};

}  // namespace sonavel::core
