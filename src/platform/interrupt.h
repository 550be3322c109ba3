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

  private:
    std::function<void()> on_interrupt_;
    std::thread watcher_;
};

}  // namespace sonavel::platform
