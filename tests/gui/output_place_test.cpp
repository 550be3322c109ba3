// The window's outputs below a folder of the user's choice, its question
// that skips outputs already up to date, and files already on target, with
// the real FFmpeg programs.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "batch/report.h"
#include "batch_fixture.h"
#include "gui/file_table_model.h"
#include "support/fake_program.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::FileState;
using gui::qt;

class OutputPlaceTest : public BatchTest {
  protected:
    // A recording-like file at `name` below the music folder.
    std::string song(const std::string& name, double seconds = 4.0) {
        fs::create_directories((media.path() / "Music" / name).parent_path());
        return drums("Music/" + name, seconds);
    }
    void send_outputs_to(const fs::path& folder, bool keep_names) {
        window.app->output_folder_radio->click();
        window.app->output_folder_entry->setText(qt(folder.string()));
        if (window.app->keep_names_check->isChecked() != keep_names)
            window.app->keep_names_check->click();
    }
    void list_folder(const fs::path& folder) {
        window.desktop->folder = qt(folder.string());
        window.app->add_folder();
    }
    FileState state_of(const std::string& path) {
        return window.app->file_table->state_at(window.app->file_table->row_of(path));
    }
    const batch::FileOutcome& outcome_of(const std::string& path) {
        return *window.app->file_table->outcome_at(window.app->file_table->row_of(path));
    }
    std::string status_line() { return window.app->status_bar->text().toStdString(); }
};

