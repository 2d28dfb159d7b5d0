/*
 * Checks the stack size given to engine threads, and that a join succeeds once from outside but is
 * refused for the thread itself, for one already joined and for null.
 */
#include "engine/job/EngineThread.h"
#include "common/thread/ThreadName.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>

#include <string>

namespace {

TEST(EngineThreadTest, StackIsAtLeast100KiBInWholePages)
{
    const std::size_t size = EngineThreadStackSize();
    EXPECT_GE(size, 102400u);
    EXPECT_GE(static_cast<long>(size), sysconf(_SC_THREAD_STACK_MIN));
    EXPECT_EQ(size % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
}

TEST(EngineThreadTest, ThreadRunsOnThatStackAndCannotJoinItself)
{
    std::size_t stackSize = 0;
    std::string name;
    bool selfJoined = true;
    std::shared_ptr<boost::thread> thread;
    boost::mutex started;
    // The body reads the captured thread variable, which is assigned only when StartEngineThread
    // returns. Holding this mutex until then keeps the thread from seeing it unset.
    started.lock();
    thread = StartEngineThread("stack-test", [&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stackSize);
            pthread_attr_destroy(&attributes);
        }
        name = ThisThreadName();
        boost::lock_guard<boost::mutex> wait(started);
        selfJoined = JoinEngineThread(thread);
    });
    ASSERT_NE(thread, nullptr);
    started.unlock();
    // The thread's results are read only after this join, so its writes are finished and visible.
    EXPECT_TRUE(JoinEngineThread(thread));
    EXPECT_FALSE(selfJoined);
    EXPECT_EQ(name, "stack-test");
    // Sanitizers may add room of their own.
    EXPECT_GE(stackSize, EngineThreadStackSize());
    // Joined already, and never started: nothing to wait for.
    EXPECT_FALSE(JoinEngineThread(thread));
    EXPECT_FALSE(JoinEngineThread(nullptr));
}

} // namespace
