// Batches from the window with several files at once, against the same
// batches one file at a time; real FFmpeg on recording-like files.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>

#include "batch/batch_files.h"
#include "batch_fixture.h"
#include "gui/file_table_model.h"
#include "support/eventually.h"
#include "support/run_program.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// ffmpeg's own words without what differs from run to run even one file at
// a time: its speed, the addresses it prints, and the progress lines it
// writes each half second of the clock, more of them on a busy machine.
std::string without_run_details(const std::string& text) {
    std::string kept;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string_view line(text.data() + start, end - start);
        if (!(line.starts_with("size=") && line.find("time=") != std::string_view::npos))
            kept += line;
        start = end;
    }
    static const std::regex details(R"(speed=\s*\S+|0x[0-9a-f]+)");
    return std::regex_replace(kept, details, "*");
}

class ParallelBatchTest : public BatchTest {
  protected:
    struct Outcome {
        std::map<std::string, std::string> outputs;  // file name -> bytes
        std::string log;                             // without the dated header
        std::string panel;
    };

    Outcome normalize(const std::vector<std::string>& inputs, const std::string& format,
                      int at_once) {
        for (const auto& input : inputs)
            fs::remove(platform::to_fs_path(batch::output_path_for(input, format)));
        core::app_config().parallel_files = at_once;
        window.app->output_format_var.set(gui::qt(format));
        window.app->start_task("normalize");
        EXPECT_TRUE(run_to_end());
        Outcome outcome;
        for (const auto& input : inputs) {
            const auto output = batch::output_path_for(input, format);
            outcome.outputs[output] = read_file(platform::to_fs_path(output));
        }
        const std::string log = log_text("normalization.log");
        outcome.log = without_run_details(log.substr(log.find('\n') + 1));
        outcome.panel = without_run_details(panel());
        return outcome;
    }

    // Two long files with old outputs the user agreed to replace, and a
    // short one after them, normalized two at a time; returns once both
    // renders run, with their process groups.
    std::vector<long long> start_two_long_renders() {
        for (const char* name : {"first", "second"}) {
            long_inputs.push_back(audio(std::string(name) + ".wav", 600));
            write_file(media.path() / (std::string(name) + "-Normalized.wav"),
                       std::string("the old output of ") + name);
        }
        list({long_inputs[0], long_inputs[1], audio("third.wav", 2)});
        core::app_config().parallel_files = 2;
        window.app->mode_var.set("dynamic");  // one child per file: the render
        window.desktop->answers = {true, true};
        window.app->start_task("normalize");
        std::vector<long long> groups;
        EXPECT_TRUE(process_until([&] {
            groups.clear();
            for (const auto& child : window.app->batch_scheduler->running_children())
                groups.push_back(child->pid());
            return groups.size() == 2;
        }));
        return groups;
    }

    void expect_nothing_left(const std::vector<long long>& groups) {
        for (const long long group : groups)
            EXPECT_TRUE(eventually([&] {
                errno = 0;
                return ::kill(static_cast<pid_t>(-group), 0) == -1 && errno == ESRCH;
            })) << "process group "
                << group << " remains";
        EXPECT_EQ(files_in(media.path()),
                  (std::vector<std::string>{"first-Normalized.wav", "first.wav",
                                            "second-Normalized.wav", "second.wav", "third.wav"}))
            << "no new output and no temporary file";
        EXPECT_EQ(read_file(media.path() / "first-Normalized.wav"), "the old output of first");
        EXPECT_EQ(read_file(media.path() / "second-Normalized.wav"), "the old output of second");
    }

    std::vector<std::string> long_inputs;
};

TEST_F(ParallelBatchTest, TwoAtOnceGiveTheOutputsLogAndPanelOfOneAtATime) {
    const std::vector<std::string> inputs{drums("1 drums.wav", 6), audio("2 tone.wav", 3),
                                          drums("3 more drums.wav", 4), audio("4 short.wav", 1),
                                          drums("5 last drums.wav", 5)};
    list(inputs);
    for (const char* format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        const Outcome one = normalize(inputs, format, 1);
        const Outcome two = normalize(inputs, format, 2);
        ASSERT_EQ(one.outputs.size(), inputs.size());
        for (const auto& [output, bytes] : one.outputs) {
            EXPECT_FALSE(bytes.empty()) << output;
            EXPECT_TRUE(two.outputs.at(output) == bytes) << output << " differs";
        }
        EXPECT_EQ(two.log, one.log);
        EXPECT_EQ(count_of(two.log, "--- File: "), 5);
        EXPECT_EQ(two.panel, one.panel);
        EXPECT_EQ(count_of(two.panel, "\n--- Normalizing "), 5);
    }
}

