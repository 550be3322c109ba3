// The preview player: ffprobe for the length, ffplay without a window for
// the sound, one worker thread per playback that reports through the queue.
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>
#include <exception>
#include <filesystem>
#include <thread>

#include "audio/ffmpeg_text.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/file_table_model.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "platform/child_process.h"
#include "platform/line_splitter.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace sonavel::gui {

namespace {

// Plays a file from the list through an ffplay child process and shows its progress. The GUI
// methods pick a row and _start_playback gives the playback a new id, marks it current and starts
// a detached playback_worker. The worker gets the length from ffprobe, reads ffplay's stderr for
// the elapsed time and reports solely by posting untagged messages. Both sides share is_playing,
// the current id and the running process through SharedState, which is how a stop reaches the
// worker and how late messages of an older playback are recognised.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::to_fs_path(path), error);
}

// The track's length in seconds from ffprobe, or 0 with a line in the panel.
double probe_duration(GuiQueue& queue, const std::string& ffprobe, const std::string& file) {
    try {
        platform::StartError start_error;
        const auto child = platform::ChildProcess::start(
            {ffprobe, "-v", "error", "-show_entries", "format=duration", "-of",
             "default=noprint_wrappers=1:nokey=1", file},
            platform::StdoutMode::capture, start_error);
        // No child means that the start failed; the reason goes to the catch below and from there
        // into the panel.
        if (!child) throw std::runtime_error(start_error.message);
        // Read to the end before waiting: a child blocked on a full pipe would never exit.
        const std::string output = child->read_all().standard_output;
        child->wait();
        if (const auto seconds = core::parse_decimal(output)) return *seconds;
        throw std::runtime_error("ffprobe reported no duration but \"" +
                                 platform::sanitize_utf8(output) + "\"");
    } catch (const std::exception& error) {
        queue.put_untagged(
            message::Info{std::string("\n[FFprobe Analysis Error]: ") + error.what() + "\n"});
    }
    // A length of 0 doesn't stop the playback; the total just shows as zero.
    return 0;
}

// The thread is detached, so it holds its own reference to the shared state and its own copies of
// the paths, and touches no widget.
void playback_worker(std::shared_ptr<SharedState> shared, std::string file, std::string folder,
                     long long playback_id) {
    GuiQueue& queue = shared->gui_queue;
    const auto still_wanted = [&] {
        // is_playing alone isn't enough, since the next playback sets it again. If 4 is stopped
        // and 5 started, the flag is true but the id is 5, so worker 4 still sees that it must
        // end.
        return shared->is_playing && shared->current_playback_id == playback_id;
    };
    queue.put_untagged(message::TogglePlaybackControls{false, playback_id});

    double total = 0;
    const std::string ffprobe = platform::join_path(folder, constants::FFPROBE_EXECUTABLE_NAME);
    if (!exists(ffprobe)) {
        // exchange returns the earlier value, so the missing ffprobe is reported once and not at
        // each playback. The sound plays without it.
        if (!shared->ffprobe_checked.exchange(true))
            queue.put_untagged(message::Error{i18n::get_text("error_ffprobe_not_found_title"),
                                              i18n::get_text("error_ffprobe_not_found_message")});
    } else {
        total = probe_duration(queue, ffprobe, file);
    }
    queue.put_untagged(message::UpdateTime{0, total, playback_id});

    const std::string ffplay = platform::join_path(folder, constants::FFPLAY_EXECUTABLE_NAME);
    if (!exists(ffplay)) {
        queue.put_untagged(message::Error{i18n::get_text("play_error_ffplay_not_found_title"),
                                          i18n::get_text("play_error_ffplay_not_found_message")});
        // Sent on this early way out too, because the GUI clears is_playing and frees the controls
        // when it arrives.
        queue.put_untagged(message::PlaybackFinished{playback_id});
        return;
    }

    std::shared_ptr<platform::ChildProcess> child;
    try {
        // Stopped while ffprobe ran: nothing to start.
        if (still_wanted()) {
            platform::StartError start_error;
            child = platform::ChildProcess::start(
                {ffplay, "-nodisp", "-autoexit", "-loglevel", "info", file},
                platform::StdoutMode::discard, start_error);
            if (!child && start_error.kind == platform::StartError::Kind::program_not_found)
                queue.put_untagged(
                    message::Error{"Playback Error", "ffplay.exe could not be executed."});
            else if (!child)
                throw std::runtime_error(start_error.message);
        }
        if (child) {
            // From here stop_audio can reach the process.
            shared->current_playback_process.store(child);
            // Stopped between the start and the store: the stop missed it.
            bool stopped = !still_wanted();
            platform::LineSplitter splitter;
            while (!stopped) {
                const auto chunk = child->read_stderr();
                if (!chunk) break;
                // A chunk may end in the middle of a line; the splitter keeps the rest for the
                // next feed.
                for (const auto& line : splitter.feed(*chunk)) {
                    if (!still_wanted()) {
                        stopped = true;
                        break;
                    }
                    if (const auto seconds = audio::ffplay_elapsed_seconds(line))
                        queue.put_untagged(message::UpdateTime{*seconds, total, playback_id});
                }
            }
            if (stopped) child->terminate();
            child->wait();
        }
    } catch (const std::exception& error) {
        queue.put_untagged(
            message::Info{std::string("\n[Playback Worker Error]: ") + error.what() + "\n"});
        // The failure may have come while ffplay was running, so it is ended here and not left
        // playing.
        if (child) {
            child->terminate();
            child->wait();
        }
    }
    queue.put_untagged(message::PlaybackFinished{playback_id});
}

}  // namespace

