#include "common/system/ProcessMemory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

// Several jobs that end at once each give free memory back from their own
// thread, and in a process that has not done so yet those calls are its
// first: each child process here makes its first calls on many threads at
// the same moment.
TEST(ReturnFreeMemory, ItsFirstCallsMayComeOnManyThreadsAtOnce)
{
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&] {
                    ++ready;
                    while (ready.load() < kThreads) {
                    }
                    ReturnFreeMemory();
                });
            for (std::thread& thread : threads)
                thread.join();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ", status " << status;
    }
}
