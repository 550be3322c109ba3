#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/interrupt.h"

namespace sonavel::platform {

namespace {

// SIGINT and SIGTERM are blocked in every thread the watch's thread starts
// and in all it starts later, so that a signal stays pending for the process
// until the watcher takes it through `signal_fd`: the watcher sets the flag
// first and takes the signal second, so that at every moment one of the two
// shows it. A handler (which only sets the flag and writes a byte to the
// pipe, all a handler may safely do) hears it in a thread that began before
// the watch and does not block it. The pipe also carries the stop byte.
int wake_pipe[2] = {-1, -1};
int signal_fd = -1;
sigset_t watched_signals;
sigset_t mask_before;
struct sigaction int_before {
}, term_before{};
std::atomic<bool> interrupt_seen = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) {
    interrupt_seen = true;
    const char byte = 'i';
    [[maybe_unused]] const auto written = ::write(wake_pipe[1], &byte, 1);
}

bool signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 &&
           (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1);
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt, Watcher watcher)
    : on_interrupt_(std::move(on_interrupt)) {
    interrupt_seen = false;
    sigemptyset(&watched_signals);
    sigaddset(&watched_signals, SIGINT);
    sigaddset(&watched_signals, SIGTERM);
    // Close-on-exec: the ffmpeg children have no business with them (and
    // start with an empty signal mask of their own).
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
    ::pthread_sigmask(SIG_BLOCK, &watched_signals, &mask_before);
    signal_fd = ::signalfd(-1, &watched_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &int_before);
    ::sigaction(SIGTERM, &action, &term_before);
    if (watcher == Watcher::running)
        watcher_ = std::thread([this] {
            while (hear(true)) {
            }
        });
}

bool InterruptWatch::hear(bool wait) {
    pollfd sources[2] = {{signal_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(sources, 2, wait ? -1 : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    bool heard = false, stop = false;
    if (sources[0].revents & POLLIN) {
        interrupt_seen = true;  // before the signal leaves the pending set
        signalfd_siginfo info[2];
        heard = ::read(signal_fd, info, sizeof info) > 0;
    }
    if (sources[1].revents & POLLIN) {
        char byte = 0;
        if (::read(wake_pipe[0], &byte, 1) == 1) {
            heard = heard || byte == 'i';
            stop = byte == 'q';
        }
    }
    if (heard) on_interrupt_();
    return !stop;
}

bool InterruptWatch::interrupted() {
    // In this order: a signal taken between the two looks has set the flag.
    return signal_pending() || interrupt_seen;
}

InterruptWatch::~InterruptWatch() {
    if (wake_pipe[0] < 0) return;
    if (watcher_.joinable()) {
        const char stop = 'q';
        [[maybe_unused]] const auto written = ::write(wake_pipe[1], &stop, 1);
        watcher_.join();
    }
    // What came after the watcher stopped (or while it was held) is heard
    // here; unblocked with no handler, it would end the process.
    while (hear(false)) {
    }
    ::sigaction(SIGINT, &int_before, nullptr);
    ::sigaction(SIGTERM, &term_before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    if (signal_fd >= 0) ::close(signal_fd);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    signal_fd = wake_pipe[0] = wake_pipe[1] = -1;
}

}  // namespace sonavel::platform