TEST_F(ParallelBatchTest, AlbumGainGivesTheOutputsOfTheCommandLineOneOrTwoAtOnce) {
    // Two albums: two tracks in one folder, one in a folder of its own.
    fs::create_directories(media.path() / "B");
    const std::vector<std::string> inputs{drums("1 drums.wav", 6), audio("2 tone.wav", 4),
                                          drums("B/3 drums.wav", 5)};
    list(inputs);
    {
        // Checked without writing the settings file of the program's folder.
        const QSignalBlocker quiet(window.app->album_gain_check);
        window.app->album_gain_check->setChecked(true);
    }
    const Outcome one = normalize(inputs, "WAV", 1);
    const Outcome two = normalize(inputs, "WAV", 2);
    EXPECT_EQ(two.outputs, one.outputs);
    EXPECT_EQ(two.log, one.log);
    // One at a time, the panel shows each file's measurement as it comes,
    // so its text differs from the blocks of several at once.
    const std::string folder = utf8(media.path());
    for (const std::string& panel : {one.panel, two.panel}) {
        EXPECT_EQ(count_of(panel, "--> Album: 2 files in " + folder + ", "), 1);
        EXPECT_EQ(count_of(panel, "--> Album: 1 file in " + folder + "/B, "), 1);
        EXPECT_LT(panel.find("--> Album: 2 files"), panel.find("--> Phase 2/2"))
            << "the album's gain is known before its first render";
    }
    EXPECT_EQ(count_of(one.log, "--> Album: "), 2);
    const auto& table = *window.app->file_table;
    for (int row = 0; row < 3; ++row) {
        ASSERT_TRUE(table.outcome_at(row)) << row;
        EXPECT_EQ(table.outcome_at(row)->status, "done") << row;
    }
    EXPECT_EQ(table.outcome_at(0)->album_gain_db, table.outcome_at(1)->album_gain_db);
    EXPECT_NE(table.outcome_at(0)->album_gain_db, table.outcome_at(2)->album_gain_db);

    // The command line gives the same files from copies of the inputs.
    TempDir copies;
    const fs::path cli = portable_copy(SONAVEL_CLI, copies.path() / "program");
    fs::copy(media.path(), copies.path() / "music", fs::copy_options::recursive);
    std::vector<std::string> arguments{utf8(cli),  "normalize",
                                       "--album",  "--ffmpeg",
                                       FFMPEG_DIR, "--overwrite",
                                       "--jobs",   "2",
                                       "--lufs",   gui::utf8(window.app->target_entry_var.get()),
                                       "--tp",     gui::utf8(window.app->ceiling_entry_var.get())};
    for (const auto& input : inputs)
        arguments.push_back(utf8(copies.path() / "music" / fs::relative(input, media.path())));
    const auto run = run_program(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    for (const auto& [output, bytes] : one.outputs)
        EXPECT_TRUE(read_file(copies.path() / "music" / fs::relative(output, media.path())) ==
                    bytes)
            << output;
}

TEST_F(ParallelBatchTest, CancelWhileTwoRendersRunKillsBothAndKeepsTheOldOutputs) {
    const auto groups = start_two_long_renders();
    ASSERT_EQ(groups.size(), 2u);
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());

    expect_nothing_left(groups);
    const auto& table = *window.app->file_table;
    for (int row = 0; row < table.rowCount(); ++row)
        EXPECT_EQ(table.state_at(row), gui::FileState::cancelled) << table.path_at(row);
    EXPECT_EQ(window.app->status_bar->text().toStdString(), i18n::get_text("status_cancelled"));
    EXPECT_EQ(box_kinds(), (std::vector<std::string>{"question", "question"})) << "no error box";
}

TEST_F(ParallelBatchTest, ClosingTheWindowDuringTwoRendersLeavesNothingBehind) {
    const auto groups = start_two_long_renders();
    ASSERT_EQ(groups.size(), 2u);
    window.root->close();
    EXPECT_FALSE(window.root->isVisible());
    // What the program's main does next: the window's object goes, and with
    // it the batch, whose workers clean up before it is gone.
    window.app.reset();
    expect_nothing_left(groups);
}

TEST_F(ParallelBatchTest, StatusLineNamesTheFilesThatRunAndTheTableMarksThem) {
    const auto groups = start_two_long_renders();
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_TRUE(process_until([&] {
        return window.app->status_bar->text().toStdString() ==
               i18n::get_text("status_normalize_running", {{"file", "first.wav, second.wav"}});
    }));
    const auto& table = *window.app->file_table;
    for (const auto& input : long_inputs)
        EXPECT_EQ(table.state_at(table.row_of(input)), gui::FileState::normalizing);
    EXPECT_EQ(table.state_at(table.row_of(utf8(media.path() / "third.wav"))),
              gui::FileState::waiting);
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());
}

}  // namespace
}  // namespace sonavel::testing
