// Faults of the machine under sonavel-cli, with the real FFmpeg programs: a
// disk that fills up or cannot be written, inputs that change between the
// listing and their turn, damaged inputs, an ffmpeg killed from outside, and
// names that file systems allow but programs trip over. Each file that meets
// a fault fails alone, with a reason a user can act on; the batch goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "platform/child_process.h"
#include "support/eventually.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

const char* const NO_TMPFS = "cannot mount a tmpfs here (the test wants root on Linux)";

// The input of the first file lies elsewhere and is too big for the small
// disk; the second one fits. The first fails naming the lack of space and
// keeps its old output, the second is done after it.
TEST(CliFaults, AFullDiskFailsTheFileThatDoesNotFitAndTheBatchGoesOn) {
    Desk desk;
    const std::string big = desk.song("big.wav", 20, 0.2, 4);
    const std::string small = desk.song("small.wav", 2.5, 0.2, 5);  // 441 kB
    SmallDisk disk(desk.dir.path() / "small disk", 800);
    if (!disk.mounted) GTEST_SKIP() << NO_TMPFS;
    for (const auto& input : {big, small})
        fs::create_symlink(input, disk.folder / fs::path(input).filename());
    const std::string old_output = (disk.folder / "big-Normalized.wav").string();
    write_file(old_output, "an older output");

    // One at a time: beside the big render, the small one would not fit either.
    const auto run = desk.run({"normalize", (disk.folder / "big.wav").string(),
                               (disk.folder / "small.wav").string(), "--overwrite", "--jobs", "1"});
    EXPECT_EQ(run.exit_code, 1);
    const auto rows = lines_of(run.standard_output);
    ASSERT_EQ(rows.size(), 2u) << run.standard_output;
    EXPECT_TRUE(rows[0].starts_with("failed ")) << rows[0];
    EXPECT_NE(rows[0].find("no space left on device"), std::string::npos) << rows[0];
    EXPECT_TRUE(rows[1].starts_with("done ")) << rows[1];
    EXPECT_EQ(read_file(old_output), "an older output");
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"big-Normalized.wav", "big.wav",
                                                      "small-Normalized.wav", "small.wav"}))
        << "no temporary file";
}

