/*
 * Tests a four-byte reader-writer lock through standard-style lock calls: what a second thread can
 * take while the first holds something, whether a blocked thread wakes on release, and whether
 * exclusion holds under load. Take and Release turn a Held value into lock calls, so the first two
 * tests describe both the holder and the waiter with the same values. Both act on the calling
 * thread, and a Take must be paired with a Release of the same value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread/SharedWordMutex.h"

namespace {

enum class Held { Nothing, Shared, TwoShared, Exclusive };

// One row: what the main thread holds, and whether a try for exclusive and then for shared
// ownership must succeed on another thread.
struct TryCase {
    Held held;
    bool exclusiveTaken;
    bool sharedTaken;
};

// Takes what the case holds on mutex, on the calling thread.
void Take(CSharedWordMutex& mutex, Held held)
{
    if (held == Held::Shared || held == Held::TwoShared) {
        mutex.lock_shared();
    }
    if (held == Held::TwoShared) {
        mutex.lock_shared();
    }
    if (held == Held::Exclusive) {
        mutex.lock();
    }
}

// Undoes Take for the same value. TwoShared needs both unlocks: with one reader left over, a later
// try_lock would fail.
void Release(CSharedWordMutex& mutex, Held held)
{
    if (held == Held::Shared || held == Held::TwoShared) {
        mutex.unlock_shared();
    }
    if (held == Held::TwoShared) {
        mutex.unlock_shared();
    }
    if (held == Held::Exclusive) {
        mutex.unlock();
    }
}

} // namespace

TEST(SharedWordMutex, TriesFromAnotherThreadSeeWhatIsHeld)
{
    const TryCase cases[] = {
        {Held::Nothing, true, true},
        {Held::Shared, false, true},
        {Held::TwoShared, false, true},
        {Held::Exclusive, false, false},
    };
    for (const TryCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.held));
        CSharedWordMutex mutex;
        Take(mutex, c.held);
        bool exclusiveTaken = false;
        bool sharedTaken = false;
        // The tries run on a second thread because the standard shared mutexes leave a try by a
        // thread that already owns the lock undefined.
        std::thread other([&] {
            std::unique_lock<CSharedWordMutex> exclusive(mutex, std::try_to_lock);
            exclusiveTaken = exclusive.owns_lock();
            // Lets go of a won exclusive lock before the shared try. Otherwise the Nothing row
            // would have the thread block itself and sharedTaken would stay false.
            exclusive = {};
            std::shared_lock<CSharedWordMutex> shared(mutex, std::try_to_lock);
            sharedTaken = shared.owns_lock();
        });
        // The join orders the writes to the two plain bools before the reads below.
        other.join();
        EXPECT_EQ(c.exclusiveTaken, exclusiveTaken);
        EXPECT_EQ(c.sharedTaken, sharedTaken);
        Release(mutex, c.held);
        // Everything let go: both kinds are free again.
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
        ASSERT_TRUE(mutex.try_lock_shared());
        mutex.unlock_shared();
    }
}

TEST(SharedWordMutex, AWaiterSleepsUntilTheHolderLetsGo)
{
    // Each waiter waits long past its spins, so it sleeps and must be woken.
    for (const bool writerHolds : {true, false}) {
        for (const bool writerWaits : {true, false}) {
            if (!writerHolds && !writerWaits) {
                continue; // readers do not wait for readers
            }
            // Two digits: 10 means that a writer holds and a reader waits.
            SCOPED_TRACE(std::to_string(writerHolds) + std::to_string(writerWaits));
            CSharedWordMutex mutex;
            Take(mutex, writerHolds ? Held::Exclusive : Held::Shared);
            std::atomic<bool> entered{false};
            std::thread waiter([&] {
                Take(mutex, writerWaits ? Held::Exclusive : Held::Shared);
                // Set while the lock is still held, so true means that the waiter got in.
                entered = true;
                Release(mutex, writerWaits ? Held::Exclusive : Held::Shared);
            });
            // A waiter that starts late cannot fail the next check, because entered is then still
            // false; a lock granted too early can.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(entered.load());
            Release(mutex, writerHolds ? Held::Exclusive : Held::Shared);
            // A lost wake-up shows here as a hang, not as a failed expectation.
            waiter.join();
            EXPECT_TRUE(entered.load());
        }
    }
}

TEST(SharedWordMutex, WritersExcludeEveryoneAndReadersOnlyWriters)
{
    CSharedWordMutex mutex;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> violations{0};
    // Written only under the exclusive lock, as two halves readers compare.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 20000;

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock<CSharedWordMutex> lock(mutex);
                // fetch_add returns the count before this writer, so anything but 0 is a second
                // writer.
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) {
                    ++violations;
                }
                ++first;
                ++second;
                writersInside.fetch_sub(1);
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::shared_lock<CSharedWordMutex> lock(mutex);
                readersInside.fetch_add(1);
                // Other readers are allowed here, so they are not counted as violations. The two
                // halves are plain integers: a reader let in between the two increments could see
                // them differ.
                if (writersInside.load() != 0 || first != second) {
                    ++violations;
                }
                readersInside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, violations.load());
    // 4 writers times 20000 rounds make 80000; a lost increment would leave fewer.
    EXPECT_EQ(static_cast<std::uint64_t>(kWriters) * kRounds, first);
    EXPECT_EQ(first, second);
}

TEST(SharedWordMutex, ItIsOneWord)
{
    EXPECT_EQ(4u, sizeof(CSharedWordMutex));
}
