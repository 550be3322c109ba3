// The window's tag batch with the real FFmpeg programs: Write Tags measures
// and tags the files in place, the table shows each file's gain tag, and
// Skip tagged files leaves them alone the next time.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <chrono>
#include <filesystem>

#include "batch_fixture.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"

// A build without tags has no tag batch to test.
#ifdef SONAVEL_WITH_TAGS
namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::FileState;

class TagBatchTest : public BatchTest {
  protected:
    FileState state_of(const std::string& path) {
        return window.app->file_table->state_at(window.app->file_table->row_of(path));
    }
    std::string cell(const std::string& path, int column, int role = Qt::DisplayRole) {
        const auto& table = *window.app->file_table;
        return table.data(table.index(table.row_of(path), column), role).toString().toStdString();
    }
    std::string status_line() { return window.app->status_bar->text().toStdString(); }
    // The decoded sound, which tags must leave as it is.
    static std::string decoded_md5(const std::string& file) {
        const auto run =
            run_program({FFMPEG, "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        return run.standard_output;
    }
};

TEST_F(TagBatchTest, WriteTagsTagsInPlaceAndSkipTaggedLeavesThemAlone) {
    const std::string wav = drums("take.wav", 5);
    const std::string flac = utf8(media.path() / "take.flac");
    make_audio({"-i", wav, "-af", "volume=-6dB", "-c:a", "flac"}, flac);
    const std::string mp3 = utf8(media.path() / "take.mp3");
    make_audio({"-i", wav, "-c:a", "libmp3lame"}, mp3);
    const std::string flac_sound = decoded_md5(flac);
    const std::string wav_bytes = read_file(wav);
    list({wav, flac, mp3});
    window.app->tag_button->click();
    ASSERT_TRUE(run_to_end());

    const double flac_lufs = measure_loudness(flac).integrated_lufs;
    for (const auto& tagged : {flac, mp3}) {
        SCOPED_TRACE(tagged);
        EXPECT_EQ(state_of(tagged), FileState::done) << panel();
        const std::string gain = cell(tagged, gui::COLUMN_GAIN);
        EXPECT_TRUE(gain.ends_with(" dB")) << gain;
        EXPECT_NE(cell(tagged, gui::COLUMN_GAIN, Qt::ToolTipRole).find("REPLAYGAIN_TRACK_PEAK = "),
                  std::string::npos);
        EXPECT_EQ(cell(tagged, gui::COLUMN_GAIN, Qt::AccessibleTextRole), gain);
    }
    EXPECT_NEAR(std::stod(cell(flac, gui::COLUMN_GAIN)), -18 - flac_lufs, 0.01);
    EXPECT_EQ(decoded_md5(flac), flac_sound) << "the sound is untouched";
    EXPECT_EQ(state_of(wav), FileState::skipped);
    EXPECT_NE(cell(wav, gui::COLUMN_STATUS, Qt::ToolTipRole).find("WAV"), std::string::npos);
    EXPECT_TRUE(read_file(wav) == wav_bytes);
    EXPECT_EQ(status_line(), "Completed: 2 done, 1 skipped");
    EXPECT_NE(panel().find("--> Tags written: REPLAYGAIN_TRACK_GAIN="), std::string::npos);
    for (const auto& entry : fs::directory_iterator(media.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".sonavel-tagging")) << entry.path();

    // The graph gives a tagged file's true peak alone: a tag batch has no ceiling.
    window.app->file_listbox->selectionModel()->setCurrentIndex(
        window.app->file_table->index(window.app->file_table->row_of(flac), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto* graph = window.app->loudness_graph;
    ASSERT_TRUE(graph->series());
    EXPECT_FALSE(graph->series()->ceiling_dbtp);
    const std::string described = graph->accessibleDescription().toStdString();
    EXPECT_NE(described.find(", True peak -"), std::string::npos) << described;
    EXPECT_EQ(described.find("ceiling"), std::string::npos) << described;

    // An analysis shows the tags beside its figures.
    window.app->start_task("analyze");
    ASSERT_TRUE(run_to_end());
    EXPECT_NEAR(std::stod(cell(flac, gui::COLUMN_GAIN)), -18 - flac_lufs, 0.01);
    EXPECT_NE(panel().find("--> Tags: REPLAYGAIN_TRACK_GAIN="), std::string::npos);

    // Kept in the settings; the next tag batch leaves tagged files alone.
    window.app->skip_tagged_check->click();
    EXPECT_TRUE(core::app_config().skip_tagged);
    EXPECT_NE(read_file(fs::path(core::app_config().data_path()) / "options.ini")
                  .find("skip_tagged = True\r\n"),
              std::string::npos);
    const std::string flac_bytes = read_file(flac);
    window.app->tag_button->click();
    ASSERT_TRUE(run_to_end());
    for (const auto& path : {wav, flac, mp3}) EXPECT_EQ(state_of(path), FileState::skipped) << path;
    EXPECT_EQ(cell(flac, gui::COLUMN_STATUS, Qt::ToolTipRole), "tagged already");
    EXPECT_TRUE(read_file(flac) == flac_bytes);
}

// Lossless Gain's menu: its first entry brings the MP3 and the Opus file
// toward the target where they are (the MP3 by whole steps, keeping its
// time as the window's check box asks), the WAV is listed as skipped; its
// second entry takes both changes back.
TEST_F(TagBatchTest, LosslessGainChangesFilesInPlaceFromItsMenuAndTakesItBack) {
    const std::string wav = drums("take.wav", 6);
    const std::string mp3 = utf8(media.path() / "take.mp3");
    const std::string opus = utf8(media.path() / "take.opus");
    make_audio({"-i", wav, "-af", "volume=-8dB", "-c:a", "libmp3lame", "-b:a", "192k"}, mp3);
    make_audio({"-i", wav, "-af", "volume=-8dB", "-c:a", "libopus", "-b:a", "96k"}, opus);
    const std::string mp3_bytes = read_file(mp3), opus_sound = decoded_md5(opus);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(mp3, then);
    list({wav, mp3, opus});
    window.app->target_entry->setText(QStringLiteral("-22"));
    window.app->keep_file_times_check->click();
    EXPECT_TRUE(core::app_config().keep_file_times) << "kept in the settings";
    ASSERT_EQ(window.app->gain_button->menu()->actions(),
              (QList<QAction*>{window.app->gain_apply_action, window.app->gain_undo_action}));

    window.app->gain_apply_action->trigger();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(status_line(), "Completed: 2 done, 1 skipped") << panel();
    EXPECT_EQ(state_of(wav), FileState::skipped);
    EXPECT_NE(cell(wav, gui::COLUMN_STATUS, Qt::ToolTipRole).find("MP3 and Opus"),
              std::string::npos);
    EXPECT_NEAR(measure_loudness(opus).integrated_lufs, -22, 0.02) << panel();
    EXPECT_NEAR(measure_loudness(mp3).integrated_lufs, -22, 0.75 + 0.05);
    EXPECT_EQ(fs::last_write_time(mp3), then);
    const std::string gain = cell(mp3, gui::COLUMN_GAIN);
    EXPECT_TRUE(gain.starts_with("+") && gain.ends_with(" dB")) << gain;
    EXPECT_EQ(cell(mp3, gui::COLUMN_GAIN, Qt::AccessibleTextRole), gain);
    EXPECT_NE(panel().find("--> Lossless gain: +"), std::string::npos);

    window.app->gain_undo_action->trigger();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(status_line(), "Completed: 2 done, 1 skipped") << panel();
    EXPECT_TRUE(read_file(mp3) == mp3_bytes);
    EXPECT_EQ(decoded_md5(opus), opus_sound);
    EXPECT_TRUE(cell(mp3, gui::COLUMN_GAIN).starts_with("-")) << cell(mp3, gui::COLUMN_GAIN);

    // Only toward an integrated loudness: an RMS target is refused up front.
    const int rms = window.app->type_combobox->findData(QStringLiteral("rms"));
    ASSERT_GE(rms, 0);
    window.app->type_combobox->setCurrentIndex(rms);
    window.app->gain_apply_action->trigger();
    EXPECT_EQ(box_kinds().back(), "error");
    EXPECT_EQ(window.desktop->boxes.back().title, QStringLiteral("Lossless Gain"));
    EXPECT_FALSE(window.app->current_task_id);
    EXPECT_TRUE(read_file(mp3) == mp3_bytes);
}

// The controls of a tag batch are locked while a batch runs, like the others.
TEST_F(TagBatchTest, TheTagControlsAreLockedDuringABatch) {
    window.app->toggle_controls(false);
    EXPECT_FALSE(window.app->tag_button->isEnabled());
    EXPECT_FALSE(window.app->gain_button->isEnabled());
    EXPECT_FALSE(window.app->skip_tagged_check->isEnabled());
    window.app->toggle_controls(true);
    EXPECT_TRUE(window.app->gain_button->isEnabled());
    EXPECT_TRUE(window.app->tag_button->isEnabled());
    EXPECT_TRUE(window.app->skip_tagged_check->isEnabled());
}

}  // namespace
}  // namespace sonavel::testing
#endif