TEST(CliFaults, AReadOnlyOutputFolderFailsEachFileWithItsReason) {
    Desk desk;
    SmallDisk disk(desk.dir.path() / "read-only", 300);
    if (!disk.mounted) GTEST_SKIP() << NO_TMPFS;
    std::vector<std::string> arguments{"normalize"};
    for (const char* name : {"a.wav", "b.wav"}) {
        fs::create_symlink(desk.song(name, 4), disk.folder / name);
        arguments.push_back((disk.folder / name).string());
    }
    ASSERT_TRUE(disk.make_read_only());
    const auto run = desk.run(arguments);
    EXPECT_EQ(run.exit_code, 1);
    const auto rows = lines_of(run.standard_output);
    ASSERT_EQ(rows.size(), 2u) << run.standard_output;
    for (const auto& [row, name] : {std::pair{rows[0], "a.wav"}, std::pair{rows[1], "b.wav"}})
        EXPECT_TRUE(row.ends_with(std::string(": Error: could not write the output of ") + name +
                                  ": read-only file system."))
            << row;
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST(CliFaults, AnInputThatChangesBeforeItsTurnFailsAloneAndTheNextRuns) {
    struct Case {
        const char* what;
        const char* change;  // done to "$B", the second input
        const char* reason;  // what ffmpeg says of it
    };
    for (const Case& c :
         {Case{"deleted", "rm \"$B\"", "No such file or directory"},
          Case{"replaced by a folder", "rm \"$B\" && mkdir \"$B\"", "Is a directory"}}) {
        SCOPED_TRACE(c.what);
        Desk desk;
        const std::string a = desk.song("a.wav", 4, 0.2, 1);
        const std::string b = desk.song("b.wav", 4, 0.2, 2);
        const std::string last = desk.song("c.wav", 4, 0.2, 3);
        const fs::path tools =
            ffmpeg_that_first(desk.dir.path() / "tools", std::string("B='") + b + "'; " + c.change);
        const auto run =
            desk.run({"normalize", a, b, last, "--jobs", "1", "--ffmpeg", tools.string()}, false);
        EXPECT_EQ(run.exit_code, 1) << run.standard_error;
        const auto rows = lines_of(run.standard_output);
        ASSERT_EQ(rows.size(), 3u) << run.standard_output;
        EXPECT_TRUE(rows[0].starts_with("done ")) << rows[0];
        EXPECT_TRUE(rows[1].starts_with("failed   " + b + ": ")) << rows[1];
        EXPECT_NE(rows[1].find(c.reason), std::string::npos) << rows[1];
        EXPECT_TRUE(rows[2].starts_with("done ")) << rows[2];
        EXPECT_FALSE(fs::exists(desk.music_file("b-Normalized.wav")));
        EXPECT_FALSE(fs::exists(desk.music_file("b-Normalized.temp.wav")));
    }
}

// Killed during its render, as a user's kill -9 or the system's out-of-memory
// killer would: that file fails saying so, the old output stays, the next
// file runs, and the run ends with 1.
TEST(CliFaults, AnFfmpegKilledFromOutsideFailsItsFileAndTheNextRuns) {
    Desk desk;
    const std::string long_song = desk.music_file("long.wav");
    make_recording(long_song, 300);
    const std::string next = desk.song("next.wav", 4);
    const std::string old_output = desk.music_file("long-Normalized.wav");
    write_file(old_output, "an older output");

    platform::StartError error;
    const auto cli = platform::ChildProcess::start(
        {desk.program.string(), "normalize", long_song, next, "--overwrite", "--jobs", "1",
         "--mode", "dynamic", "--ffmpeg", FFMPEG_DIR},
        platform::StdoutMode::capture, error);
    ASSERT_TRUE(cli) << error.message;
    std::optional<pid_t> render;
    EXPECT_TRUE(eventually([&] {
        render = child_with_argument(static_cast<pid_t>(cli->pid()), "long-Normalized.temp.wav");
        return render.has_value();
    }));
    if (render) {
        EXPECT_EQ(::kill(*render, SIGKILL), 0) << "the render was still running";
    }
    const auto output = cli->read_all();
    EXPECT_EQ(cli->wait(), 1) << output.standard_error;

    const auto rows = lines_of(output.standard_output);
    ASSERT_EQ(rows.size(), 2u) << output.standard_output;
    EXPECT_EQ(rows[0], "failed   " + long_song +
                           ": Error: ffmpeg was killed by SIGKILL before it "
                           "finished.");
    EXPECT_TRUE(rows[1].starts_with("done ")) << rows[1];
    EXPECT_EQ(read_file(old_output), "an older output");
    EXPECT_FALSE(fs::exists(desk.music_file("long-Normalized.temp.wav")));
}

// --in-place on a disk that fills up, on one that cannot be written, and on
// a file another program changes while it is normalized, alone or as an
// album's file (measured with its album first, rendered after): the file
// fails with its reason, the original stays as it was (or as the other
// program left it), and nothing is left beside it.
TEST(CliFaults, AnInPlaceRunThatCannotFinishLeavesTheOriginalAsItWas) {
    const InPlaceFault changed{"a change meanwhile", 0, false, "printf changed >> \"$F\"",
                               "another program changed a.wav while it was normalized; it is "
                               "left as that program left it."};
    const struct {
        InPlaceFault fault;
        bool album;
    } cases[] = {
        {{"a full disk", 700, false, "", "no space left on device"}, false},
        {{"a read-only disk", 700, true, "", "read-only file system"}, false},
        {changed, false},
        {changed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault.what) + (c.album ? ", an album's file" : ""));
        Desk desk;
        const std::string source = desk.song("a.wav", 2.5, 0.2, 6);  // 441 kB
        if (!expect_fault_leaves_the_file(desk, c.fault, source, [&](const std::string& file) {
                std::vector<std::string> arguments{"normalize", "--in-place", file, "--lufs",
                                                   "-20"};
                if (c.album) arguments.push_back("--album");
                return arguments;
            })) {
            GTEST_SKIP() << NO_TMPFS;
        }
    }
}

// A kill -9 of the program and of its ffmpeg, as a power cut or the
// out-of-memory killer would deal it, while the file is measured and while
// it is rendered: the original stays whole each time, and the next run
// takes away what the killed ones left.
TEST(CliFaults, AnInPlaceRunKilledAtAnyMomentLeavesTheOriginalWhole) {
    Desk desk;
    const std::string song = desk.music_file("long.wav");
    make_recording(song, 120);
    const std::string original = read_file(song);
    for (const char* moment : {"ffmpeg", "long.temp.wav"}) {
        SCOPED_TRACE(moment);
        platform::StartError error;
        const auto cli =
            platform::ChildProcess::start({desk.program.string(), "normalize", "--in-place", song,
                                           "--lufs", "-20", "--ffmpeg", FFMPEG_DIR},
                                          platform::StdoutMode::capture, error);
        ASSERT_TRUE(cli) << error.message;
        const auto cli_pid = static_cast<pid_t>(cli->pid());
        std::optional<pid_t> child;
        // A render is caught once it has begun writing.
        const fs::path written = desk.music / moment;
        EXPECT_TRUE(eventually([&] {
            child = child_with_argument(cli_pid, moment);
            std::error_code error;
            const auto size = fs::file_size(written, error);
            return child && (!written.has_extension() || (!error && size > 0));
        }));
        EXPECT_EQ(::kill(cli_pid, SIGKILL), 0);
        if (child) ::kill(*child, SIGKILL);
        (void)cli->read_all();
        cli->wait();
        EXPECT_TRUE(read_file(song) == original);
    }
    // The next run, which finds the file on target and leaves it, tidies up.
    const std::string level = std::to_string(measure_loudness(song).integrated_lufs);
    const auto run = desk.run(
        {"normalize", "--in-place", song, "--lufs", level, "--tp", "0", "--on-target", "0.5"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_TRUE(read_file(song) == original);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(desk.music))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"long.wav"});
}

