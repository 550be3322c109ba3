// The one road from worker threads to the window: a FIFO of messages that
// any thread may put and only the GUI thread takes, never waiting. Free of
// Qt, so that workers never touch a Qt object.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "batch/report.h"

namespace sonavel::gui {

namespace message {
struct Info {
    std::string text;
};
struct Status {
    std::string text;
};
struct Progress {
    int files_done;
};
struct Log {
    std::string file_name;
    std::string text;
    std::string mode;
};
struct Error {
    std::string title;
    std::string text;
};
struct Finish {
    std::string status;  // "completed" or "cancelled"
};
// A file of the batch starts running.
struct FileStarted {
    std::string path;
};
// A measured file of an album waits for the album's other files.
struct FileWaiting {
    std::string path;
};
// What became of a file of the batch; a file that Cancel ended has none.
struct FileResult {
    batch::FileOutcome outcome;
};
// The player's messages name their playback, so that a stopped one cannot
// end or retime the one that followed it.
struct TogglePlaybackControls {
    bool enable;
    long long playback_id = 0;
};
struct UpdateTime {
    double elapsed_seconds;
    double total_seconds;
    long long playback_id = 0;
};
struct PlaybackFinished {
    long long playback_id = 0;
};
}  // namespace message

using MessageData =
    std::variant<message::Info, message::Status, message::Progress, message::Log, message::Error,
                 message::Finish, message::FileStarted, message::FileWaiting, message::FileResult,
                 message::TogglePlaybackControls, message::UpdateTime, message::PlaybackFinished>;

// A batch's messages carry its task id; a playback's carry none.
struct GuiMessage {
    std::optional<long long> task_id;
    MessageData data;
};

class GuiQueue {
  public:
    void put(GuiMessage message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    void put_task(long long task_id, MessageData data) { put({task_id, std::move(data)}); }
    void put_untagged(MessageData data) { put({std::nullopt, std::move(data)}); }

    // Everything queued now, without waiting; one take, however many there are.
    std::deque<GuiMessage> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }
    // Puts messages taken but not handled back in front of any newer ones.
    void put_back(std::deque<GuiMessage> unhandled) {
        std::lock_guard lock(mutex_);
        unhandled.insert(unhandled.end(), std::make_move_iterator(messages_.begin()),
                         std::make_move_iterator(messages_.end()));
        messages_ = std::move(unhandled);
    }

  private:
    std::mutex mutex_;
    std::deque<GuiMessage> messages_;
};

// "HH:MM:SS" of whole seconds, the fraction dropped; hours have no limit.
// No value, or one that is not finite, gives "00:00:00".
std::string format_time(std::optional<double> seconds);

}  // namespace sonavel::gui
