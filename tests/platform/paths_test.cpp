#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace sonavel::platform