// What killed runs left in each render slot (the first render, the second
// and the last), beside an output and beside a file replaced in place,
// goes at the next run of the file; nothing else beside it is touched.
TEST(CliFaults, TheNextRunTakesAwayTheLeftoversOfEveryRenderSlot) {
    const struct {
        const char* place;
        std::vector<std::string> flags;
        const char* stem;  // of the output
        std::vector<std::string> after;
    } cases[] = {
        {"beside", {}, "song-Normalized", {"notes.temp.txt", "song-Normalized.wav", "song.wav"}},
        {"in place", {"--in-place"}, "song", {"notes.temp.txt", "song.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        Desk desk;
        const std::string song = desk.song("song.wav", 3, 0.2, 7);
        for (const char* slot : {"", ".2", ".3"})
            write_file(desk.music / (std::string(c.stem) + slot + ".temp.wav"), "left by a kill");
        write_file(desk.music / "notes.temp.txt", "the user's own");
        std::vector<std::string> arguments{"normalize", song, "--lufs", "-20"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const auto run = desk.run(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(desk.music))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.after);
    }
}

// Names a file system takes that are easy to get wrong: the same word in its
// composed and decomposed Unicode forms (two different files on Linux), a
// line feed, and a path of over 250 characters. Each is found in the folder,
// normalized to its own output, and shown on one row.
TEST(CliFaults, UnusualNamesAreEachNormalizedToTheirOwnOutput) {
    // loudgain's rows cannot tell a line feed in a name from the row's end.
    const TempDir plain;
    const auto loudness_of = [&](const std::string& file) {
        fs::copy_file(file, plain.path() / "copy.wav", fs::copy_options::overwrite_existing);
        return measure_loudness((plain.path() / "copy.wav").string()).integrated_lufs;
    };
    Desk desk;
    const std::string composed = "S\xc3\xa5ng";     // "Sång" with one code point for "å"
    const std::string decomposed = "Sa\xcc\x8ang";  // "a" and a combining ring
    const std::string deep =
        std::string(120, 'd') + "/" + std::string(100, 'e') + "/" + std::string(40, 'f');
    const std::vector<std::string> stems{composed, decomposed, "line\nfeed", deep};
    for (std::size_t i = 0; i < stems.size(); ++i) desk.song(stems[i] + ".wav", 3, 0.05 * (i + 1));
    ASSERT_GT(desk.music_file(deep + ".wav").size(), 250u);
    const std::string report = (desk.dir.path() / "report.json").string();

    const auto run = desk.run({"normalize", desk.music.string(), "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(lines_of(run.standard_output).size(), stems.size()) << run.standard_output;
    EXPECT_NE(run.standard_output.find(desk.music_file("line?feed.wav")), std::string::npos)
        << "a line feed in a name does not split its row";
    std::map<std::string, nlohmann::json> reported;  // input -> its row
    const auto json = nlohmann::json::parse(read_file(report));
    for (const auto& file : json.at("files")) reported[file.at("input").get<std::string>()] = file;
    ASSERT_EQ(reported.size(), stems.size());
    for (const auto& stem : stems) {
        const std::string input = desk.music_file(stem + ".wav");
        SCOPED_TRACE(input);
        const auto& row = reported[input];
        const std::string output = desk.music_file(stem + "-Normalized.wav");
        EXPECT_EQ(row.at("output"), output);
        ASSERT_TRUE(fs::exists(output));
        EXPECT_NEAR(loudness_of(output), -16.0, 0.3);
        // Read from this input and no other: they differ in loudness.
        EXPECT_NEAR(row.at("input_lufs").get<double>(), loudness_of(input), 0.1);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(desk.music), fs::directory_iterator{}), 7)
        << "each of the three names beside its output, and the long path's first folder";
}

}  // namespace
}  // namespace sonavel::testing
