/*
 * Checks how paths are joined, converted, compared and chosen as the data folder. The data folder
 * tests build real folders in a scratch directory or change environment variables, which belong to
 * the whole process and are put back at the end. Expectations that differ between Windows and
 * other systems are selected by the preprocessor.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "support/temp_dir.h"

namespace sonavel::platform {
namespace {

TEST(JoinPath, AddsTheSeparatorOnlyWhenMissing) {
    const std::string sep(1, PATH_SEPARATOR);
    EXPECT_EQ(join_path("tools", "ffmpeg"), "tools" + sep + "ffmpeg");
    EXPECT_EQ(join_path("tools" + sep, "ffmpeg"), "tools" + sep + "ffmpeg");
    // A slash already at the end counts as a separator on Windows too, so no backslash is added
    // after it.
    EXPECT_EQ(join_path("tools/", "ffmpeg"), "tools/ffmpeg");
    // An empty folder must add no separator: "/ffmpeg" would point at the root instead of a
    // relative name.
    EXPECT_EQ(join_path("", "ffmpeg"), "ffmpeg");
}

TEST(Paths, Utf8TextSurvivesTheRoundTrip) {
    const std::string name = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87.wav";
    EXPECT_EQ(to_utf8(to_fs_path(name)), name);
}

// Whether two paths name one file, on the system the test runs on: exact
// bytes elsewhere, every script's case and either slash on Windows.
TEST(SameFileKey, FollowsTheSystemsRuleForNames) {
    // The flag is read on Windows alone. Elsewhere the bytes decide, and just the first row holds
    // two equal names.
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
        // The string_view makes this a comparison of the characters; two bare const char* would
        // compare addresses.
        const bool same = std::string_view(c.a) == c.b;
#endif
        // Only the equality of two keys is checked, not their text, so the form of a key may
        // change freely.
        EXPECT_EQ(same_file_key(c.a) == same_file_key(c.b), same);
    }
    EXPECT_EQ(same_file_key(""), "");
}

// Looks for the test program itself in the returned folder, so the name below must follow the name
// of the test executable.
TEST(BasePath, IsTheFolderOfTheRunningExecutable) {
    const auto base = to_fs_path(base_path());
    EXPECT_TRUE(base.is_absolute());
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists(base / "sonavel_platform_tests.exe"));
#else
    EXPECT_TRUE(std::filesystem::exists(base / "sonavel_platform_tests"));
#endif
}

TEST(DataPath, OnlyAPortableCopyKeepsEverythingBesideTheProgram) {
    // Root writes into any folder, so "unwritable" is a base path that is no
    // folder at all; the rule is the same.
    enum class Base { writable, unwritable };
    // makeable does not exist yet but can be created, impossible lies below a plain file, and none
    // is an empty path.
    enum class User { makeable, impossible, none };
    enum class Answer { base, user };
    // A portable copy turns to the user folder only if its base is unwritable and the user folder
    // can be made; if both fail, the base is still the answer. An installed copy takes a named
    // user folder even when it cannot be made, and the base only when none is named.
    const struct {
        bool portable;
        Base base;
        User user;
        Answer answer;
    } cases[] = {
        {true, Base::writable, User::makeable, Answer::base},
        {true, Base::unwritable, User::makeable, Answer::user},
        {true, Base::unwritable, User::impossible, Answer::base},
        {true, Base::writable, User::none, Answer::base},
        // An installed copy never writes beside itself while any user folder
        // is named, even where it could (root in /usr/lib).
        {false, Base::writable, User::makeable, Answer::user},
        {false, Base::unwritable, User::makeable, Answer::user},
        {false, Base::writable, User::impossible, Answer::user},
        {false, Base::writable, User::none, Answer::base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "portable " << c.portable << ", base " << static_cast<int>(c.base)
                     << ", user " << static_cast<int>(c.user));
        // Made anew for each row, as a user folder left by an earlier row would spoil the check
        // that it is created only when used.
        testing::TempDir scratch;
        std::filesystem::create_directories(scratch.path() / "program");
        // A plain file, below which not even root can create anything; it serves as the unwritable
        // base and as the parent of the impossible user folder.
        testing::write_file(scratch.path() / "not a folder", "");
        const std::string base =
            testing::utf8(scratch.path() / (c.base == Base::writable ? "program" : "not a folder"));
        // For makeable, the parent "data" is missing as well, so two levels have to be created,
        // the last with a blank and a non-ASCII character in its name.
        const std::string user_folder =
            c.user == User::none ? ""
            : c.user == User::makeable
                ? testing::utf8(scratch.path() / "data" / "Sonavel \xF0\x9F\xA6\x87")
                : testing::utf8(scratch.path() / "not a folder" / "sonavel");

        const std::string answer = data_path_for(base, user_folder, c.portable);

        // The chosen path comes back exactly as it was passed in.
        EXPECT_EQ(answer, c.answer == Answer::base ? base : user_folder);
        EXPECT_EQ(std::filesystem::is_directory(to_fs_path(user_folder)),
                  c.user == User::makeable && c.answer == Answer::user)
            << "the user folder is made when it is used, and only then";
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "program"))
            << "the write probe is removed";
    }
}

#ifndef _WIN32
// An absolute XDG_DATA_HOME wins. Unset, empty or relative, it is ignored in favour of
// .local/share under HOME, and an empty HOME gives way to the home folder in the account's
// password entry.
TEST(DataPath, UserFolderFollowsTheXdgRules) {
    const char* saved_home = std::getenv("HOME");
    const char* saved_data = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. The pointers
    // themselves serve later only to tell an unset variable from an empty one.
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
        // No HOME at all: the account's home folder, never "".
        {"", nullptr, std::string(getpwuid(getuid())->pw_dir) + "/.local/share/sonavel"},
    };
    for (const auto& c : cases) {
        setenv("HOME", c.home, 1);
        if (c.data_home)
            setenv("XDG_DATA_HOME", c.data_home, 1);
        else
            unsetenv("XDG_DATA_HOME");
        // EXPECT rather than ASSERT: a failing row must not leave the test before the variables
        // are restored below.
        EXPECT_EQ(user_data_path(), c.folder)
            << c.home << " / " << (c.data_home ? c.data_home : "-");
    }
    // A variable that was unset at the start is removed again, not left empty, so later tests in
    // this process see the same environment.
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
