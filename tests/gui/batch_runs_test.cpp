// Batches from the window with the real FFmpeg programs on small generated
// files; message boxes and questions answered by script.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeView>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"
#include "core/app_logger.h"
#include "core/constants.h"
#include "gui/file_table_model.h"
#include "gui_support.h"
#include "integration/audio_fixtures.h"
#include "integration/delivery_material.h"
#include "support/eventually.h"
#include "support/process_tree.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::qt;

// The bar moves as each file ends, not only when the batch does: when it
// first shows a finished file, the long file after it is still running.
TEST_F(BatchTest, TheBarCountsEachFinishedFileWhileTheNextRuns) {
    // The fixture runs one file at a time, so the files are taken strictly in turn. Two minutes of
    // audio in the middle leave time to look at the bar after the first file and before the second
    // one ends.
    list({audio("short.wav", 1.0), audio("long.wav", 120.0), audio("last.wav", 1.0)});
    window.app->start_task("analyze");
    // The wait also ends when the batch is over. A bar that moved only at the end would then fail
    // the check of current_task_id below.
    ASSERT_TRUE(process_until(
        [&] { return window.app->progressbar->value() >= 1 || !window.app->current_task_id; }));
    EXPECT_TRUE(window.app->current_task_id) << "the batch is still running";
    EXPECT_EQ(window.app->progressbar->maximum(), 3);
    EXPECT_EQ(window.app->progressbar->value(), 1);
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(window.app->progressbar->value(), 3);
}

TEST_F(BatchTest, AnalyzeTwoFilesFillsThePanelAndTheLogOnly) {
    const auto a = audio("a.wav");
    const auto b = audio("b.wav");
    list({a, b});
    const auto before = files_in(media.path());

    window.app->start_task("analyze");
    EXPECT_FALSE(window.app->start_button->isEnabled());
    EXPECT_TRUE(window.app->cancel_button->isEnabled());
    EXPECT_EQ(window.app->progressbar->maximum(), 0) << "busy until the first file is done";
    ASSERT_TRUE(run_to_end());

    const std::string text = panel();
    EXPECT_EQ(count_of(text, "--> Measured: "), 2) << text;
    EXPECT_EQ(count_of(text, "--> Levels: "), 2) << text;
    EXPECT_NE(text.find("--- " + i18n::get_text("status_analyze_running", {{"file", "b.wav"}})),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n--- " + i18n::get_text("status_completed") + " ---"));
    const std::string log = log_text("analysis.log");
    EXPECT_TRUE(log.starts_with("--- ")) << log.substr(0, 80);
    EXPECT_NE(log.find(" | 4.0.3 | Starting analyze batch ---\r\n"), std::string::npos);
    EXPECT_EQ(count_of(log, "--- File: "), 2);
    EXPECT_NE(log.find("--- File: " + a + " ---"), std::string::npos);
    EXPECT_EQ(files_in(media.path()), before) << "an analysis writes no file beside its inputs";
    EXPECT_EQ(files_in(logs.path()), (std::vector<std::string>{"analysis.log", "batch-text.log"}))
        << "the log and the panel's whole text";

    EXPECT_EQ(window.app->status_bar->text().toStdString(), i18n::get_text("status_completed"));
    EXPECT_EQ(window.app->progressbar->maximum(), 2);
    EXPECT_EQ(window.app->progressbar->value(), 2) << "a full bar after two files";
    EXPECT_EQ(box_kinds(), std::vector<std::string>{"beep"});
    EXPECT_TRUE(window.app->start_button->isEnabled());
    EXPECT_FALSE(window.app->cancel_button->isEnabled());
}

// A batch whose text passes the panel's limit: the panel keeps its last
// lines, the last file's among them, and says once at its top that earlier
// ones were let go and where the whole text is; that file holds every line
// the panel was given, and each row of the table keeps its file's figures.
// The next batch starts the file afresh and keeps this one's as its backup.
TEST_F(BatchTest, ALongBatchKeepsItsLastLinesInThePanelAndItsWholeTextInAFile) {
    // Set before the batch so that three short files are already enough to pass the limit.
    window.app->process_info_line_limit = 60;
    list({audio("first.wav"), audio("second.wav"), drums("last.wav", 5)});
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());

    const std::string shown = panel();
    const std::string file = utf8(logs.path() / "batch-text.log");
    // The text ends with its line break on purpose: the length of the notice is used below to cut
    // it off the panel's text.
    const std::string notice =
        "[Only the last 60 lines of this batch are shown here. Its whole "
        "text is in " +
        file + "]\n";
    EXPECT_TRUE(shown.starts_with(notice)) << shown.substr(0, 300);
    EXPECT_EQ(count_of(shown, "[Only the last"), 1);
    EXPECT_EQ(window.app->process_info->document()->blockCount(), 61) << "the notice and 60 lines";
    EXPECT_EQ(shown.find("first.wav"), std::string::npos) << "let go";
    EXPECT_NE(shown.find("--> Result: "), std::string::npos) << "the last file's";
    EXPECT_TRUE(shown.ends_with("--- " + i18n::get_text("status_completed") + " ---"));

    std::string whole = read_file(file);
    EXPECT_NE(whole.find("\r\n"), std::string::npos) << "lines ended as the logs end theirs";
    // The panel's text has bare line feeds while the file has CRLF. Without this the comparison of
    // the two endings below could never match.
    std::erase(whole, '\r');
    EXPECT_NE(whole.find(i18n::get_text("status_normalize_running", {{"file", "first.wav"}})),
              std::string::npos);
    EXPECT_EQ(count_of(whole, "--> Result: "), 3);
    // With the notice cut off, the 60 lines left in the panel must be exactly the end of the file.
    // The notice belongs to the panel alone, so the file must not contain it.
    EXPECT_TRUE(whole.ends_with(shown.substr(notice.size()))) << "what the panel still shows";
    EXPECT_EQ(whole.find("[Only the last"), std::string::npos);
    // The first file's lines have left the panel by now, so its figures can only come from the
    // table, which keeps an outcome for each row. Both the outcome and its loudness can be absent
    // and are checked before they are read.
    for (int row = 0; row < 3; ++row) {
        const auto& outcome = window.app->file_table->outcome_at(row);
        ASSERT_TRUE(outcome && outcome->output_loudness) << "row " << row;
        EXPECT_NEAR(outcome->output_loudness->integrated_lufs, -14.0, 0.5);
    }

    // Read again rather than taken from the variable above, whose carriage returns were erased:
    // the backup is compared byte for byte.
    const std::string earlier = read_file(file);
    window.app->start_task("analyze");
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(read_file(file + ".1"), earlier);
    EXPECT_TRUE(panel().starts_with("[Only the last 60 lines"));
    // One notice again, although the first batch had left one at the top: the second batch begins
    // with an empty panel.
    EXPECT_EQ(count_of(panel(), "[Only the last"), 1);
}

