// Replacing a file: the new one takes the old one's place whole, and a
// replace that fails leaves the old one as it was, on every system.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(ReplaceFile, TheNewFileTakesTheOldOnesPlace) {
    TempDir dir;
    const fs::path old_file = dir.path() / "song.mp3", new_file = dir.path() / "song.mp3.new";
    write(old_file, "old sound");
    write(new_file, "new sound");
    EXPECT_EQ(platform::replace_file(new_file.string(), old_file.string()), std::nullopt);
    EXPECT_EQ(contents(old_file), "new sound");
    EXPECT_FALSE(fs::exists(new_file));
}

// The old file may be the user's original: a replace that cannot happen
// (its new file is gone, or a folder stands in the way) keeps it.
TEST(ReplaceFile, AReplaceThatFailsKeepsTheOldFile) {
    TempDir dir;
    const fs::path old_file = dir.path() / "song.mp3";
    write(old_file, "old sound");
    const auto missing = platform::replace_file((dir.path() / "gone").string(), old_file.string());
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("song.mp3"), std::string::npos) << *missing;
    EXPECT_EQ(contents(old_file), "old sound");

    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    write(folder / "inside", "kept");
    EXPECT_TRUE(platform::replace_file(old_file.string(), folder.string()).has_value());
    EXPECT_EQ(contents(old_file), "old sound");
    EXPECT_EQ(contents(folder / "inside"), "kept");
}

}  // namespace
}  // namespace sonavel::testing
