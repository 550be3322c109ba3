// The preview player with the real ffprobe and ffplay (SDL's dummy audio
// driver, so no sound card is needed).
#include <gtest/gtest.h>
#include <signal.h>

#include <QAccessible>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <cerrno>
#include <filesystem>

#include "core/app_logger.h"
#include "gui/file_table_model.h"
#include "gui_support.h"
#include "integration/audio_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::qt;

// Each test gets a window of its own with temporary folders for logs, media and tools. The tests
// call the app's methods directly and then run the event loop through process_until, since
// playback reports back through the queue in `shared`.
class PlayerTest : public ::testing::Test {
  protected:
    // gtest calls this after the fixture's members are built, so the FFmpeg folder set here
    // replaces what was set while the window was constructed.
    void SetUp() override {
        core::app_config().ffmpeg_path = FFMPEG_DIR;
        core::install_logger(std::make_unique<core::AppLogger>(0, true, utf8(logs.path())));
    }
    // Playback is stopped and its child awaited while the window still exists. The logger is
    // replaced last, before the `logs` folder it was given is deleted with the fixture.
    void TearDown() override {
        app().stop_audio();
        process_until([&] {
            return app().shared->current_playback_process.get() == nullptr ||
                   !app().shared->current_playback_process.get()->running();
        });
        core::reinit_logger();
    }
    gui::SonavelApp& app() { return *window.app; }