// Covers the questions asked before a batch: one for each output that already exists, in the order
// of the list. A "no" drops that file alone, and a "no" to everything starts no batch.
TEST_F(BatchTest, NormalizeAsksForEachExistingOutputInListOrder) {
    const auto a = audio("a.wav");
    const auto b = audio("b.wav");
    const auto c = audio("c.wav");
    write_file(media.path() / "b-Normalized.wav", "old b");
    write_file(media.path() / "c-Normalized.wav", "old c");
    list({a, b, c});

    // The output of a.wav does not exist yet, so only two questions come: yes for b.wav, no for
    // c.wav. They are answered inside start_task, which is why the boxes can be read right after
    // it.
    window.desktop->answers = {true, false};
    window.app->start_task("normalize");
    ASSERT_EQ(window.desktop->boxes.size(), 2u);
    EXPECT_EQ(window.desktop->boxes[0].text.toStdString(),
              i18n::get_text("normalization_overwrite_message", {{"file", "b-Normalized.wav"}}));
    EXPECT_EQ(window.desktop->boxes[1].text.toStdString(),
              i18n::get_text("normalization_overwrite_message", {{"file", "c-Normalized.wav"}}));
    ASSERT_TRUE(run_to_end());

    EXPECT_TRUE(fs::exists(media.path() / "a-Normalized.wav"));
    EXPECT_NE(read_file(media.path() / "b-Normalized.wav"), "old b") << "replaced after a yes";
    EXPECT_EQ(read_file(media.path() / "c-Normalized.wav"), "old c") << "kept after a no";
    // Only a.wav and b.wav have a record; the file that was answered with "no" does not reach the
    // log.
    const std::string log = log_text("normalization.log");
    EXPECT_EQ(count_of(log, "--- File: "), 2);
    EXPECT_LT(log.find("--- File: " + a), log.find("--- File: " + b)) << "in list order";

    // Every answer "no": no batch; the panel keeps the last batch's text.
    const std::string kept = panel();
    const long long batches = window.app->task_generation;
    // Three answers this time, because the batch above has written a-Normalized.wav and it now
    // needs a question too.
    window.desktop->answers = {false, false, false};
    window.app->start_task("normalize");
    EXPECT_EQ(window.app->task_generation, batches);
    EXPECT_FALSE(window.app->current_task_id);
    EXPECT_EQ(panel(), kept);
    EXPECT_EQ(window.app->status_bar->text().toStdString(), i18n::get_text("status_ready"));
}

