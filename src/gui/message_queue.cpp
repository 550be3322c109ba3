// The poll that carries out, on the GUI thread, what the workers posted.
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "core/app_logger.h"
#include "gui/file_table_model.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"

namespace sonavel::gui {

namespace {

// Runs on the GUI thread at each poll: takes the messages that worker threads have queued and
// turns them into changes of the window. process_gui_queue drains them in order through
// handle_message, which drops messages of a batch the window doesn't follow and gathers output
// text in info_run_. That text is flushed before a message of another kind is handled and again at
// the end of a drain, so the panel keeps the order of posting. Messages with a task id belong to a
// batch, those without one to the player or the plain output.
constexpr int POLL_INTERVAL_MS = 100;

// Inherits the call operators of the lambdas it is built from, so std::visit picks one by the
// message's type. A generic `const auto&` handler takes just the types that no other lambda names.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

void SonavelApp::process_gui_queue() {
    try {
        // Messages posted while this drain runs are not in the local deque and wait for the next
        // poll.
        std::deque<GuiMessage> messages = shared->gui_queue.take_all();
        while (!messages.empty()) {
            const GuiMessage message = std::move(messages.front());
            // Popped before it is handled, so a message that throws is not put back with the rest.
            // Of A, B and C, if B throws, C returns to the queue and B is gone.
            messages.pop_front();
            try {
                handle_message(message);
            } catch (...) {
                shared->gui_queue.put_back(std::move(messages));
                throw;
            }
        }
        flush_info_run();
        // Once per drain, after the file states have changed, rather than once per message.
        file_table->settle_sort();
    } catch (const std::exception& error) {
        // The rest of this drain waits for the next poll.
        flush_info_run();
        update_process_info(QStringLiteral("\n[GUI Queue Error]: ") + qt(error.what()) +
                            QStringLiteral("\n"));
    } catch (...) {
        flush_info_run();
        update_process_info(QStringLiteral("\n[GUI Queue Error]: unknown failure\n"));
    }
    // 100 ms from the end of this drain to the start of the next.
    poll_timer_->start(POLL_INTERVAL_MS);
}

// Empties the gathered text into the panel as one update; with nothing gathered the panel is left
// alone.
void SonavelApp::flush_info_run() {
    if (info_run_.empty()) return;
    update_process_info(qt(info_run_));
    info_run_.clear();
}

void SonavelApp::handle_message(const GuiMessage& message) {
    if (message.task_id && (!current_task_id || *message.task_id != *current_task_id))
        return;  // only the batch the window follows is heard
    // Consecutive output lines go to the panel as one text; anything else
    // first lets the lines before it through.
    if (const auto* info = std::get_if<message::Info>(&message.data)) {
        info_run_ += info->text;
        return;
    }
    flush_info_run();
    if (message.task_id) {
        std::visit(Overloaded{
                       [this](const message::Status& status) {
                           status_text_ = nullptr;
                           status_bar->setText(qt(status.text));
                       },
                       [this](const message::Progress& progress) {
                           // The first progress message of a batch gives the bar its real range.
                           // Qt shows a bar with the range 0 to 0 as a busy indicator, hence at
                           // least 1.
                           if (!progress_mode_switched) {
                               progressbar->setRange(0, std::max(1, active_task_total));
                               progressbar->setValue(0);
                               progress_mode_switched = true;
                           }
                           progressbar->setValue(progress.files_done);
                       },
                       [](const message::Log& log) {
                           // A failed log write is thrown out of the visit, so process_gui_queue
                           // reports it in the panel and keeps the remaining messages for the next
                           // poll.
                           if (const auto error =
                                   core::app_logger().log(log.file_name, log.text, log.mode))
                               throw std::runtime_error(*error);
                       },
                       [this](const message::Error& error) {
                           task_finished("error", std::pair{error.title, error.text});
                       },
                       [this](const message::Finish& finish) { task_finished(finish.status); },
                       [this](const message::FileStarted& started) { file_started(started.path); },
                       [this](const message::FileWaiting& waiting) {
                           file_table->set_state(waiting.path, FileState::waiting);
                       },
                       [this](const message::FileResult& result) { file_result(result.outcome); },
                       [](const auto&) {},  // not a batch's message
                   },
                   message.data);
        return;
    }
    std::visit(Overloaded{
                   [this](const message::Error& error) { player_error(error.title, error.text); },
                   [this](const message::TogglePlaybackControls& toggle) {
                       // The queue can still hold messages of a playback that has since been
                       // replaced; the id keeps them from touching the buttons of the new one.
                       if (!is_current_playback(toggle.playback_id)) return;
                       toggle_controls(toggle.enable, true);
                       update_player_button_states();
                   },
                   [this](const message::UpdateTime& time) {
                       if (!is_current_playback(time.playback_id)) return;
                       time_label_var.set(qt(format_time(time.elapsed_seconds) + " / " +
                                             format_time(time.total_seconds)));
                   },
                   [this](const message::PlaybackFinished& finished) {
                       if (!is_current_playback(finished.playback_id)) return;
                       shared->is_playing = false;
                       // While a batch runs, the end of a playback must not unlock the controls
                       // that the batch holds.
                       if (!current_task_id) toggle_controls(true);
                       update_player_button_states();
                       time_label_var.set(QStringLiteral("00:00:00 / 00:00:00"));
                   },
                   [](const auto&) {},  // a batch's message without its task id
               },
               message.data);
}

}  // namespace sonavel::gui
