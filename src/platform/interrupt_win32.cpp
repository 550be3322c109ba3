#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace sonavel::platform {

namespace {

// Windows calls the handler on a thread of its own, which sets the flag
// before anything else, and may do real work there.
std::function<void()>* active_handler = nullptr;
std::atomic<bool> interrupt_seen = false;
std::atomic<bool> handler_held = false;

BOOL WINAPI console_handler(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interrupt_seen = true;
        if (active_handler && !handler_held) (*active_handler)();
        return TRUE;
    }
    return FALSE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt, Watcher watcher)
    : on_interrupt_(std::move(on_interrupt)) {
    interrupt_seen = false;
    handler_held = watcher == Watcher::held;
    active_handler = &on_interrupt_;
    SetConsoleCtrlHandler(console_handler, TRUE);
}

bool InterruptWatch::hear(bool) {
    if (interrupt_seen) on_interrupt_();
    return false;
}

bool InterruptWatch::interrupted() { return interrupt_seen; }

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(console_handler, FALSE);
    active_handler = nullptr;
    if (handler_held) hear(false);
    handler_held = false;
}

}  // namespace sonavel::platform