bool SonavelApp::is_current_playback(long long playback_id) const {
    return playback_id == shared->current_playback_id;
}

void SonavelApp::play_audio() {
    if (shared->is_playing) return;
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    _start_playback(rows.front());  // the top one
}

// Clears the flag before it looks for the process, while the worker stores the process before it
// looks at the flag. Whichever comes first, one of the two sees the other and ends ffplay.
void SonavelApp::stop_audio() {
    shared->is_playing = false;
    if (const auto child = shared->current_playback_process.get(); child && child->running())
        child->terminate();
    update_player_button_states();
    time_label_var.set(QStringLiteral("00:00:00 / 00:00:00"));
}

void SonavelApp::play_next() {
    if (file_list.empty()) return;
    const int count = static_cast<int>(file_list.size());
    // Wraps at the end: with 3 files, index 2 gives 3 % 3 = 0. Adding count again keeps the result
    // from being negative.
    _start_playback(((current_track_index + 1) % count + count) % count);
}

void SonavelApp::play_previous() {
    if (file_list.empty()) return;
    const int count = static_cast<int>(file_list.size());
    // In C++ the remainder of a negative number is negative: with 3 files, index 0 gives -1 % 3 =
    // -1, and adding 3 makes it 2, the last file.
    _start_playback(((current_track_index - 1) % count + count) % count);
}

// `position` must be a valid row of the table. A running playback is stopped first, and the
// buttons stay disabled while the switch is made.
void SonavelApp::_start_playback(int position) {
    if (shared->is_playing) stop_audio();
    for (QPushButton* button : {play_button, stop_button, prev_button, next_button})
        button->setEnabled(false);
    current_track_index = position;

    const QModelIndex row = file_table->index(position, 0);
    file_listbox->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    file_listbox->scrollTo(row);

    // The flag and the id must be set before the thread starts; otherwise the worker could find
    // itself unwanted and never start ffplay.
    shared->is_playing = true;
    const long long playback_id = ++playback_generation;
    shared->current_playback_id = playback_id;
    // The selection change above ran before is_playing was set.
    update_player_button_states();
    // The path and the folder are read here on the GUI thread and copied, so later changes to the
    // list or settings don't affect this playback.
    std::thread(playback_worker, shared, file_table->path_at(position),
                core::app_config().ffmpeg_path, playback_id)
        .detach();
}

void SonavelApp::player_error(const std::string& title, const std::string& text) {
    // With no batch running, the error takes the same way as a batch that ended in one.
    if (!current_task_id) {
        task_finished("error", std::pair{title, text});
        return;
    }
    // A batch runs: the box and the sound, but the batch keeps its state,
    // its locks and its Cancel.
    desktop_->show_error(root, qt(title), qt(text));
    desktop_->beep(true);
}

}  // namespace sonavel::gui
