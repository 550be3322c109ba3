/*
 * Checks the path from worker messages to the window: formatting of times, the queue that workers
 * fill, and the poll that empties it into the widgets. Most window tests queue messages on the
 * test's own thread and then call process_gui_queue themselves, so each poll is a fixed step whose
 * effect can be read off the widgets. A message carries an optional task id, and whether it takes
 * effect depends on that id, on the kind of message and on the batch the window follows. Tests
 * that install their own logger call reinit_logger at the end, because the logger is shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <thread>

#include "core/app_logger.h"
#include "gui/gui_queue.h"
#include "gui_support.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

using gui::format_time;
using gui::GuiQueue;
namespace message = gui::message;

// Fractions are cut, not rounded: 3725.9 is 3600 + 2 * 60 + 5.9, hence 01:02:05. Hours are not
// wrapped at a day or held to two digits, so 360000 s gives 100. An absent, infinite or NaN time
// reads as zero.
TEST(FormatTime, WholeSecondsFractionDropped) {
    const struct {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, "00:00:00"},
        {0.0, "00:00:00"},
        {59.999, "00:00:59"},
        {75.5, "00:01:15"},
        {200.0, "00:03:20"},
        {3725.9, "01:02:05"},
        {360000.0, "100:00:00"},
        {std::numeric_limits<double>::infinity(), "00:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time(c.seconds), c.text) << c.text;
}

TEST(GuiQueue, KeepsEachProducersOrder) {
    GuiQueue queue;
    constexpr int per_thread = 20000;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 3; ++producer)
        producers.emplace_back([&queue, producer] {
            // The task id carries the producer's number, so the consumer can tell the three
            // streams apart however they interleave.
            for (int i = 0; i < per_thread; ++i) queue.put_task(producer, message::Progress{i});
        });
    int next[3] = {0, 0, 0};
    int taken = 0;
    // Draining starts while the producers still run, so take_all competes with put_task. Counting
    // to 60000 ends the loop, since an empty result may just mean that the producers are behind.
    while (taken < 3 * per_thread) {
        for (const auto& item : queue.take_all()) {
            const auto producer = static_cast<int>(*item.task_id);
            // Each producer sends 0, 1, 2 and so on, so a lost, repeated or swapped message breaks
            // the match with its own counter.
            ASSERT_EQ(std::get<message::Progress>(item.data).files_done, next[producer]++);
            ++taken;
        }
    }
    for (auto& producer : producers) producer.join();
    EXPECT_TRUE(queue.take_all().empty());

    // Messages put back go before those that came meanwhile.
    queue.put_task(1, message::Progress{1});
    auto taken_back = queue.take_all();
    queue.put_task(1, message::Progress{2});
    queue.put_back(std::move(taken_back));
    const auto order = queue.take_all();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(std::get<message::Progress>(order[0].data).files_done, 1);
    EXPECT_EQ(std::get<message::Progress>(order[1].data).files_done, 2);
}

// The window following batch 7 of 5 files, as start_task leaves it.
struct FollowingWindow : Window {
    // A range of 0 to 0 is Qt's busy indicator. It stands until the first Progress message gives
    // the bar the real total.
    FollowingWindow() {
        app->current_task_id = 7;
        app->active_task_total = 5;
        app->progress_mode_switched = false;
        app->progressbar->setRange(0, 0);
    }
    void post(std::optional<long long> task_id, gui::MessageData data) {
        app->shared->gui_queue.put({task_id, std::move(data)});
    }
    // Flushes first, so that text still waiting to be shown is part of what is compared.
    QString panel() {
        app->flush_process_info();
        return app->process_info->toPlainText();
    }
};

TEST(GuiQueuePoll, TaskMessagesCountOnlyForTheFollowedBatch) {
    FollowingWindow window;
    auto& app = *window.app;
    window.post(6, message::Info{"older batch\n"});
    window.post(7, message::Info{"this batch\n"});
    window.post(std::nullopt, message::Info{"player\n"});
    window.post(8, message::Status{"newer batch"});
    window.post(7, message::UpdateTime{1, 2});        // not a batch's kind: ignored
    window.post(std::nullopt, message::Progress{3});  // not a player's kind: ignored
    window.post(7, message::Status{"Analyzing a.wav"});
    app.process_gui_queue();
    EXPECT_EQ(window.panel(), "this batch\nplayer\n");
    EXPECT_EQ(app.status_bar->text(), "Analyzing a.wav");
    EXPECT_EQ(app.time_label->text(), "00:00:00 / 00:00:00");

    // No batch followed: every tagged message is dropped, a log record too.
    TempDir logs;
    // The log goes to an empty temporary folder, so a record that slipped through would show up as
    // a file.
    core::install_logger(std::make_unique<core::AppLogger>(1024, false, utf8(logs.path())));
    app.current_task_id.reset();
    window.post(7, message::Log{"analysis.log", "record", "a"});
    window.post(7, message::Info{"late\n"});
    app.process_gui_queue();
    EXPECT_FALSE(std::filesystem::exists(logs.path() / "analysis.log"));
    EXPECT_EQ(window.panel(), "this batch\nplayer\n");
    core::reinit_logger();
}

TEST(GuiQueuePoll, FirstProgressLeavesTheBusyAnimation) {
    FollowingWindow window;
    auto& app = *window.app;
    EXPECT_EQ(app.progressbar->maximum(), 0) << "busy";
    window.post(7, message::Progress{1});
    app.process_gui_queue();
    EXPECT_EQ(app.progressbar->maximum(), 5);
    EXPECT_EQ(app.progressbar->value(), 1);
    EXPECT_TRUE(app.progress_mode_switched);
    // Four messages wait for a single poll, which handles them in order and leaves the bar at the
    // last value, 5.
    for (int done = 2; done <= 5; ++done) window.post(7, message::Progress{done});
    app.process_gui_queue();
    EXPECT_EQ(app.progressbar->value(), 5);
}

TEST(GuiQueuePoll, FailingHandlerCostsOnlyTheRestOfThatDrain) {
    TempDir logs;
    // A directory under the log file's own name makes opening that file fail, which turns each Log
    // message below into a failing handler.
    std::filesystem::create_directory(logs.path() / "analysis.log");  // cannot be written
    core::install_logger(std::make_unique<core::AppLogger>(1024, false, utf8(logs.path())));
    FollowingWindow window;
    auto& app = *window.app;
    window.post(7, message::Info{"before\n"});
    window.post(7, message::Log{"analysis.log", "record", "a"});
    window.post(7, message::Info{"after\n"});
    window.post(7, message::Log{"analysis.log", "record", "a"});
    window.post(7, message::Info{"last\n"});

    // The first poll shows "before", fails on the first Log and leaves three messages queued. The
    // second shows "after" and fails on the other Log; the third reaches "last". A failed message
    // is not retried, or it would block those behind it.
    app.process_gui_queue();
    QString text = window.panel();
    EXPECT_TRUE(text.startsWith("before\n\n[GUI Queue Error]: ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n"));
    EXPECT_EQ(text.count("[GUI Queue Error]: "), 1) << "one line per failed poll";
    EXPECT_FALSE(text.contains("after")) << "the rest waits for the next poll";

    app.process_gui_queue();
    app.process_gui_queue();
    text = window.panel();
    EXPECT_EQ(text.count("[GUI Queue Error]: "), 2);
    EXPECT_TRUE(text.contains("after\n"));
    EXPECT_TRUE(text.endsWith("last\n")) << "no message is lost";
    core::reinit_logger();
}

TEST(GuiQueuePoll, PlaybackMessagesDriveThePlayerControls) {
    Window window;
    auto& app = *window.app;
    window.desktop->files = {"/m/a.wav", "/m/b.wav"};
    app.add_files();
    app.shared->is_playing = true;
    app.shared->gui_queue.put_untagged(message::TogglePlaybackControls{false});
    app.shared->gui_queue.put_untagged(message::UpdateTime{75.5, 200});
    app.process_gui_queue();
    EXPECT_FALSE(app.start_button->isEnabled());
    EXPECT_FALSE(app.cancel_button->isEnabled()) << "Cancel keeps its state";
    EXPECT_TRUE(app.stop_button->isEnabled());
    EXPECT_EQ(app.time_label->text(), "00:01:15 / 00:03:20");

    app.shared->gui_queue.put_untagged(message::PlaybackFinished{});
    app.process_gui_queue();
    EXPECT_FALSE(app.shared->is_playing);
    EXPECT_TRUE(app.start_button->isEnabled());
    EXPECT_FALSE(app.stop_button->isEnabled());
    EXPECT_EQ(app.time_label->text(), "00:00:00 / 00:00:00");

    // While a batch runs, the end of a playback leaves its locks alone.
    app.toggle_controls(false);
    // With a batch id set, the end of a playback must not unlock Start or disable Cancel, as the
    // batch still needs both as they are.
    app.current_task_id = 1;
    app.shared->gui_queue.put_untagged(message::PlaybackFinished{});
    app.process_gui_queue();
    EXPECT_FALSE(app.start_button->isEnabled());
    EXPECT_TRUE(app.cancel_button->isEnabled());
}

TEST(GuiQueuePoll, RearmsItselfEvery100Ms) {
    Window window;
    auto& app = *window.app;
    app.shared->gui_queue.put_untagged(message::Info{"from a worker\n"});
    // Nothing here calls process_gui_queue, so the text can arrive only if the window polls by
    // itself while events are processed.
    ASSERT_TRUE(process_until([&] {
        app.flush_process_info();
        return app.process_info->toPlainText() == "from a worker\n";
    }));
}

}  // namespace
}  // namespace sonavel::testing
