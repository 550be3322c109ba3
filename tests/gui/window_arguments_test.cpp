#include "gui/window_arguments.h"

#include <gtest/gtest.h>

#include "core/constants.h"

namespace sonavel::gui {
namespace {

using Action = WindowArguments::Action;

TEST(WindowArguments, HelpAndVersionBeforeTheOptionsEndEverythingElseIsAPath) {
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> paths;
    } cases[] = {
        {{}, Action::open_window, {}},
        {{"Album", "song.wav"}, Action::open_window, {"Album", "song.wav"}},
        {{"--help"}, Action::show_help, {}},
        {{"song.wav", "-h"}, Action::show_help, {"song.wav"}},
        {{"--version", "--help"}, Action::show_version, {}},
        // After "--" nothing is an option, and "--" itself is no path.
        {{"--", "--help", "-intro.wav"}, Action::open_window, {"--help", "-intro.wav"}},
        {{"a.wav", "--", "--version"}, Action::open_window, {"a.wav", "--version"}},
        // Unknown dashes stay paths, as they always were.
        {{"-weird name.wav"}, Action::open_window, {"-weird name.wav"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const WindowArguments parsed = parse_window_arguments(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        if (c.action == Action::open_window) {
            EXPECT_EQ(parsed.paths, c.paths);
        }
    }
}

TEST(WindowArguments, HelpNamesTheOptionsThePathsAndTheFiles) {
    const std::string help = window_help_text();
    EXPECT_TRUE(help.starts_with("Usage: sonavel [OPTION]... [PATH]...\n")) << help;
    for (const char* text : {"--help", "--version", "PATH", ".wav .mp3 .flac .aac .ogg .m4a .opus",
                             "Exit status:", "Files:", "options.ini", "normalization.log",
                             "analysis.log", "portable.txt", "Examples:"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace sonavel::gui
