#include "batch/file_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace sonavel::batch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::utf8;
using testing::write_file;

// Listing order inside one folder is the file system's; these tests compare
// sets per folder and the order between folders.
std::vector<std::string> names_below(const std::vector<std::string>& paths,
                                     const std::string& root) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.substr(root.size() + 1));
    return names;
}

TEST(WalkAudioFiles, TopDownAcceptedFilesOnly) {
    TempDir tree;
    const std::string root = utf8(tree.path());
    const char sep = platform::PATH_SEPARATOR;
    fs::create_directories(tree.path() / "B" / "deep");
    fs::create_directories(tree.path() / "empty");
    for (const char* name : {"Track.MP3", "live.Flac", ".wav", "notes.wav.txt", "cover.jpg"})
        write_file(tree.path() / name, "");
    write_file(tree.path() / "B" / "b.ogg", "");
    write_file(tree.path() / "B" / "deep" / "c.m4a", "");
    write_file(tree.path() / "B" / "deep" / "readme", "");

    const auto names = names_below(walk_audio_files(root), root);
    ASSERT_EQ(names.size(), 5u);
    // The folder's own files first, in any order, then the sub-folder's.
    std::vector<std::string> top(names.begin(), names.begin() + 3);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{".wav", "Track.MP3", "live.Flac"}));
    EXPECT_EQ(names[3], std::string("B") + sep + "b.ogg");
    EXPECT_EQ(names[4], std::string("B") + sep + "deep" + sep + "c.m4a");
}

TEST(WalkAudioFiles, NothingFromAMissingFolderOrAFile) {
    TempDir tree;
    write_file(tree.path() / "a.wav", "");
    EXPECT_TRUE(walk_audio_files(utf8(tree.path() / "missing")).empty());
    EXPECT_TRUE(walk_audio_files(utf8(tree.path() / "a.wav")).empty());
}

TEST(WalkAudioFiles, NonAsciiNamesTravelAsUtf8) {
    TempDir tree;
    const std::string folder = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87";
    fs::create_directories(tree.path() / testing::utf8_path(folder));
    write_file(tree.path() / testing::utf8_path(folder) / testing::utf8_path("S\xC3\xA5ng.wav"),
               "");
    const auto found = walk_audio_files(utf8(tree.path()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], platform::join_path(platform::join_path(utf8(tree.path()), folder),
                                            "S\xC3\xA5ng.wav"));
}

#ifndef _WIN32
TEST(WalkAudioFiles, LinksToFoldersAreNotFollowed) {
    TempDir tree, elsewhere;
    write_file(elsewhere.path() / "outside.wav", "");
    write_file(tree.path() / "inside.wav", "");
    fs::create_directory_symlink(elsewhere.path(), tree.path() / "linked");
    fs::create_directory_symlink(tree.path(), tree.path() / "loop");  // would never end
    fs::create_symlink(tree.path() / "inside.wav", tree.path() / "alias.wav");
    auto names = names_below(walk_audio_files(utf8(tree.path())), utf8(tree.path()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.wav", "inside.wav"}));
}
#endif

}  // namespace
}  // namespace sonavel::batch