// An output's name comes from the stem of the input and the chosen format, so two inputs that
// differ only in extension can meet in one output.
TEST_F(BatchTest, TwoInputsWithOneOutputAreRefusedBeforeAnythingRuns) {
    const auto wav = audio("Song.wav");
    const auto flac = utf8(media.path() / "Song.flac");
    make_signal("0.2*sin(2*PI*220*t)", 44100, 2.0, "flac", flac);
    list({wav, flac});
    // With MP3 chosen, Song.wav and Song.flac both lead to Song-Normalized.mp3. The refusal has to
    // name both inputs, in list order, and that path.
    window.app->output_format_var.set("MP3");

    window.app->start_task("normalize");
    ASSERT_EQ(window.desktop->boxes.size(), 1u);
    EXPECT_EQ(window.desktop->boxes[0].kind, "error");
    EXPECT_EQ(window.desktop->boxes[0].text.toStdString(),
              i18n::get_text("output_refused_same_output",
                             {{"first", wav},
                              {"second", flac},
                              {"path", utf8(media.path() / "Song-Normalized.mp3")}}));
    EXPECT_FALSE(window.app->current_task_id) << "nothing runs";
    EXPECT_FALSE(fs::exists(media.path() / "Song-Normalized.mp3"));
}

TEST_F(BatchTest, RefusingChecksComeInOrder) {
    auto& app = *window.app;
    const auto box_title = [&] {
        return window.desktop->boxes.empty() ? std::string()
                                             : window.desktop->boxes.back().title.toStdString();
    };
    core::app_config().ffmpeg_path = "";
    app.target_entry_var.set("bad");
    app.start_task("normalize");
    EXPECT_EQ(box_kinds(), std::vector<std::string>{"warning"});
    EXPECT_EQ(box_title(), i18n::get_text("error_no_files_title")) << "the empty list comes first";

    list({audio("a.wav")});
    for (const std::string& folder : {std::string(), utf8(logs.path())}) {
        core::app_config().ffmpeg_path = folder;
        app.start_task("normalize");
        EXPECT_EQ(box_title(), i18n::get_text("options_error_invalid_ffmpeg_path_title"))
            << "'" << folder << "'";
    }
    core::app_config().ffmpeg_path = FFMPEG_DIR;

    app.spec_combobox->setCurrentIndex(app.spec_combobox->count() - 1);  // Custom
    const struct {
        int type;  // as the type list has them: loudness, rms, peak
        const char* target;
        const char* ceiling;
    } refused[] = {{0, "-70.5", "-1"},
                   {0, "0.1", "-1"},
                   {0, "-14,5", "-1"},
                   {0, "", "-1"},
                   {0, "abc", "-1"},
                   {0, "-14", "-9.5"},
                   {0, "-14", "0.2"},
                   {0, "-14", ""},
                   {0, "-14", "-1,5"},
                   {1, "-70.5", "-1"},
                   {1, "-20", "0.2"},
                   // A peak's target is its ceiling: -9 to 0, whatever the other entry says.
                   {2, "-9.5", "-1"},
                   {2, "-10", ""},
                   {2, "0.5", "-1"}};
    for (const auto& c : refused) {
        window.desktop->boxes.clear();
        app.type_combobox->setCurrentIndex(c.type);
        app.target_entry_var.set(c.target);
        app.ceiling_entry_var.set(c.ceiling);
        app.start_task("analyze");
        EXPECT_EQ(box_title(), i18n::get_text("normalization_invalid_lufs_error_title"))
            << c.type << ": " << c.target << " / " << c.ceiling;
    }
    app.type_combobox->setCurrentIndex(0);
    EXPECT_EQ(app.task_generation, 0) << "no refused start began a batch";

    // The bounds themselves are accepted.
    for (const auto& [lufs, tp] : {std::pair{"-70", "-9"}, std::pair{"0", "0"}}) {
        window.desktop->boxes.clear();
        app.target_entry_var.set(lufs);
        app.ceiling_entry_var.set(tp);
        app.start_task("analyze");
        EXPECT_TRUE(app.current_task_id) << lufs << " / " << tp;
        ASSERT_TRUE(run_to_end());
    }
}

