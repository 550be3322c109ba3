// What worker threads share with the window. Owned jointly through a
// shared_ptr, so that a worker that outlives the window touches nothing
// freed; nothing here refers to a widget.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "gui/gui_queue.h"
#include "platform/child_process.h"

namespace sonavel::gui {

// The running child of a playback. Whoever takes the handle out
// keeps the child object alive while it uses it, even if the slot is cleared.
class ProcessSlot {
  public:
    void store(std::shared_ptr<platform::ChildProcess> child) {
        std::lock_guard lock(mutex_);
        child_ = std::move(child);
    }
    std::shared_ptr<platform::ChildProcess> get() const {
        std::lock_guard lock(mutex_);
        return child_;
    }
    void clear() { store(nullptr); }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::ChildProcess> child_;
};

struct SharedState {
    std::atomic<bool> is_cancelled{false};
    std::atomic<bool> is_playing{false};
    // The playback the window follows; a worker of an older one winds down.
    std::atomic<long long> current_playback_id{0};
    std::atomic<bool> ffprobe_checked{false};
    GuiQueue gui_queue;
    ProcessSlot current_playback_process;
};

}  // namespace sonavel::gui
