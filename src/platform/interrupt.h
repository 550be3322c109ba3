// Ctrl-C and friends (SIGINT and SIGTERM; the console control events on
// Windows) while a run is going: `on_interrupt` is called on a thread of its
// own, never inside a signal handler, once per interrupt.
#pragma once

#include <functional>
#include <thread>

namespace sonavel::platform {

class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether an interrupt has come since this watch began; true from the
    // moment the signal arrives, before `on_interrupt` has run.
    static bool interrupted();

  private:
    std::function<void()> on_interrupt_;
    std::thread watcher_;
};

}  // namespace sonavel::platform
