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