TEST_F(BatchTest, FilesThatMissTheTargetAreCountedAtTheEnd) {
    // Clicks over near-silence: their loudness lies in the clicks, so that
    // limiting cannot bring them to the target, while lowering the gain
    // ends them below it as asked.
    const auto clicks = [&](const std::string& name) {
        const std::string path = utf8(media.path() / name);
        make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 4, "pcm_s16le",
                    path);
        return path;
    };
    const auto steady = audio("steady.wav", 4);
    const auto first = clicks("clicks 1.wav");
    const auto second = clicks("clicks 2.wav");
    const struct {
        std::string peak_handling;
        std::vector<std::string> files;
        std::string closing;
        int warnings;
    } cases[] = {
        {"limit", {steady, first, second}, "Completed: 1 done, 2 off target", 2},
        {"limit", {first, steady}, "Completed: 1 done, 1 off target", 1},
        // Held back on purpose, it still misses, as a check of it would say.
        {"lower", {first, steady}, "Completed: 1 done, 1 off target", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak_handling + " with " + std::to_string(c.files.size()) + " files");
        for (const auto& old : fs::directory_iterator(media.path()))
            if (old.path().stem().string().ends_with("-Normalized")) fs::remove(old.path());
        window.app->file_listbox->selectAll();
        window.app->remove_selected_files();
        ASSERT_TRUE(window.app->file_list.empty());
        list(c.files);
        core::app_config().peak_handling = c.peak_handling;
        window.app->target_entry_var.set("-14");
        window.app->ceiling_entry_var.set("-1");
        window.desktop->boxes.clear();

        window.app->start_task("normalize");
        ASSERT_TRUE(run_to_end());

        const std::string text = panel();
        EXPECT_EQ(count_of(text, "--> Warning: clicks "), c.warnings) << text;
        EXPECT_EQ(count_of(text, " is off target: its loudness misses by -"), c.warnings);
        EXPECT_TRUE(text.ends_with("\n--- " + c.closing + " ---"))
            << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
        EXPECT_EQ(window.app->status_bar->text().toStdString(), c.closing);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(window.app->status_bar)
                      ->text(QAccessible::Name)
                      .toStdString(),
                  c.closing)
            << "a screen reader hears the closing line";
        EXPECT_EQ(count_of(log_text("normalization.log"), "--> Warning: clicks "), c.warnings);
        for (const auto& file : c.files)
            EXPECT_TRUE(
                fs::exists(media.path() / (fs::path(file).stem().string() + "-Normalized.wav")))
                << "a miss is kept: " << file;
        EXPECT_EQ(box_kinds(), std::vector<std::string>{"beep"});
    }
}

