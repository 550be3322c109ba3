#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/interrupt.h"

namespace sonavel::platform {

namespace {

// The handler only sets a flag and writes one byte to a pipe, which is all a
// signal handler may safely do; the watcher thread reads the pipe and does
// the work, while the flag counts at once.
int signal_pipe[2] = {-1, -1};
std::atomic<bool> interrupt_seen = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) {
    interrupt_seen = true;
    const char byte = 'i';
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
    interrupt_seen = false;
    // Close-on-exec: the ffmpeg children have no business with it.
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    watcher_ = std::thread([this] {
        char byte = 0;
        while (::read(signal_pipe[0], &byte, 1) == 1 && byte == 'i') on_interrupt_();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool InterruptWatch::interrupted() { return interrupt_seen; }

InterruptWatch::~InterruptWatch() {
    if (!watcher_.joinable()) return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const char stop = 'q';
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &stop, 1);
    watcher_.join();
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

}  // namespace sonavel::platform
