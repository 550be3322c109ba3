#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::platform {

// Turns a byte stream that arrives in chunks into text lines. LF, CR and
// CR LF all end a line, and each complete line is handed out ending in one
// "\n". A line is handed out as soon as its ending arrives (progress lines end
// in a lone CR and must show at once), and a partial line, including a split
// UTF-8 sequence, waits for the next chunk. Lines come out as valid UTF-8.
class LineSplitter {
  public:
    std::vector<std::string> feed(std::string_view chunk);
    // The last line if the stream ended without a line ending.
    std::optional<std::string> finish();

  private:
    std::string partial_;
    bool after_cr_ = false;  // a LF right after a CR belongs to that CR
};

}  // namespace sonavel::platform