// A specification chosen in the window is the batch's whole aim: its type,
// its output and every limit it sets, each judged by name.
TEST_F(BatchTest, AChosenSpecificationIsMetAndJudgedByEachOfItsLimits) {
    const auto chapter = drums("chapter.wav", 6);  // over a bed far louder than -60 dBFS
    list({chapter});
    choose(window.app->spec_combobox, "Audiobook store");
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());

    const fs::path output = media.path() / "chapter-Normalized.mp3";
    ASSERT_TRUE(fs::exists(output)) << "the store's format";
    const std::string text = panel();
    EXPECT_NE(text.find("--> Limits of Audiobook store: target, ceiling"), std::string::npos)
        << text;
    EXPECT_NE(text.find("noise floor fails: "), std::string::npos);
    EXPECT_EQ(window.app->file_table->state_at(0), gui::FileState::off_target);
    // Its row says which limits hold, to the eye and to a screen reader.
    const auto status = window.app->file_table->index(0, gui::COLUMN_STATUS);
    const std::string tooltip = status.data(Qt::ToolTipRole).toString().toStdString();
    for (const char* line : {"\n\u2713 Target: ", "\n\u2713 Ceiling: ", "\n\u2717 Noise floor: "})
        EXPECT_NE(tooltip.find(line), std::string::npos) << line << " in\n" << tooltip;
    EXPECT_NE(
        status.data(Qt::AccessibleTextRole).toString().toStdString().find("; \u2717 Noise floor: "),
        std::string::npos);
    const auto& outcome = window.app->file_table->outcome_at(0);
    ASSERT_TRUE(outcome && outcome->output_loudness);
    EXPECT_NEAR(outcome->output_loudness->levels.rms_dbfs, -20.5, 0.3) << "an RMS normalization";
    EXPECT_LE(outcome->output_loudness->levels.sample_peak_dbfs, -3.0 + 1e-9);
    // The loudness graph draws no line for an RMS target or a sample-peak
    // ceiling, which are not its figures.
    const auto& target = window.app->file_table->target_at(0);
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->lufs);
    EXPECT_FALSE(target->tp);
}

// The window's verdict is the command line's: a mono chapter under a
// dual-mono specification shows the loudness it is judged by, marked so,
// and its tooltip names the limits with the figures a check of the same
// output gives.
TEST_F(BatchTest, TheWindowsVerdictAndFiguresAreTheCheckOfTheSameFile) {
    const std::string chapter = utf8(media.path() / "chapter.wav");
    make_chapter(chapter, -62);
    list({chapter});
    choose(window.app->spec_combobox, "Apple Podcasts");
    window.app->output_format_var.set("MP3");
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    const fs::path output = media.path() / "chapter-Normalized.mp3";
    ASSERT_TRUE(fs::exists(output));
    auto& table = *window.app->file_table;
    EXPECT_EQ(table.state_at(0), gui::FileState::done);
    const std::string shown = table.data(table.index(0, gui::COLUMN_OUTPUT_LUFS), Qt::DisplayRole)
                                  .toString()
                                  .toStdString();
    const std::string tooltip =
        table.data(table.index(0, gui::COLUMN_STATUS), Qt::ToolTipRole).toString().toStdString();
    // The marked figure shows whole in its column.
    EXPECT_GE(window.app->file_listbox->header()->sectionSize(gui::COLUMN_OUTPUT_LUFS),
              window.app->file_listbox->fontMetrics().horizontalAdvance(gui::qt(shown)))
        << shown;

    TempDir copies;
    const fs::path cli = portable_copy(SONAVEL_CLI, copies.path() / "program");
    const fs::path report = copies.path() / "check.json";
    const auto run = run_program({utf8(cli), "check", utf8(output), "--spec", "apple-podcasts",
                                  "--ffmpeg", FFMPEG_DIR, "--report", utf8(report)});
    ASSERT_EQ(run.exit_code, 0) << "a file the window calls done passes its check\n"
                                << run.standard_output << run.standard_error;
    const auto checked = nlohmann::json::parse(read_file(report)).at("files").at(0);
    EXPECT_EQ(checked.at("input_counted_as"), "dual mono");
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f", checked.at("input_lufs").get<double>());
    EXPECT_EQ(shown, std::string(figure) + " (dual mono)");
    for (const auto& limit : checked.at("limits")) {
        ASSERT_TRUE(limit.at("holds").get<bool>()) << limit;
        EXPECT_NE(tooltip.find(limit.at("figure").get<std::string>()), std::string::npos)
            << limit << " in\n"
            << tooltip;
    }
}

