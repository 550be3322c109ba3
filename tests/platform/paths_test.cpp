#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace sonavel::platform {
namespace {

TEST(JoinPath, AddsTheSeparatorOnlyWhenMissing) {
    const std::string sep(1, PATH_SEPARATOR);
    EXPECT_EQ(join_path("tools", "ffmpeg"), "tools" + sep + "ffmpeg");
    EXPECT_EQ(join_path("tools" + sep, "ffmpeg"), "tools" + sep + "ffmpeg");
    EXPECT_EQ(join_path("tools/", "ffmpeg"), "tools/ffmpeg");
    EXPECT_EQ(join_path("", "ffmpeg"), "ffmpeg");
}

TEST(Paths, Utf8TextSurvivesTheRoundTrip) {
    const std::string name = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87.wav";
    EXPECT_EQ(to_utf8(to_fs_path(name)), name);
}

// Whether two paths name one file, on the system the test runs on: exact
// bytes elsewhere, every script's case and either slash on Windows.
TEST(SameFileKey, FollowsTheSystemsRuleForNames) {
    const struct {
        const char* a;
        const char* b;
        bool same_on_windows;
    } cases[] = {
        {"C:\\Music\\Song.wav", "C:\\Music\\Song.wav", true},
        {"C:\\Music\\Song.wav", "c:\\music\\SONG.WAV", true},
        {"C:/Music/Song.wav", "C:\\Music\\Song.wav", true},
        {"/m/\xC3\x85ngest-Normalized.wav", "/m/\xC3\xA5ngest-Normalized.WAV", true},  // Å, å
        {"/m/\xC3\x9C\xC3\x9F.wav", "/m/\xC3\xBC\xC3\x9F.wav", true},                  // Ü, ü
        {"/m/\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.wav",
         "/m/\xD0\xBF\xD0\x95\xD0\xA1\xD0\x9D\xD0\xAF.wav", true},  // Песня, пЕСНЯ
        {"/m/Song.wav", "/m/Song 2.wav", false},
        {"/m/e\xCC\x81.wav", "/m/\xC3\xA9.wav", false},  // composed or not: other names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
#ifdef _WIN32
        const bool same = c.same_on_windows;
#else
        const bool same = std::string_view(c.a) == c.b;
#endif
        EXPECT_EQ(same_file_key(c.a) == same_file_key(c.b), same);
    }
    EXPECT_EQ(same_file_key(""), "");
}

TEST(BasePath, IsTheFolderOfTheRunningExecutable) {
    const auto base = to_fs_path(base_path());
    EXPECT_TRUE(base.is_absolute());
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists(base / "sonavel_platform_tests.exe"));
#else
    EXPECT_TRUE(std::filesystem::exists(base / "sonavel_platform_tests"));
#endif
}

TEST(DataPath, WritableBaseKeepsEverythingBesideTheProgram) {
    testing::TempDir base, user;
    const std::string user_folder = testing::utf8(user.path() / "sonavel");
    EXPECT_EQ(data_path_for(testing::utf8(base.path()), user_folder), testing::utf8(base.path()));
    EXPECT_FALSE(std::filesystem::exists(user.path() / "sonavel")) << "nothing made in vain";
    EXPECT_TRUE(std::filesystem::is_empty(base.path())) << "the write probe is removed";
}

TEST(DataPath, UnwritableBaseMovesToTheUserFolder) {
    // Root writes into any folder, so "unwritable" is a base path that is no
    // folder at all; the rule is the same.
    testing::TempDir scratch;
    testing::write_file(scratch.path() / "program", "");
    const std::string base = testing::utf8(scratch.path() / "program");
    const std::string user_folder =
        testing::utf8(scratch.path() / "data" / "Sonavel \xF0\x9F\xA6\x87");
    EXPECT_EQ(data_path_for(base, user_folder), user_folder);
    EXPECT_TRUE(std::filesystem::is_directory(to_fs_path(user_folder)));
    EXPECT_TRUE(folder_is_writable(user_folder));

    // A user folder that cannot be made either: the base, so that the error
    // later names the program's own folder.
    const std::string impossible = testing::utf8(scratch.path() / "program" / "sonavel");
    EXPECT_EQ(data_path_for(base, impossible), base);
    EXPECT_EQ(data_path_for(base, ""), base);
}

#ifndef _WIN32
TEST(DataPath, UserFolderFollowsTheXdgRules) {
    const char* saved_home = std::getenv("HOME");
    const char* saved_data = std::getenv("XDG_DATA_HOME");
    const std::string home = saved_home ? saved_home : "";
    const std::string data = saved_data ? saved_data : "";
    const struct {
        const char* home;
        const char* data_home;  // nullptr: unset
        std::string folder;
    } cases[] = {
        {"/home/ada", "/srv/data", "/srv/data/sonavel"},
        {"/home/ada", nullptr, "/home/ada/.local/share/sonavel"},
        {"/home/ada", "", "/home/ada/.local/share/sonavel"},
        {"/home/ada", "relative/data", "/home/ada/.local/share/sonavel"},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        setenv("HOME", c.home, 1);
        if (c.data_home)
            setenv("XDG_DATA_HOME", c.data_home, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(user_data_path(), c.folder)
            << c.home << " / " << (c.data_home ? c.data_home : "-");
    }
    if (saved_home)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
    if (saved_data)
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
#endif

}  // namespace
}  // namespace sonavel::platform
