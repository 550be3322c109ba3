// Where outputs go and the same-file rule over a batch, decided before
// anything runs.
#include "batch/output_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace sonavel::batch {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

#ifdef _WIN32
// Makes the paths absolute on either system. They are plain text in most of these tests, and only
// the folder test touches the disk.
const std::string ROOT = "C:\\";
#else
const std::string ROOT = "/";
#endif
// A path below the system's root, written with its own separators.
std::string at(const std::string& path) { return fs::path(ROOT + path).make_preferred().string(); }

// The part of the input path below its listed root is put under the output folder:
// Music/Artist/Album/01.flac listed from Music leaves Artist/Album/01.flac. With an empty root
// just the file name is left, so a file listed on its own lands directly in the output folder.
TEST(OutputPlan, OutputsMirrorTheFolderEachInputWasListedFrom) {
    // A place without a folder puts the output next to its input, whatever the root. The second
    // member tells whether names are kept: false adds "-Normalized", true changes just the
    // extension.
    const OutputPlace beside;
    const OutputPlace below{at("out"), false};
    // Ends in a separator on purpose: the expected paths hold a single one after "out".
    const OutputPlace kept{at("out/"), true};
    // As Qt's pickers, options.ini or a user may write it on Windows.
    const OutputPlace slashed{ROOT + "out/car/", false};
    const struct {
        const char* name;
        std::string input, root;
        OutputPlace place;
        std::string format;
        std::string output;
    } cases[] = {
        {"beside, as ever", at("Music/Artist/01.flac"), at("Music"), beside, "MP3",
         at("Music/Artist/01-Normalized.mp3")},
        {"two levels below the listed folder", at("Music/Artist/Album/01.flac"), at("Music"), below,
         "FLAC", at("out/Artist/Album/01-Normalized.flac")},
        {"names kept", at("Music/Artist/Album/01.flac"), at("Music"), kept, "MP3",
         at("out/Artist/Album/01.mp3")},
        {"a file of the listed folder itself", at("Music/01.wav"), at("Music/"), below, "WAV",
         at("out/01-Normalized.wav")},
        {"a file listed on its own", at("Music/Artist/01.wav"), "", kept, "OGG", at("out/01.ogg")},
        {"a dot in a folder, none in the name", at("Music/v1.0/Song"), at("Music"), kept, "WAV",
         at("out/v1.0/Song.wav")},
        {"a name that only starts with a dot", at("Music/.hidden"), at("Music"), below, "AAC",
         at("out/.hidden-Normalized.m4a")},
        {"an output folder written with '/': one separator, the system's",
         at("Music/Artist/01.flac"), at("Music"), slashed, "WAV",
         at("out/car/Artist/01-Normalized.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_path_for(c.input, c.root, c.format, c.place), c.output);
    }
}

// Compared by whole path parts, not by characters: Music/outtakes begins with the text Music/out
// but is another folder. A folder lies in itself, with or without a separator at its end, and an
// empty folder name contains nothing.
TEST(OutputPlan, APathLiesInAFolderOnlyBelowAWholeName) {
    EXPECT_TRUE(lies_in(at("Music/out/a.wav"), at("Music/out")));
    EXPECT_TRUE(lies_in(at("Music/out"), at("Music/out/")));
    EXPECT_FALSE(lies_in(at("Music/outtakes/a.wav"), at("Music/out")));
    EXPECT_FALSE(lies_in(at("Music/a.wav"), ""));
}

// In the second case the output of a.wav is the path of the second input, so replacing would
// destroy a source; when existing files are skipped, the same plan passes. Two inputs with one
// output are refused even without replacing. An input inside the output folder is refused though
// no output has its path.
TEST(OutputPlan, TheSameFileRuleRefusesWhatWouldBeLost) {
    // The cases about writing over an input use out2, which lies outside this folder, so the rule
    // about inputs in the output folder can't be what refuses them.
    const OutputPlace kept{at("out"), true};
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        bool replaces;
        std::optional<Refusal::Kind> refusal;
    } cases[] = {
        {"two inputs, one kept name",
         {at("Music/a.wav"), at("Music/a.flac")},
         {at("out/a.mp3"), at("out/a.mp3")},
         false,
         Refusal::Kind::same_output},
        {"an output over an input, replaced",
         {at("out2/a.wav"), at("out2/a-Normalized.wav")},
         {at("out2/a-Normalized.wav"), at("out2/a-Normalized-Normalized.wav")},
         true,
         Refusal::Kind::over_input},
        {"an output over an input, only skipped",
         {at("out2/a.wav"), at("out2/a-Normalized.wav")},
         {at("out2/a-Normalized.wav"), at("out2/a-Normalized-Normalized.wav")},
         false,
         std::nullopt},
        {"an input in the output folder",
         {at("Music/a.wav"), at("out/b.wav")},
         {at("out/a.wav"), at("out/x.wav")},
         false,
         Refusal::Kind::input_in_output_folder},
        {"all well", {at("Music/a.wav")}, {at("out/a.wav")}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = refusal_of(c.inputs, c.outputs, c.replaces, kept);
        // Must hold before the kinds are compared: past the next line both optionals are known to
        // have a value.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind, *c.refusal);
        const std::string text = refusal_text(*refusal);
        // The message has to name the first path of the clash, so that the user can find the file.
        EXPECT_NE(text.find(refusal->first), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("; nothing was run")) << text;
    }
}

TEST(OutputPlan, AnOutputFolderIsMadeOrRefusedNamingIt) {
    TempDir dir;
    // Neither "new" nor "deeper" exists yet, so the missing parent has to be made as well.
    const std::string fresh = (dir.path() / "new" / "deeper").string();
    EXPECT_EQ(prepare_output_folder({fresh, false}), std::nullopt);
    EXPECT_TRUE(fs::is_directory(fresh));
    // A file in the way of the folder.
    write_file(dir.path() / "taken", "a file");
    // The parent of this path is a file, so no folder can be made below it, whatever the user's
    // rights.
    const std::string blocked = (dir.path() / "taken" / "out").string();
    const auto refusal = prepare_output_folder({blocked, false});
    ASSERT_TRUE(refusal);
    // The text must hold the whole path asked for, not just the part that stands in the way.
    EXPECT_NE(refusal->find(blocked), std::string::npos) << *refusal;
    EXPECT_EQ(prepare_output_folder({}), std::nullopt) << "beside each file needs no folder";
}

}  // namespace
}  // namespace sonavel::batch