// A file that fails is marked in the table with ffmpeg's reason; the files
// after it still run, and the closing line counts the failure.
TEST_F(BatchTest, AFailingFileDoesNotStopTheOthers) {
    const auto first = audio("1.wav");
    const auto corrupt = utf8(media.path() / "2.wav");
    // The name and the first four bytes look like a wave file, so it is listed like the others and
    // the failure comes only when FFmpeg reads it.
    write_file(corrupt, "RIFF, but not really a wave file at all");
    const auto third = audio("3.wav");
    const auto fourth = audio("4.wav");
    list({first, corrupt, third, fourth});
    window.app->mode_var.set("dynamic");

    // The same list runs one file at a time and then two at once: a failure must leave the other
    // files alone in both ways of running.
    for (const int at_once : {1, 2}) {
        SCOPED_TRACE(std::to_string(at_once) + " at once");
        // The second round would otherwise ask about the outputs of the first. In the first round
        // there is nothing to remove, which fs::remove accepts without an error. The corrupt file
        // never gets an output and is not in the list.
        for (const char* written : {"1-Normalized.wav", "3-Normalized.wav", "4-Normalized.wav"})
            fs::remove(media.path() / written);
        window.desktop->boxes.clear();
        core::app_config().parallel_files = at_once;
        window.app->start_task("normalize");
        ASSERT_TRUE(run_to_end());

        for (const char* written : {"1-Normalized.wav", "3-Normalized.wav", "4-Normalized.wav"})
            EXPECT_TRUE(fs::exists(media.path() / written)) << written;
        EXPECT_FALSE(fs::exists(media.path() / "2-Normalized.wav"));
        const std::string log = log_text("normalization.log");
        // All four files have a record, the failed one included, and the second round does not add
        // to the first.
        EXPECT_EQ(count_of(log, "--- File: "), 4);
        ASSERT_NE(log.find("--- File: " + corrupt + " ---"), std::string::npos);

        const auto& table = *window.app->file_table;
        // The row is looked up by path, so the checks do not depend on how the table is ordered.
        const int row = table.row_of(corrupt);
        EXPECT_EQ(table.state_at(row), gui::FileState::failed);
        // The reason is read as the view gets it, from the tooltip of the status cell. The same
        // words must stand in the panel, which ties the two reports together.
        const std::string reason = table.data(table.index(row, gui::COLUMN_STATUS), Qt::ToolTipRole)
                                       .toString()
                                       .toStdString();
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(panel().find(reason), std::string::npos) << "ffmpeg's own last line: " << reason;
        for (const auto& done : {first, third, fourth})
            EXPECT_EQ(table.state_at(table.row_of(done)), gui::FileState::done);

        EXPECT_EQ(box_kinds(), std::vector<std::string>{"error beep"}) << "no box, the table tells";
        EXPECT_EQ(window.app->status_bar->text().toStdString(), "Completed: 3 done, 1 failed");
        // The bar counts files that have ended, not files that succeeded: three done and one
        // failed fill it to 4.
        EXPECT_EQ(window.app->progressbar->value(), 4);
        EXPECT_TRUE(window.app->analyze_button->isEnabled());
    }
}

