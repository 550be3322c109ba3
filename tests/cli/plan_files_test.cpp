// Which files a run takes and what it writes, decided before anything runs.
#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "support/temp_dir.h"

namespace sonavel::cli {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

struct Album {
    TempDir dir;
    fs::path root = fs::absolute(dir.path()).lexically_normal();
    Album(std::initializer_list<const char*> files) {
        for (const char* file : files) {
            fs::create_directories((root / file).parent_path());
            write_file(root / file, "x");
        }
    }
    std::string at(const char* file) const { return (root / file).make_preferred().string(); }
};

CliOptions options(const std::string& command, std::vector<std::string> paths,
                   bool overwrite = false) {
    CliOptions o;
    o.command = command;
    o.paths = std::move(paths);
    o.format = "FLAC";
    o.overwrite = overwrite;
    return o;
}

TEST(PlanFiles, FoldersAreWalkedFilesTakenOnceAndOtherFilesLeftOut) {
    Album album({"a.wav", "notes.txt", "disc 2/b.mp3", "disc 2/cover.jpg"});
    const auto planned = plan_files(options(
        "normalize", {album.at("disc 2/b.mp3"), album.root.string(), album.at("notes.txt")}));
    ASSERT_TRUE(std::holds_alternative<FilePlan>(planned)) << std::get<std::string>(planned);
    const auto& plan = std::get<FilePlan>(planned);
    EXPECT_EQ(plan.inputs, (std::vector<std::string>{album.at("disc 2/b.mp3"), album.at("a.wav")}))
        << "b.mp3 once, in the place it was first named";
    EXPECT_EQ(plan.outputs, (std::vector<std::string>{album.at("disc 2/b-Normalized.flac"),
                                                      album.at("a-Normalized.flac")}));
    EXPECT_EQ(plan.ignored, (std::vector<std::string>{album.at("notes.txt")}));

    const auto analysis = std::get<FilePlan>(plan_files(options("analyze", {album.root.string()})));
    EXPECT_EQ(analysis.outputs, (std::vector<std::string>{"", ""}));
}

TEST(PlanFiles, TwoInputsForOneOutputAreRefused) {
    Album album({"song.wav", "song.mp3"});
    const auto planned = plan_files(options("normalize", {album.root.string()}));
    ASSERT_TRUE(std::holds_alternative<std::string>(planned));
    const auto& refusal = std::get<std::string>(planned);
    EXPECT_NE(refusal.find(album.at("song-Normalized.flac")), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("nothing was run"), std::string::npos);
}

TEST(PlanFiles, OverwritingAnInputOfTheSameRunIsRefused) {
    // b.wav's output is an input of the run; it would be read and written at
    // once wherever outputs may be replaced: with --overwrite, and with
    // --skip-existing, which replaces what is not up to date (an input is
    // never an output that is). Without either that output is only skipped.
    Album album({"b.wav", "b-Normalized.flac"});
    const struct {
        const char* name;
        bool overwrite, skip_existing, refused;
    } cases[] = {
        {"--overwrite", true, false, true},
        {"--skip-existing", false, true, true},
        {"neither", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliOptions o = options("normalize", {album.root.string()}, c.overwrite);
        o.skip_existing = c.skip_existing;
        const auto planned = plan_files(o);
        EXPECT_EQ(std::holds_alternative<std::string>(planned), c.refused);
    }
}

// Paths typed relative to the working folder name the same files as their
// absolute forms: a file named three ways is taken once (not refused as two
// inputs for one output), and an input named relatively is still protected
// from another file's output.
TEST(PlanFiles, RelativePathsNameTheSameFilesAsAbsoluteOnes) {
    Album album({"a.wav", "b.wav", "b-Normalized.flac"});
    const fs::path working = fs::current_path();
    fs::current_path(album.root);
    const auto once = plan_files(
        options("normalize", {"a.wav", "./a.wav", album.at("a.wav"),
                              (fs::path("..") / album.root.filename() / "a.wav").string()}));
    const auto guarded =
        plan_files(options("normalize", {"b-Normalized.flac", "./b.wav"}, /*overwrite=*/true));
    fs::current_path(working);

    ASSERT_TRUE(std::holds_alternative<FilePlan>(once)) << std::get<std::string>(once);
    EXPECT_EQ(std::get<FilePlan>(once).inputs, std::vector<std::string>{album.at("a.wav")});
    ASSERT_TRUE(std::holds_alternative<std::string>(guarded));
    EXPECT_NE(std::get<std::string>(guarded).find("an input of this run"), std::string::npos)
        << std::get<std::string>(guarded);
}

}  // namespace
}  // namespace sonavel::cli
