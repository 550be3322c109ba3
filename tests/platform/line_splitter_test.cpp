/*
 * Checks the cutting of a byte stream into lines, whatever the chunk borders, and the repair of
 * ill-formed UTF-8. Text goes in through feed(), which returns the lines completed so far, and
 * finish() then yields what was left without an ending.
 */
#include "platform/line_splitter.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace sonavel::platform {
namespace {

// Feeds the chunks and collects every line, the unterminated last one included.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : chunks)
        for (auto& line : splitter.feed(chunk)) lines.push_back(line);
    // After input that ended in CR or LF, finish() must hold nothing, or "x\r" would give a
    // second, empty line.
    if (auto last = splitter.finish()) lines.push_back(*last);
    return lines;
}

// Each ending comes out as a single LF. An LF right after a CR belongs to it, even in the next
// chunk, so LF, CR, CR LF, LF counts as four empty lines.
TEST(LineSplitter, TreatsLfCrAndCrLfAlike) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"mixed endings", {"a\rb\r\nc\nd"}, {"a\n", "b\n", "c\n", "d"}},
        {"CR LF split across chunks", {"a\r", "\nb\n"}, {"a\n", "b\n"}},
        {"partial line carried over", {"fr", "ame=1", "0\r"}, {"frame=10\n"}},
        {"empty lines kept", {"\n\r\r\n\n"}, {"\n", "\n", "\n", "\n"}},
        {"CR CR is two lines", {"a\r\rb"}, {"a\n", "\n", "b"}},
        {"nothing", {}, {}},
        {"trailing CR at the end", {"x\r"}, {"x\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(LineSplitter, HandsOutACrLineBeforeTheNextChunkArrives) {
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("size=1kB\r"), std::vector<std::string>{"size=1kB\n"});
    EXPECT_EQ(splitter.feed("\nsize=2kB\r"), std::vector<std::string>{"size=2kB\n"});
}

TEST(LineSplitter, KeepsAUtf8SequenceSplitAcrossChunks) {
    // "ö" is C3 B6; a split between its bytes must not be replaced.
    EXPECT_EQ(split({"M\xC3", "\xB6rk\n"}), std::vector<std::string>{"M\xC3\xB6rk\n"});
    // No line ending here: the four bytes are joined across the chunks and come out through
    // finish().
    EXPECT_EQ(split({"\xF0\x9F", "\xA6\x87"}), std::vector<std::string>{"\xF0\x9F\xA6\x87"});
}

// A cut-off but valid beginning such as E2 82 becomes one replacement. C0 can start no sequence,
// and ED cannot be followed by A0, so there each byte is replaced by itself.
TEST(SanitizeUtf8, ReplacesEachIllFormedSubpartWithOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xB6\xF0\x9F\xA6\x87", "\xC3\xB6\xF0\x9F\xA6\x87"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},                                   // truncated at the end
        {"\xC3(", fffd + "("},                            // lead byte without continuation
        {"\xE2\x82", fffd},                               // truncated three-byte sequence
        {"\xC0\xAF", fffd + fffd},                        // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80\x80", fffd + fffd},                        // stray continuation bytes
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out);
}

}  // namespace
}  // namespace sonavel::platform
