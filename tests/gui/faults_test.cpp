// Faults of the machine under the window's batches, with the real FFmpeg
// programs: each file that meets one fails alone in the table, with a reason
// a user can act on, and the batch goes on with the next file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "batch_fixture.h"
#include "gui/file_table_model.h"
#include "integration/audio_fixtures.h"
#include "support/process_tree.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

class FaultTest : public BatchTest {
  protected:
    gui::FileState state_of(const std::string& path) {
        const auto& table = *window.app->file_table;
        return table.state_at(table.row_of(path));
    }
    // The reason the table shows for a file that failed.
    std::string reason_of(const std::string& path) {
        const auto& table = *window.app->file_table;
        return table.data(table.index(table.row_of(path), gui::COLUMN_STATUS), Qt::ToolTipRole)
            .toString()
            .toStdString();
    }
    std::string song(const std::string& name, double seconds) {
        const std::string path = utf8(media.path() / name);
        make_recording(path, seconds);
        return path;
    }
};

// The output folder fills up, or cannot be written at all: the file whose
// output does not fit fails with the reason, its old output stays as it was,
// and the next file still runs.
TEST_F(FaultTest, AnOutputFolderThatCannotTakeTheFileFailsItAlone) {
    struct Case {
        const char* what;
        int kilobytes;
        bool read_only;
        const char* reason;
        bool small_file_done;
    };
    for (const Case& c : {Case{"full", 800, false, "no space left on device", true},
                          Case{"read-only", 800, true, "read-only file system", false}}) {
        SCOPED_TRACE(c.what);
        SmallDisk disk(media.path() / c.what, c.kilobytes);
        if (!disk.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root on Linux)";
        const std::string big = utf8(disk.folder / "big.wav");
        const std::string small = utf8(disk.folder / "small.wav");
        fs::create_symlink(song(std::string(c.what) + "-big.wav", 20), big);
        fs::create_symlink(audio(std::string(c.what) + "-small.wav", 2.5), small);
        const fs::path old_output = disk.folder / "big-Normalized.wav";
        write_file(old_output, "an older output");
        if (c.read_only) {
            ASSERT_TRUE(disk.make_read_only());
        }
        std::vector<int> listed(static_cast<std::size_t>(window.app->file_table->rowCount()));
        std::iota(listed.begin(), listed.end(), 0);
        window.app->file_table->remove_rows(listed);
        list({big, small});
        window.desktop->answers = {true};  // replace big-Normalized.wav
        window.app->start_task("normalize");
        ASSERT_TRUE(run_to_end());

        EXPECT_EQ(state_of(big), gui::FileState::failed);
        EXPECT_EQ(reason_of(big),
                  std::string("Error: could not write the output of big.wav: ") + c.reason + ".");
        EXPECT_EQ(state_of(small),
                  c.small_file_done ? gui::FileState::done : gui::FileState::failed);
        EXPECT_EQ(read_file(old_output), "an older output");
        std::vector<std::string> expected{"big-Normalized.wav", "big.wav", "small.wav"};
        if (c.small_file_done) expected.insert(expected.begin() + 2, "small-Normalized.wav");
        EXPECT_EQ(disk.names(), expected) << "no temporary file";
    }
}

// Listed, then deleted or replaced by a folder before the batch reached it.
TEST_F(FaultTest, AnInputThatChangedSinceItWasListedFailsAlone) {
    const auto first = audio("first.wav");
    const auto deleted = audio("deleted.wav");
    const auto folder = audio("folder.wav");
    const auto last = audio("last.wav");
    list({first, deleted, folder, last});
    fs::remove(deleted);
    fs::remove(folder);
    fs::create_directory(folder);
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());

    EXPECT_EQ(state_of(deleted), gui::FileState::failed);
    EXPECT_NE(reason_of(deleted).find("No such file or directory"), std::string::npos)
        << reason_of(deleted);
    EXPECT_EQ(state_of(folder), gui::FileState::failed);
    EXPECT_NE(reason_of(folder).find("Is a directory"), std::string::npos) << reason_of(folder);
    for (const auto& done : {first, last}) EXPECT_EQ(state_of(done), gui::FileState::done);
    EXPECT_EQ(files_in(media.path()),
              (std::vector<std::string>{"first-Normalized.wav", "first.wav", "folder.wav",
                                        "last-Normalized.wav", "last.wav"}));
}

TEST_F(FaultTest, AnFfmpegKilledFromOutsideFailsItsFileAndTheNextRuns) {
    const auto long_song = song("long.wav", 300);
    const auto next = audio("next.wav");
    list({long_song, next});
    window.app->mode_var.set("dynamic");
    window.app->start_task("normalize");
    std::optional<pid_t> render;
    ASSERT_TRUE(process_until([&] {
        render = child_with_argument(::getpid(), "long-Normalized.temp.wav");
        return render.has_value() || !window.app->current_task_id;
    }));
    ASSERT_TRUE(render) << "the render ran";
    EXPECT_EQ(::kill(*render, SIGKILL), 0) << "the render was still running";
    ASSERT_TRUE(run_to_end());

    EXPECT_EQ(state_of(long_song), gui::FileState::failed);
    EXPECT_EQ(reason_of(long_song), "Error: ffmpeg was killed by SIGKILL before it finished.");
    EXPECT_EQ(state_of(next), gui::FileState::done);
    EXPECT_EQ(files_in(media.path()),
              (std::vector<std::string>{"long.wav", "next-Normalized.wav", "next.wav"}));
}

// The two Unicode forms of one name (two files on Linux), a line feed, and a
// path of over 250 characters: each is listed once and normalized to its own
// output.
TEST_F(FaultTest, UnusualNamesAreListedAndNormalizedEachToItsOwnOutput) {
    const std::string deep_folder = std::string(120, 'd') + "/" + std::string(100, 'e');
    fs::create_directories(media.path() / deep_folder);
    const std::vector<std::string> stems{"S\xc3\xa5ng", "Sa\xcc\x8ang", "line\nfeed",
                                         deep_folder + "/" + std::string(40, 'f')};
    std::vector<std::string> inputs;
    for (const auto& stem : stems) inputs.push_back(audio(stem + ".wav"));
    ASSERT_GT(inputs.back().size(), 250u);
    list(inputs);
    ASSERT_EQ(window.app->file_table->rowCount(), static_cast<int>(stems.size()));
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    for (std::size_t i = 0; i < stems.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        EXPECT_EQ(state_of(inputs[i]), gui::FileState::done);
        EXPECT_TRUE(fs::exists(media.path() / (stems[i] + "-Normalized.wav")));
    }
}

}  // namespace
}  // namespace sonavel::testing
