#pragma once

#include <chrono>
#include <thread>

namespace sonavel::testing {

// Polls for a condition that another thread or process brings about. The
// limit only keeps a broken build from hanging; no test depends on how fast
// the condition comes true.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace sonavel::testing