// "Replace the original files": the format list shows "same as input" and
// is locked, the question names how many files are replaced and which are
// read-only; a "no" changes nothing, a "yes" replaces each writable audio
// file by its checked normalized self, with nothing left beside it, and
// leaves a video as it is. The place is not stored, and the format and
// folder chosen before come back.
TEST_F(OutputPlaceTest, ReplacingTheOriginalsAsksOnceAndReplacesOnlyWritableFiles) {
    auto& app = *window.app;
    const std::string wav = song("a.wav"), locked = song("locked.wav");
    const std::string mp3 = utf8(media.path() / "Music" / "b.mp3");
    make_audio({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k"}, mp3);
    const std::string video = utf8(media.path() / "Music" / "talk.mkv");
    make_audio({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=4", "-i", wav, "-c:v",
                "libx264", "-preset", "ultrafast", "-c:a", "libopus", "-b:a", "64k"},
               video);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    const std::string wav_before = read_file(wav), locked_before = read_file(locked);
    const std::string video_before = read_file(video);
    list({wav, mp3, locked, video});
    send_outputs_to(media.path() / "Out", true);
    app.output_format_var.set(QStringLiteral("FLAC"));
    app.target_entry->setText(QStringLiteral("-20"));

    app.output_replace_radio->click();
    EXPECT_EQ(app.output_format_var.get(), qt(constants::SAME_AS_INPUT_FORMAT));
    EXPECT_FALSE(app.output_combobox->isEnabled());
    EXPECT_FALSE(app.output_folder_entry->isEnabled());
    EXPECT_EQ(core::app_config().output_folder, utf8(media.path() / "Out")) << "not stored";

    window.desktop->answers = {false};
    app.start_button->click();
    ASSERT_EQ(window.desktop->boxes.size(), 1u);
    const QString question = window.desktop->boxes[0].text;
    EXPECT_TRUE(question.contains(QStringLiteral(": 2."))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Read-only, so left as they are: locked.wav")))
        << question.toStdString();
    EXPECT_FALSE(app.current_task_id);
    EXPECT_TRUE(read_file(wav) == wav_before);
    EXPECT_EQ(state_of(wav), FileState::listed);

    window.desktop->answers = {true};
    app.start_button->click();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(window.desktop->boxes.size(), 3u) << "one question, then the end's beep";
    EXPECT_EQ(status_line(), "Completed: 2 done, 2 skipped");
    EXPECT_NEAR(measure_loudness(wav).integrated_lufs, -20, 0.1);
    EXPECT_NEAR(measure_loudness(mp3).integrated_lufs, -20, 0.25);
    EXPECT_EQ(probe(mp3)["codec_name"], "mp3");
    EXPECT_EQ(state_of(locked), FileState::skipped);
    EXPECT_EQ(outcome_of(locked).error, "it is read-only");
    EXPECT_TRUE(read_file(locked) == locked_before);
    EXPECT_EQ(state_of(video), FileState::skipped);
    EXPECT_EQ(outcome_of(video).error, "a video is not replaced in place");
    EXPECT_TRUE(read_file(video) == video_before);
    EXPECT_EQ(files_in(media.path() / "Music"),
              (std::vector<std::string>{"a.wav", "b.mp3", "locked.wav", "talk.mkv"}));
    EXPECT_FALSE(fs::exists(media.path() / "Out"));

    app.output_folder_radio->click();
    EXPECT_EQ(app.output_format_var.get(), QStringLiteral("FLAC"));
    EXPECT_TRUE(app.output_combobox->isEnabled());
}

// An artist/album tree listed as one folder: the outputs mirror it below the
// output folder, with or without "-Normalized", and the inputs stay as they
// were, with nothing written beside them.
TEST_F(OutputPlaceTest, ATreeListedAsAFolderIsMirroredBelowTheOutputFolder) {
    const std::vector<std::string> inputs{song("Artist/Album/01 Intro.wav"),
                                          song("Artist/Album/02 Song.wav"),
                                          song("Artist/Single.wav")};
    std::vector<std::string> bytes;
    for (const auto& input : inputs) bytes.push_back(read_file(input));
    list_folder(media.path() / "Music");
    const struct {
        const char* folder;
        bool keep_names;
        const char* format;
        std::vector<std::string> written;
    } cases[] = {
        {"out",
         false,
         "WAV",
         {"Artist/Album/01 Intro-Normalized.wav", "Artist/Album/02 Song-Normalized.wav",
          "Artist/Single-Normalized.wav"}},
        {"phone",
         true,
         "FLAC",
         {"Artist/Album/01 Intro.flac", "Artist/Album/02 Song.flac", "Artist/Single.flac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path out = media.path() / c.folder / "deeper";  // made as needed
        send_outputs_to(out, c.keep_names);
        window.app->output_format_var.set(c.format);
        window.app->target_entry_var.set("-16");
        window.desktop->boxes.clear();
        window.app->start_task("normalize");
        ASSERT_TRUE(run_to_end());
        EXPECT_EQ(box_kinds(), std::vector<std::string>{"beep"}) << "no question, no error";
        EXPECT_EQ(files_below(out), c.written);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string output = (out / c.written[i]).string();
            EXPECT_EQ(outcome_of(inputs[i]).output, output) << "the table names the real output";
            EXPECT_NEAR(measure_loudness(output).integrated_lufs, -16.0, 0.2) << output;
        }
        // The table's menu opens the output where it was written, and its folder.
        QMenu menu;
        window.app->fill_table_menu(menu, window.app->file_table->row_of(inputs[0]));
        for (QAction* action : menu.actions()) action->trigger();
        const QString output = qt((out / c.written[0]).string());
        EXPECT_EQ(window.desktop->opened_urls,
                  (std::vector<QString>{
                      QUrl::fromLocalFile(output).toString(),
                      QUrl::fromLocalFile(QFileInfo(output).absolutePath()).toString()}));
        window.desktop->opened_urls.clear();
    }
    EXPECT_EQ(files_below(media.path() / "Music"),
              (std::vector<std::string>{"Artist/Album/01 Intro.wav", "Artist/Album/02 Song.wav",
                                        "Artist/Single.wav"}))
        << "nothing beside the inputs";
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(read_file(inputs[i]) == bytes[i]) << inputs[i];
}

// Running the folder again after adding a file renders only the new one:
// one question, answered "skip all that are up to date", covers every old
// output. With other settings no output is up to date, and the question
// offers no such answer.
TEST_F(OutputPlaceTest, SkipAllThatAreUpToDateRendersOnlyTheNewFile) {
    const std::string first = song("Album/01.wav");
    const std::string second = song("Album/02.wav");
    const fs::path out = media.path() / "out";
    send_outputs_to(out, false);
    list_folder(media.path() / "Music");
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(files_below(out).size(), 2u);
    const std::string first_output = read_file(out / "Album" / "01-Normalized.wav");

    const std::string added = song("Album/03.wav");
    list_folder(media.path() / "Music");
    ASSERT_EQ(window.app->file_list.size(), 3u) << "the old files are listed once";
    window.desktop->boxes.clear();
    window.desktop->replies = {gui::Desktop::Answer::third};
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(window.desktop->boxes.size(), 2u) << "one question, then the beep";
    EXPECT_EQ(window.desktop->boxes[0].text.toStdString(),
              i18n::get_text("normalization_overwrite_message", {{"file", "01-Normalized.wav"}}));
    EXPECT_EQ(window.desktop->boxes[0].third.toStdString(),
              i18n::get_text("normalization_overwrite_skip_up_to_date"));
    EXPECT_EQ(count_of(log_text("normalization.log"), "--- File: "), 1);
    EXPECT_NE(log_text("normalization.log").find("--- File: " + added), std::string::npos);
    for (const auto& old : {first, second}) {
        EXPECT_EQ(state_of(old), FileState::skipped);
        EXPECT_EQ(outcome_of(old).error, "the output is up to date");
    }
    EXPECT_EQ(state_of(added), FileState::done);
    EXPECT_TRUE(read_file(out / "Album" / "01-Normalized.wav") == first_output) << "left alone";
    EXPECT_EQ(
        status_line(),
        i18n::get_text("status_finished_counts",
                       {{"status", i18n::get_text("status_completed")},
                        {"counts", i18n::get_text("outcome_done", {{"count", 1LL}}) + ", " +
                                       i18n::get_text("outcome_skipped", {{"count", 2LL}})}}));

    // "Skip all that are up to date" keeps the later up-to-date outputs
    // without a question, but an output whose input changed since it was
    // made still gets its own.
    fs::last_write_time(
        second, fs::last_write_time(out / "Album" / "02-Normalized.wav") + std::chrono::seconds(2));
    window.desktop->boxes.clear();
    window.desktop->replies = {gui::Desktop::Answer::third};
    window.desktop->answers = {false};
    window.app->start_task("normalize");
    EXPECT_FALSE(window.app->current_task_id) << "nothing to run";
    ASSERT_EQ(window.desktop->boxes.size(), 2u);
    EXPECT_EQ(window.desktop->boxes[1].text.toStdString(),
              i18n::get_text("normalization_overwrite_message", {{"file", "02-Normalized.wav"}}));
    EXPECT_TRUE(window.desktop->boxes[1].third.isEmpty()) << "not up to date: yes or no";

    // Another target: every output is out of date; "no" to each runs nothing.
    window.app->target_entry_var.set("-20");
    window.desktop->boxes.clear();
    window.desktop->answers = {false, false, false};
    window.app->start_task("normalize");
    EXPECT_FALSE(window.app->current_task_id);
    ASSERT_EQ(window.desktop->boxes.size(), 3u);
    for (const auto& box : window.desktop->boxes)
        EXPECT_TRUE(box.third.isEmpty()) << box.text.toStdString();
}

// A render that fails is not recorded: its old output, made with other
// settings, is still not up to date for the settings it failed with.
TEST_F(OutputPlaceTest, AFailedRenderIsNotRecordedAsUpToDate) {
    const std::string input = song("song.wav");
    const fs::path out = media.path() / "out";
    send_outputs_to(out, false);
    list({input});
    window.app->target_entry_var.set("-16");
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    const std::string output = (out / "song-Normalized.wav").string();
    const std::string first = read_file(output);

    // Another target, with an ffmpeg that fails every render.
    const TempDir broken;
    fs::create_symlink(FFPROBE, broken.path() / "ffprobe");
    const FakeProgram ffmpeg(broken.path(), "ffmpeg", {"exit", "1"});
    core::app_config().ffmpeg_path = broken.path().string();
    window.app->target_entry_var.set("-20");
    window.desktop->answers = {true};
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(state_of(input), FileState::failed);
    EXPECT_TRUE(read_file(output) == first) << "the old output kept";

    core::app_config().ffmpeg_path = FFMPEG_DIR;
    window.app->target_entry_var.set("-20");  // a batch's end shows the preset's value again
    window.desktop->boxes.clear();
    window.desktop->answers = {true};
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());
    ASSERT_FALSE(window.desktop->boxes.empty());
    EXPECT_TRUE(window.desktop->boxes[0].third.isEmpty()) << "not up to date: no skip offered";
    EXPECT_EQ(state_of(input), FileState::done);
    EXPECT_NEAR(measure_loudness(output).integrated_lufs, -20, 0.2)
        << window.app->process_info->toPlainText().toStdString();
}

// A file 0.2 LU from the target, under the ceiling, with a tolerance of
// 0.5: its output is a byte-for-byte copy, and its row, the closing line
// and an export say it was already on target.
TEST_F(OutputPlaceTest, AFileAlreadyOnTargetIsCopiedAndSaysSo) {
    const std::string source = drums("source.wav", 8);
    const double level = measure_loudness(source).integrated_lufs;
    const std::string on_target = utf8(media.path() / "on target.wav");
    make_audio({"-i", source, "-af", "volume=" + std::to_string(-16.2 - level) + "dB", "-c:a",
                "pcm_s16le"},
               on_target);
    const std::string off = utf8(media.path() / "off.wav");
    make_audio({"-i", source, "-af", "volume=" + std::to_string(-17.5 - level) + "dB", "-c:a",
                "pcm_s16le"},
               off);
    core::app_config().on_target_lu = 0.5;
    list({on_target, off});
    window.app->target_entry_var.set("-16");
    window.app->ceiling_entry_var.set("-0.5");
    window.app->output_format_var.set("WAV");
    window.app->start_task("normalize");
    ASSERT_TRUE(run_to_end());

    EXPECT_EQ(state_of(on_target), FileState::on_target) << panel();
    EXPECT_EQ(outcome_of(on_target).status, "on-target-copied");
    const std::string output = utf8(media.path() / "on target-Normalized.wav");
    EXPECT_TRUE(read_file(output) == read_file(on_target)) << "a byte-for-byte copy";
    EXPECT_EQ(state_of(off), FileState::done);
    const int row = window.app->file_table->row_of(on_target);
    EXPECT_EQ(window.app->file_table
                  ->data(window.app->file_table->index(row, gui::COLUMN_STATUS), Qt::DisplayRole)
                  .toString()
                  .toStdString(),
              "\u2713 " + i18n::get_text("file_status_on_target"));
    EXPECT_EQ(
        status_line(),
        i18n::get_text("status_finished_counts",
                       {{"status", i18n::get_text("status_completed")},
                        {"counts", i18n::get_text("outcome_done", {{"count", 1LL}}) + ", " +
                                       i18n::get_text("outcome_on_target", {{"count", 1LL}})}}));
    EXPECT_EQ(status_line(), "Completed: 1 done, 1 already on target");

    const fs::path report = media.path() / "results.json";
    window.desktop->save_file = qt(report.string());
    window.desktop->save_filter = 1;
    window.app->export_results();
    const auto rows = nlohmann::json::parse(read_file(report)).at("files");
    std::map<std::string, std::string> statuses;
    for (const auto& row_json : rows)
        statuses[row_json.at("input").get<std::string>()] =
            row_json.at("status").get<std::string>();
    EXPECT_EQ(statuses.at(on_target), "on-target-copied");
    EXPECT_EQ(statuses.at(off), "done");
}

// What would lose a file, or has nowhere to go, is refused before anything
// runs, with a box that names the files or the folder.
TEST_F(OutputPlaceTest, WhatWouldLoseAFileIsRefusedBeforeAnythingRuns) {
    const std::string wav = song("a.wav", 2);
    const std::string flac = utf8(media.path() / "Music" / "a.flac");
    make_audio({"-i", wav, "-c:a", "flac"}, flac);
    write_file(media.path() / "a file", "not a folder");
    const fs::path inside = media.path() / "Music" / "out";
    fs::create_directories(inside);
    const std::string earlier = utf8(inside / "old.wav");
    make_audio({"-i", wav}, earlier);
    const fs::path elsewhere = media.path() / "out";
    // An output beside its input over another listed file, once replacing
    // it is allowed.
    const std::string twin = utf8(media.path() / "Music" / "a-Normalized.wav");
    make_audio({"-i", wav}, twin);
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::optional<fs::path> folder;  // none: beside each file; empty: no folder given
        bool keep_names;
        std::deque<bool> answers;  // to the questions about existing outputs
        const char* title;
        std::string text;
    } cases[] = {
        {"two inputs for one kept name",
         {wav, flac},
         elsewhere,
         true,
         {},
         "output_refused_title",
         i18n::get_text("output_refused_same_output",
                        {{"first", wav}, {"second", flac}, {"path", utf8(elsewhere / "a.wav")}})},
        {"an input in the output folder",
         {wav, earlier},
         inside,
         false,
         {},
         "output_refused_title",
         i18n::get_text("output_refused_input_in_folder",
                        {{"first", earlier}, {"second", ""}, {"path", utf8(inside)}})},
        {"an output folder with a file in its way",
         {wav},
         media.path() / "a file" / "out",
         false,
         {},
         "output_folder_error_title",
         i18n::get_text("output_folder_error_message",
                        {{"folder", utf8(media.path() / "a file" / "out")}})},
        {"no folder given",
         {wav},
         fs::path(),
         false,
         {},
         "output_folder_missing_title",
         i18n::get_text("output_folder_missing_message")},
        {"an output over a listed file",
         {wav, twin},
         std::nullopt,
         false,
         {true},
         "output_refused_title",
         i18n::get_text("output_refused_over_input",
                        {{"first", wav}, {"second", twin}, {"path", twin}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.app->file_listbox->selectAll();
        window.app->remove_selected_files();
        list(c.inputs);
        if (c.folder)
            send_outputs_to(*c.folder, c.keep_names);
        else
            window.app->output_beside_radio->click();
        window.desktop->boxes.clear();
        window.desktop->answers = c.answers;
        window.app->start_task("normalize");
        ASSERT_EQ(window.desktop->boxes.size(), c.answers.size() + 1);
        const auto& box = window.desktop->boxes.back();
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.title.toStdString(), i18n::get_text(c.title));
        EXPECT_EQ(box.text.toStdString(), c.text);
        EXPECT_FALSE(window.app->current_task_id) << "nothing runs";
    }
    EXPECT_FALSE(fs::exists(elsewhere)) << "nothing was made";
    EXPECT_EQ(files_below(inside), std::vector<std::string>{"old.wav"});
    EXPECT_EQ(files_below(media.path() / "Music"),
              (std::vector<std::string>{"a-Normalized.wav", "a.flac", "a.wav", "out/old.wav"}));
}

// A folder walked while an output folder lies inside it leaves the outputs
// of earlier runs out of the list.
TEST_F(OutputPlaceTest, AWalkLeavesTheOutputFolderOut) {
    const std::string song_path = song("a.wav", 2);
    const fs::path inside = media.path() / "Music" / "out";
    fs::create_directories(inside);
    make_audio({"-i", song_path}, utf8(inside / "a-Normalized.wav"));
    send_outputs_to(inside, false);
    list_folder(media.path() / "Music");
    EXPECT_EQ(window.app->file_list, std::vector<std::string>{song_path});
}

}  // namespace
}  // namespace sonavel::testing
