/*
 * Builds folder trees on disk and checks which files walk_audio_files finds and in what order. A
 * folder's own accepted files come first, then its sub-folders, both sorted by natural_less, which
 * is also tested alone on pairs of names. Results are compared as paths relative to the root, so
 * the place of the temporary folder doesn't matter. Every test makes its own tree, so they can run
 * in any order.
 */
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

// Each path must start with the root and one separator, which is what the + 1 skips. A root that
// already ends in a separator would cost each name its first letter.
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
    // Three of these five are accepted. In notes.wav.txt the last extension decides, and cover.jpg
    // is no audio. The files are empty, so the walk can judge them by name alone.
    for (const char* name : {"Track.MP3", "live.Flac", ".wav", "notes.wav.txt", "cover.jpg"})
        write_file(tree.path() / name, "");
    write_file(tree.path() / "B" / "b.ogg", "");
    write_file(tree.path() / "B" / "deep" / "c.m4a", "");
    write_file(tree.path() / "B" / "deep" / "readme", "");

    const auto names = names_below(walk_audio_files(root), root);
    // By plain bytes "Track.MP3" would come before "live.Flac", since capitals sort first;
    // ignoring case turns them round. The folder "empty" adds nothing to the list.
    ASSERT_EQ(names.size(), 5u);
    // The folder's own files first, by name without regard to case, then
    // the sub-folder's.
    EXPECT_EQ(names, (std::vector<std::string>{".wav", "live.Flac", "Track.MP3",
                                               std::string("B") + sep + "b.ogg",
                                               std::string("B") + sep + "deep" + sep + "c.m4a"}));
    // The folder written with '/' (as Qt's pickers give it on Windows): the
    // same paths, each with the system's separator alone.
    std::string slashed = root;
    // Where the path holds no backslash this changes nothing, and the comparison below has two
    // equal inputs.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(walk_audio_files(slashed), walk_audio_files(root));
}

// Runs of digits are compared by value: 2 is less than 10 though '2' sorts after '1', and 007 is
// less than 8. The long pair starts at 2 to the power of 64, so digits can't simply be parsed into
// a 64-bit integer. Names equal but for case or leading zeros still get a fixed order.
TEST(NaturalLess, NumbersCountAsNumbersAndCaseIsIgnored) {
    const struct {
        const char* first;
        const char* second;
    } ordered[] = {
        {"Track 2.wav", "Track 10.wav"},
        {"Track 9.wav", "track 10.wav"},
        {"a.wav", "B.wav"},
        {"Track 02.wav", "Track 2.wav"},  // equal numbers: the bytes decide
        {"A.wav", "a.wav"},
        {"Disc 1", "Disc 1 bonus"},
        {"99 Luftballons.mp3", "100 Years.mp3"},
        {"Take 007.wav", "Take 8.wav"},
        {"x18446744073709551616.wav", "x18446744073709551617.wav"},  // past 64 bits
        {"Mix.wav", "MixÃ¤.wav"},
    };
    for (const auto& c : ordered) {
        EXPECT_TRUE(natural_less(c.first, c.second)) << c.first << " < " << c.second;
        // Asked both ways round, since a comparison that held in both directions would break
        // std::sort.
        EXPECT_FALSE(natural_less(c.second, c.first)) << c.second << " < " << c.first;
    }
    // A name must not be less than itself, which std::sort also requires.
    EXPECT_FALSE(natural_less("Track 1.wav", "Track 1.wav"));
}

TEST(WalkAudioFiles, FilesAndFoldersInNaturalOrder) {
    TempDir tree;
    const std::string root = utf8(tree.path());
    const char sep = platform::PATH_SEPARATOR;
    // Disc 10 is made first, and plain byte order would put it first as well, so neither can give
    // the expected result by chance.
    for (const char* folder : {"Disc 10", "Disc 2"}) {
        fs::create_directories(tree.path() / folder);
        write_file(tree.path() / folder / "01.flac", "");
    }
    for (const char* name : {"Track 10.wav", "track 1.wav", "Track 2.wav"})
        write_file(tree.path() / name, "");
    // The root's own three files come before both folders, even though "Disc" sorts before
    // "Track".
    EXPECT_EQ(names_below(walk_audio_files(root), root),
              (std::vector<std::string>{"track 1.wav", "Track 2.wav", "Track 10.wav",
                                        std::string("Disc 2") + sep + "01.flac",
                                        std::string("Disc 10") + sep + "01.flac"}));
}

// The order comes from the walk, not from the file system: the names are
// made in an order of their own, and the folder's listing is seen to differ
// from the natural order before the walk is asked.
TEST(WalkAudioFiles, TheOrderDoesNotDependOnTheFileSystemsListing) {
    TempDir tree;
    std::vector<std::string> natural;
    for (int track = 1; track <= 12; ++track)
        natural.push_back("Track " + std::to_string(track) + ".wav");
    // Each index from 0 to 11 appears once. Index i holds track i + 1, so Track 8 is made first
    // and Track 1 second.
    for (const int i : {7, 0, 11, 3, 9, 1, 5, 10, 2, 8, 4, 6})
        write_file(tree.path() / natural[i], "");
    std::vector<std::string> listed;
    // The standard leaves the order of directory_iterator open, so it may differ from one file
    // system to the next.
    for (const auto& entry : fs::directory_iterator(tree.path()))
        listed.push_back(entry.path().filename().string());
    ASSERT_NE(listed, natural) << "the file system happens to list in natural order";
    const std::string root = utf8(tree.path());
    EXPECT_EQ(names_below(walk_audio_files(root), root), natural);
}

// Both cases give an empty list and no exception. The second holds even though a.wav would be
// accepted inside a folder.
TEST(WalkAudioFiles, NothingFromAMissingFolderOrAFile) {
    TempDir tree;
    write_file(tree.path() / "a.wav", "");
    EXPECT_TRUE(walk_audio_files(utf8(tree.path() / "missing")).empty());
    EXPECT_TRUE(walk_audio_files(utf8(tree.path() / "a.wav")).empty());
}

TEST(WalkAudioFiles, NonAsciiNamesTravelAsUtf8) {
    TempDir tree;
    // Holds a two-byte and a four-byte UTF-8 character. In the UTF-16 of Windows paths the second
    // takes two units, so converting unit by unit would damage it.
    const std::string folder = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87";
    fs::create_directories(tree.path() / testing::utf8_path(folder));
    write_file(tree.path() / testing::utf8_path(folder) / testing::utf8_path("S\xC3\xA5ng.wav"),
               "");
    const auto found = walk_audio_files(utf8(tree.path()));
    ASSERT_EQ(found.size(), 1u);
    // Compares whole paths, so the folder's bytes and the file's must both come back as they were
    // given.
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
    // This test is about which names are found, so the order is fixed here and not taken from the
    // walk.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.wav", "inside.wav"}));
}
#endif

}  // namespace
}  // namespace sonavel::batch
