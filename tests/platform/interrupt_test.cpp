// The interrupt watch counts a signal from the moment it is sent, whichever
// thread of the process then runs first.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

// POSIX signals; the Windows watch is fed by the console's events.
#ifndef _WIN32
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace sonavel::platform {
namespace {

class InterruptSignals : public ::testing::TestWithParam<int> {};

// The watcher is held, as a loaded machine may not run it: the signal, sent
// from another thread as a child's end is seen on a worker, counts at once,
// the watcher hears it once it runs, and the process outlives the watch.
TEST_P(InterruptSignals, CountFromTheirSendingBeforeTheWatcherRuns) {
    int calls = 0;
    {
        InterruptWatch watch([&calls] { ++calls; }, InterruptWatch::Watcher::held);
        EXPECT_FALSE(InterruptWatch::interrupted());
        std::thread([] { ::kill(::getpid(), GetParam()); }).join();
        EXPECT_TRUE(InterruptWatch::interrupted()) << "pending, taken by no thread yet";
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1) << "heard once the watcher ran";
    EXPECT_TRUE(InterruptWatch::interrupted()) << "and still counted after the watch";
}

INSTANTIATE_TEST_SUITE_P(InterruptWatch, InterruptSignals, ::testing::Values(SIGINT, SIGTERM));

// A running watcher hears a signal on its own thread and calls back once;
// a new watch begins uninterrupted.
TEST(InterruptWatch, ARunningWatcherCallsBackOnceAndANewWatchStartsClean) {
    std::atomic<int> calls = 0;
    {
        InterruptWatch watch([&calls] { ++calls; });
        ::kill(::getpid(), SIGINT);
        while (calls == 0) std::this_thread::yield();
        EXPECT_TRUE(InterruptWatch::interrupted());
    }
    EXPECT_EQ(calls, 1);
    const InterruptWatch next([] {});
    EXPECT_FALSE(InterruptWatch::interrupted());
}

}  // namespace
}  // namespace sonavel::platform
#endif
