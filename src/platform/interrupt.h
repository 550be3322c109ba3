// Ctrl-C and friends (SIGINT and SIGTERM; the console control events on
// Windows) while a run is going: `on_interrupt` is called on a thread of its
// own, never inside a signal handler, once per interrupt.
#pragma once

#include <functional>
#include <thread>

namespace sonavel::platform {

class InterruptWatch {
  public:
    // `held` is for tests: the watcher hears of interrupts only when the
    // watch ends, as a loaded machine may not run it before then.
    enum class Watcher { running, held };

    explicit InterruptWatch(std::function<void()> on_interrupt, Watcher watcher = Watcher::running);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether an interrupt has come since this watch began: true from the
    // moment the signal is sent, before any thread of this process has acted
    // on it. POSIX: the threads started after the watch began count too; a
    // thread must not act on a child's end before it asks (the child may
    // have sent the signal as its last act).
    static bool interrupted();

  private:
    // Hears what has come, waiting for it when `wait`; false once told to stop.
    bool hear(bool wait);

    std::function<void()> on_interrupt_;
    std::thread watcher_;
};

}  // namespace sonavel::platform
