#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/thread/StopSignal.h"

// The pauses below are far longer than any test run: only the stop or the
// notice can end them.

TEST(StopSignal, StopEndsAPauseInAnotherThread)
{
    CStopSignal signal;
    bool passed = true;
    std::thread waiter([&] { passed = signal.WaitFor(std::chrono::hours(1)); });
    signal.Stop();
    waiter.join();
    EXPECT_FALSE(passed);
    EXPECT_TRUE(signal.IsStopped());
    // Once stopped, a pause ends at once, until the owner resets it.
    EXPECT_FALSE(signal.WaitFor(std::chrono::hours(1)));
    signal.Reset();
    EXPECT_TRUE(signal.WaitFor(std::chrono::milliseconds(1)));
}

TEST(StopSignal, AWaitEndsOnItsEventOrOnTheStop)
{
    CStopSignal signal;
    std::atomic<bool> ready{false};
    bool seen = false;
    std::thread waiter([&] { seen = signal.WaitFor(std::chrono::hours(1), [&] { return ready.load(); }); });
    ready = true;
    signal.Notify();
    waiter.join();
    EXPECT_TRUE(seen);

    std::thread stopped([&] { seen = signal.WaitFor(std::chrono::hours(1), [] { return false; }); });
    signal.Stop();
    stopped.join();
    EXPECT_FALSE(seen);
}
