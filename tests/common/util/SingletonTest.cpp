/*
 * Tests a singleton created on first use and held by shared_ptr: concurrent first calls share one
 * object, FreeInstance drops the singleton's own reference, and a destructor may call back in. The
 * counters and instances are process-wide, so each test frees its instance at the end and the next
 * starts without one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/util/Singleton.h"

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};

class Counted : public CSingleton<Counted> {
public:
    Counted() { ++g_constructed; }
    ~Counted() { ++g_destroyed; }
};

// Its destructor reaches its own singleton again, as a stopping manager that
// asks another manager would; with the lock held this would deadlock.
std::atomic<bool> g_reachOnDestruction{false};

class ReachesItself : public CSingleton<ReachesItself> {
public:
    ~ReachesItself()
    {
        // exchange clears the flag while reading it, so the instance made here does not make
        // another when it is destroyed in turn.
        if (g_reachOnDestruction.exchange(false))
            ReachesItself::Instance();
    }
};

} // namespace

TEST(Singleton, ConcurrentFirstCallsShareOneInstance)
{
    g_constructed = 0;
    std::vector<std::thread> threads;
    std::vector<const Counted*> seen(8);
    // Each thread writes its own element of a vector that is already full size, so no lock is
    // needed.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Counted::Instance().get(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<const Counted*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(g_constructed.load(), 1);
    Counted::FreeInstance();
}

TEST(Singleton, FreeInstanceLetsGoAndTheLastHolderDestroys)
{
    g_constructed = 0;
    g_destroyed = 0;
    std::shared_ptr<Counted> held = Counted::Instance();
    Counted::FreeInstance();
    EXPECT_EQ(g_destroyed.load(), 0);
    // held keeps the first object alive, so the second cannot reuse its address and the pointers
    // must differ.
    EXPECT_NE(Counted::Instance(), held);
    EXPECT_EQ(g_constructed.load(), 2);
    held.reset();
    EXPECT_EQ(g_destroyed.load(), 1);
    Counted::FreeInstance();
    EXPECT_EQ(g_destroyed.load(), 2);
    Counted::FreeInstance(); // nothing left to free
}

TEST(Singleton, DestructorMayUseTheSingletonAgain)
{
    ReachesItself::Instance();
    g_reachOnDestruction = true;
    ReachesItself::FreeInstance();
    // A cleared flag proves that the destructor ran and reached back.
    EXPECT_FALSE(g_reachOnDestruction.load());
    EXPECT_NE(ReachesItself::Instance().get(), nullptr);
    ReachesItself::FreeInstance();
}
