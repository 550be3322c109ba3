#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace sonavel::platform {

namespace {

// Windows calls the handler on a thread of its own; it may do real work.
std::function<void()>* active_handler = nullptr;
std::atomic<bool> interrupt_seen = false;

BOOL WINAPI console_handler(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interrupt_seen = true;
        if (active_handler) (*active_handler)();
        return TRUE;
    }
    return FALSE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
    interrupt_seen = false;
    active_handler = &on_interrupt_;
    SetConsoleCtrlHandler(console_handler, TRUE);
}

bool InterruptWatch::interrupted() { return interrupt_seen; }

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(console_handler, FALSE);
    active_handler = nullptr;
}

}  // namespace sonavel::platform
