/*
 * Compares the quoting of single arguments, and the joining of several into one Windows command
 * line, with literal expected strings; no program is started.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace sonavel::platform {
namespace {

// Quotes appear only for an empty argument or one holding a blank, tab or quote. Within them,
// backslashes double only before a quote, the closing one included.
TEST(QuoteWindowsArgument, ReadsBackThroughCommandLineToArgvRules) {
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Music\\", "C:\\Music\\"},  // no blank: backslashes stay as they are
        {"C:\\My Music\\", "\"C:\\My Music\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\\\\server\\share", "\\\\server\\share"},
        {"M\xC3\xB6rkvinge \xF0\x9F\xA6\x87.wav", "\"M\xC3\xB6rkvinge \xF0\x9F\xA6\x87.wav\""},
        {"loudnorm=I=-14.0:TP=-1.0", "loudnorm=I=-14.0:TP=-1.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, JoinsQuotedArgumentsWithBlanks) {
    // The empty last argument must show as "", or it would vanish from the line.
    EXPECT_EQ(windows_command_line({"C:\\Tools\\ffmpeg.exe", "-i", "D:\\My Music\\a.wav", ""}),
              "C:\\Tools\\ffmpeg.exe -i \"D:\\My Music\\a.wav\" \"\"");
}

}  // namespace
}  // namespace sonavel::platform
