/*
 * Collects bytes into a partial line that lives across calls to feed; finish hands out what is
 * left and clears the state.
 */
#include "platform/line_splitter.h"

#include "platform/utf8.h"

namespace sonavel::platform {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    for (char c : chunk) {
        // For "a\r" then "\nb", the second chunk's LF is dropped, so no empty line follows "a".
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            lines.push_back(sanitize_utf8(partial_) + "\n");
            partial_.clear();
        } else {
            partial_ += c;
        }
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    after_cr_ = false;
    if (partial_.empty()) return std::nullopt;
    std::string last = sanitize_utf8(partial_);
    partial_.clear();
    return last;
}

}  // namespace sonavel::platform