TEST_F(BatchTest, CancelDuringARenderKillsItsTree) {
    // Ten minutes of audio keep the render busy long enough for the cancel to reach it.
    const auto input = audio("long.wav", 600);
    list({input});
    window.app->mode_var.set("dynamic");  // the scan for the sound's start, then the render
    window.app->start_task("normalize");

    // The render: the child that writes the temporary file (the scan, which
    // ends itself once it has heard the sound, is not the one to cancel).
    std::shared_ptr<platform::ChildProcess> child;
    // The render is found among this process's children by its argument, then matched by pid with
    // a child the scheduler holds. The shared pointer keeps that object alive after the batch has
    // let it go, so its exit can still be asked for below.
    ASSERT_TRUE(process_until([&] {
        const auto render = child_with_argument(::getpid(), "long-Normalized.temp.wav");
        for (const auto& running : window.app->batch_scheduler->running_children())
            if (render && running->pid() == *render) child = running;
        return child != nullptr;
    }));
    // Noted while the child runs. It serves as the number of a process group below, so the check
    // covers whatever the child may have started as well.
    const long long group = child->pid();
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());

    // Killed, not run to its end (which a render of ten minutes of audio
    // reaches in seconds, and which would leave the same files behind).
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    // Cleared first, so that the value read after the call comes from the call.
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the target exists; the negative number
    // addresses the whole group. ESRCH means that not one member is left.
    EXPECT_EQ(::kill(static_cast<pid_t>(-group), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "no process of the batch remains";
    EXPECT_TRUE(children_of(::getpid()).empty()) << "no child of the program is left";
    const std::string text = panel();
    EXPECT_NE(text.find(i18n::get_text("normalization_cancel_process_message")), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n--- " + i18n::get_text("status_cancelled") + " ---"));
    EXPECT_EQ(window.app->status_bar->text().toStdString(), i18n::get_text("status_cancelled"));
    EXPECT_TRUE(box_kinds().empty()) << "no error box and no beep";
    EXPECT_EQ(count_of(log_text("normalization.log"), "--- File: "), 1) << "the record is logged";
    EXPECT_EQ(files_in(media.path()), std::vector<std::string>{"long.wav"})
        << "no output and no temporary file";
}

TEST_F(BatchTest, ClosingTheWindowKillsTheRunningBatch) {
    list({audio("long.wav", 600)});
    window.app->mode_var.set("dynamic");
    window.app->start_task("normalize");
    std::shared_ptr<platform::ChildProcess> child;
    // Unlike the cancel test, any running child will do here, the scan or the render, since
    // closing has to end whichever is there.
    ASSERT_TRUE(process_until([&] {
        const auto running = window.app->batch_scheduler->running_children();
        child = running.empty() ? nullptr : running.front();
        return child != nullptr;
    }));
    window.root->close();
    EXPECT_FALSE(window.root->isVisible());
    // The pointer held by the test lets the child be asked after the window has closed. The end is
    // waited for, as a killed process need not be gone at once.
    EXPECT_TRUE(eventually([&] { return !child->running(); })) << "killed before the window went";
    EXPECT_TRUE(window.app->shared->is_cancelled);
}

TEST_F(BatchTest, CancelWhileNoChildRunsWritesNothing) {
    // An ffmpeg that keeps its description of the input to itself sends a
    // dynamic normalization to ffprobe for the stream's facts; that query
    // takes three seconds here, and is no child a cancel can kill. Cancel
    // falls within it, and every ffmpeg child started afterwards must be
    // stopped as it starts.
    TempDir tools;
    // The ffprobe script creates this file as its first act, which tells the test that the query
    // has begun.
    const fs::path querying = tools.path() / "querying";
    // ffmpeg describes its input on standard error, which this wrapper throws away. exec replaces
    // the shell, so no extra process stands between the program and the real ffmpeg.
    write_file(tools.path() / "ffmpeg", "#!/bin/sh\nexec " + FFMPEG + " \"$@\" 2>/dev/null\n");
    fs::permissions(tools.path() / "ffmpeg", fs::perms::owner_all);
    // The order matters: the marker first, then the three seconds in which the cancel must fall,
    // then the real ffprobe, so that the query still gets a proper answer after the cancel.
    write_file(tools.path() / "ffprobe", "#!/bin/sh\ntouch '" + querying.string() +
                                             "'\nsleep 3\nexec " + FFPROBE + " \"$@\"\n");
    fs::permissions(tools.path() / "ffprobe", fs::perms::owner_all);
    // Not put back here: SetUp sets the folder anew for each test.
    core::app_config().ffmpeg_path = utf8(tools.path());

    const auto input = audio("song.wav");
    // An earlier output shows whether the cancelled batch touched it. It also causes the one
    // overwrite question, answered with yes, so the file was free to be replaced and stays only
    // because of the cancel.
    write_file(media.path() / "song-Normalized.wav", "the old output");
    list({input});
    window.app->mode_var.set("dynamic");
    window.desktop->answers = {true};
    window.app->start_task("normalize");
    ASSERT_TRUE(process_until([&] { return fs::exists(querying); }));
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());

    EXPECT_EQ(read_file(media.path() / "song-Normalized.wav"), "the old output");
    EXPECT_EQ(files_in(media.path()), (std::vector<std::string>{"song-Normalized.wav", "song.wav"}))
        << "no temporary file";
    // The message about ending a process appears only if the cancel found a child to kill, so its
    // absence confirms that the cancel fell within the query.
    const std::string text = panel();
    EXPECT_EQ(text.find(i18n::get_text("normalization_cancel_process_message")), std::string::npos)
        << "no child was running when Cancel came";
    EXPECT_EQ(window.app->status_bar->text().toStdString(), i18n::get_text("status_cancelled"));
    EXPECT_EQ(box_kinds(), std::vector<std::string>{"question"}) << "no error box";
}

}  // namespace
}  // namespace sonavel::testing