    std::string track(const std::string& name, double seconds = 2.0) {
        const std::string path = utf8(media.path() / name);
        make_signal("0.2*sin(2*PI*330*t)", 48000, seconds, "pcm_s16le", path);
        return path;
    }
    // The desktop's `files` answer the file dialog. They are cleared afterwards so that a later
    // add_files() does not get the same paths again.
    void list(const std::vector<std::string>& paths) {
        for (const auto& path : paths) window.desktop->files << qt(path);
        app().add_files();
        window.desktop->files.clear();
    }
    // The old selection goes first, so exactly the given rows end up selected; their order is the
    // order of selecting, which need not be the order in the table.
    void select(std::initializer_list<int> rows) {
        app().file_listbox->selectionModel()->clearSelection();
        for (int row : rows)
            app().file_listbox->selectionModel()->select(app().file_table->index(row, 0),
                                                         QItemSelectionModel::Select);
    }
    // selectedRows() reports a row only when all its columns are selected. The result is not
    // sorted, so a test that expects several rows must not rely on their order.
    std::vector<int> selected_rows() {
        std::vector<int> rows;
        for (const auto& index : app().file_listbox->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }
    // The flags stand for Play, Stop, Previous and Next, in that order.
    std::vector<bool> player_buttons() {
        return {app().play_button->isEnabled(), app().stop_button->isEnabled(),
                app().prev_button->isEnabled(), app().next_button->isEnabled()};
    }
    // Waits for is_playing to drop, whatever ended the playback. It also holds after Stop or when
    // no player program was found, so it does not prove that the track was heard.
    bool played_to_the_end() {
        return process_until([&] { return !app().shared->is_playing; });
    }
    int boxes_titled(const char* key) {
        int count = 0;
        for (const auto& box : window.desktop->boxes)
            if (box.title.toStdString() == i18n::get_text(key)) ++count;
        return count;
    }
    // An FFmpeg folder with only the named programs of the machine's.
    std::string tools_with(std::initializer_list<const char*> programs) {
        // create_symlink throws if the link already exists, so a test can ask for the same program
        // only once.
        for (const char* program : programs)
            fs::create_symlink(FFMPEG_DIR + "/" + program, tools.path() / program);
        return utf8(tools.path());
    }

    // Members are destroyed in reverse order, so the window goes before the folders its files and
    // programs lie in. Keep it declared last.
    TempDir logs, media, tools;
    Window window;
};

TEST_F(PlayerTest, PlaysATrackToItsEnd) {
    list({track("a.wav"), track("b.wav")});
    select({0});
    EXPECT_EQ(player_buttons(), (std::vector<bool>{true, false, true, true}));
    app().play_audio();
    // No events are processed between play_audio() and this check, so the buttons must change
    // before the call returns.
    EXPECT_EQ(player_buttons(), (std::vector<bool>{false, true, false, false})) << "only Stop";
    // The total reaches the label only through the event loop. The track lasts 2.0 seconds, hence
    // 00:00:02.
    ASSERT_TRUE(process_until([&] { return app().time_label->text().endsWith(" / 00:00:02"); }))
        << "ffprobe's total: " << app().time_label->text().toStdString();
    // A screen reader hears the clock as it runs.
    const auto heard = [&] {
        return QAccessible::queryAccessibleInterface(app().time_label)->text(QAccessible::Name);
    };
    EXPECT_EQ(heard(), app().time_label->text());
    EXPECT_TRUE(process_until([&] { return heard().startsWith("00:00:01 / "); }))
        << heard().toStdString();
    EXPECT_FALSE(app().start_button->isEnabled()) << "the batch controls are locked";
    EXPECT_FALSE(app().cancel_button->isEnabled()) << "Cancel keeps its state";

    ASSERT_TRUE(played_to_the_end());
    EXPECT_EQ(app().time_label->text(), "00:00:00 / 00:00:00");
    EXPECT_EQ(player_buttons(), (std::vector<bool>{true, false, true, true}));
    EXPECT_TRUE(app().start_button->isEnabled());
    EXPECT_TRUE(window.desktop->boxes.empty());
}

// The first steps fit a count that starts at -1: Next gives -1 + 1 = 0, and Previous gives -2,
// which is 1 modulo 3.
TEST_F(PlayerTest, NextAndPreviousCountFromTheLastStartedTrack) {
    core::app_config().ffmpeg_path = utf8(tools.path());  // nothing plays: only the order counts
    list({"/m/1.wav", "/m/2.wav", "/m/3.wav"});
    app().play_next();
    EXPECT_EQ(app().current_track_index, 0) << "Next before any playback: the first";
    EXPECT_EQ(selected_rows(), std::vector<int>{0});
    played_to_the_end();

    // The first window has already started a track, so Previous before any playback needs a fresh
    // one.
    Window other;
    other.desktop->files = {"/m/1.wav", "/m/2.wav", "/m/3.wav"};
    other.app->add_files();
    // Both windows share one app_config(), so the empty folder is set again once the second window
    // is built.
    core::app_config().ffmpeg_path = utf8(tools.path());
    other.app->play_previous();
    EXPECT_EQ(other.app->current_track_index, 1) << "Previous before any playback: the second";
    // played_to_the_end() watches only the fixture's window, so the second one needs its own wait.
    process_until([&] { return !other.app->shared->is_playing; });

    // Wrap-around, and counting from the track started, not the selection.
    app().current_track_index = 2;
    // Row 0 is selected while the last started track is 2. Next must give (2 + 1) mod 3 = 0;
    // counting from the selection would give 1.
    select({0});
    app().play_next();
    EXPECT_EQ(app().current_track_index, 0);
    played_to_the_end();
    app().play_previous();
    EXPECT_EQ(app().current_track_index, 2);
    played_to_the_end();

    // After removals the count is the new one.
    select({0, 1});
    // One file remains, so the index 4 set next lies beyond the list and must be wrapped by the
    // new length.
    app().remove_selected_files();
    app().current_track_index = 4;
    app().play_next();
    EXPECT_EQ(app().current_track_index, 0) << "(4 + 1) mod 1";
    played_to_the_end();
}

TEST_F(PlayerTest, PlayWithSeveralRowsPlaysTheTopOne) {
    core::app_config().ffmpeg_path = utf8(tools.path());
    list({"/m/1.wav", "/m/2.wav", "/m/3.wav", "/m/4.wav"});
    // Row 3 is selected first, yet row 1 must play: the position in the table decides, not the
    // order of selecting.
    select({3, 1, 2});
    app().play_audio();
    EXPECT_EQ(app().current_track_index, 1);
    EXPECT_EQ(selected_rows(), std::vector<int>{1}) << "the selection shrinks to it";
    played_to_the_end();
}

TEST_F(PlayerTest, MissingFfprobeIsToldOncePerRunAndTheTrackPlays) {
    core::app_config().ffmpeg_path = tools_with({"ffplay"});
    list({track("a.wav", 1.0)});
    for (int attempt = 0; attempt < 2; ++attempt) {
        select({0});
        app().play_audio();
        std::shared_ptr<platform::ChildProcess> child;
        ASSERT_TRUE(process_until([&] {
            child = app().shared->current_playback_process.get();
            return child != nullptr;
        })) << "ffplay started";
        ASSERT_TRUE(played_to_the_end());
        // Without this the second pass could take the first pass's finished child for a newly
        // started ffplay.
        app().shared->current_playback_process.clear();
    }
    EXPECT_EQ(boxes_titled("error_ffprobe_not_found_title"), 1);
}

TEST_F(PlayerTest, MissingFfplayIsToldEveryTime) {
    core::app_config().ffmpeg_path = tools_with({"ffprobe"});
    list({track("a.wav")});
    for (int attempt = 0; attempt < 2; ++attempt) {
        select({0});
        app().play_audio();
        // No ffplay ever starts here, so is_playing must drop on the error path or this wait
        // fails.
        ASSERT_TRUE(played_to_the_end());
    }
    EXPECT_EQ(boxes_titled("play_error_ffplay_not_found_title"), 2);
    EXPECT_TRUE(app().start_button->isEnabled()) << "the window is idle again";
    EXPECT_EQ(app().time_label->text(), "00:00:00 / 00:00:00");
}

TEST_F(PlayerTest, StopResetsTheLabelAndEndsFfplay) {
    list({track("long.wav", 60)});
    select({0});
    app().play_audio();
    std::shared_ptr<platform::ChildProcess> child;
    // Waits for both the running child and ffprobe's total, so that Stop has a process to end and
    // a filled clock to reset.
    ASSERT_TRUE(process_until([&] {
        child = app().shared->current_playback_process.get();
        return child && child->running() && app().time_label->text().endsWith("00:01:00");
    }));
    const long long group = child->pid();
    app().stop_audio();
    EXPECT_EQ(app().time_label->text(), "00:00:00 / 00:00:00");
    EXPECT_FALSE(app().stop_button->isEnabled());
    ASSERT_TRUE(played_to_the_end());
    // Signal 0 delivers nothing and only asks whether the process group exists; ESRCH means that
    // no member is left. The negative pid works because the child leads its own group. The check
    // is repeated, as processes may take a moment to vanish.
    EXPECT_TRUE(eventually([&] {
        errno = 0;
        return ::kill(static_cast<pid_t>(-group), 0) == -1 && errno == ESRCH;
    })) << "no ffplay process remains";
}

TEST_F(PlayerTest, TrackDuringABatchLeavesTheBatchLocked) {
    // Ten minutes of input keep the batch busy while the one-second track plays through.
    const auto long_input = track("long.wav", 600);
    const auto short_track = track("short.wav", 1.0);
    list({long_input, short_track});
    app().mode_var.set("dynamic");
    app().start_task("normalize");
    ASSERT_TRUE(process_until([&] { return !app().batch_scheduler->running_children().empty(); }));

    select({1});
    app().play_audio();
    ASSERT_TRUE(played_to_the_end());
    // The end of a track unlocks these controls when the window is idle, as PlaysATrackToItsEnd
    // shows; a running batch must prevent that.
    EXPECT_FALSE(app().start_button->isEnabled()) << "the batch's controls stay locked";
    EXPECT_TRUE(app().cancel_button->isEnabled());
    EXPECT_TRUE(app().current_task_id);

    app().cancel_task();
    ASSERT_TRUE(process_until([&] { return !app().current_task_id; }));
    EXPECT_TRUE(app().start_button->isEnabled());
}

TEST_F(PlayerTest, PlayerErrorDuringABatchLeavesTheBatchAlone) {
    // The batch state is set by hand with no worker behind it, so any later change to it comes
    // from handling the one queued message.
    app().current_task_id = 3;
    app().active_task_total = 2;
    app().toggle_controls(false);
    app().shared->gui_queue.put_untagged(gui::message::Error{"Playback Error", "no ffplay"});
    app().process_gui_queue();
    EXPECT_EQ(window.desktop->boxes.size(), 2u) << "the box and the error beep";
    EXPECT_EQ(app().current_task_id, 3);
    EXPECT_EQ(app().active_task_total, 2);
    EXPECT_TRUE(app().cancel_button->isEnabled());
    EXPECT_FALSE(app().start_button->isEnabled());
}

TEST_F(PlayerTest, AStoppedPlaybacksLateEndDoesNotEndTheNewOne) {
    app().shared->is_playing = true;
    app().shared->current_playback_id = 2;
    // The fields are the position, the total and the playback's id. Id 1 is the stopped playback
    // and 2 the current one, so the end of 1 must leave is_playing true, while the end of 2 clears
    // it.
    app().shared->gui_queue.put_untagged(gui::message::UpdateTime{5, 9, 1});
    app().shared->gui_queue.put_untagged(gui::message::PlaybackFinished{1});
    app().shared->gui_queue.put_untagged(gui::message::UpdateTime{1, 9, 2});
    app().process_gui_queue();
    EXPECT_TRUE(app().shared->is_playing);
    EXPECT_EQ(app().time_label->text(), "00:00:01 / 00:00:09");
    app().shared->gui_queue.put_untagged(gui::message::PlaybackFinished{2});
    app().process_gui_queue();
    EXPECT_FALSE(app().shared->is_playing);
    app().shared->current_playback_id = 0;
}

}  // namespace
}  // namespace sonavel::testing
