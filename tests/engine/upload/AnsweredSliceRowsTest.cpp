// The batch of answered slice rows: what it stores and when, also with
// senders adding and flushing at once, and a completing slice's step run
// only once its rows are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/upload/AnsweredSliceRows.h"
#include "tests/support/RunAtOnce.h"

namespace {

using tolv::test::RunAtOnce;

// The store's calls: the slices of each batch (kept, so no address is
// taken again by a later slice) and each file's size as its row was stored.
struct StoreLog {
    // Guards batches and storedSizes while several senders store. Tests that read them without it
    // do so when no other thread is storing.
    std::mutex mutex;
    std::vector<std::vector<std::shared_ptr<CFileSlice>>> batches;
    // Keyed by address and overwritten by each later store of the same file, so an entry holds the
    // size at the latest store, not the first.
    std::map<const CFileInfo*, std::uint64_t> storedSizes;
    bool fails = false;

    // The returned function keeps a pointer to this log, so the log must outlive the rows that
    // call it. The tests declare the log first for that reason.
    CAnsweredSliceRows::Store Store()
    {
        return [this](const CAnsweredSliceRows::Batch& batch) {
            std::vector<std::shared_ptr<CFileSlice>> slices;
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& entry : batch) {
                slices.push_back(entry.second);
                storedSizes[entry.first.get()] = entry.first->GetFileSize();
            }
            // The batch is logged before the result is given, so a store told to fail still shows
            // up in batches and in Stored().
            batches.push_back(slices);
            return !fails;
        };
    }
    // Counts slices over all batches. A slice stored twice counts twice, so the exact totals the
    // tests expect notice a repeated row as well as a lost one.
    std::size_t Stored()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t count = 0;
        for (const auto& batch : batches)
            count += batch.size();
        return count;
    }
};

TEST(AnsweredSliceRowsTest, RowsWaitUntilTheLimitAndAFlushStoresTheRestInOneBatch)
{
    StoreLog log;
    CAnsweredSliceRows rows(log.Store());
    const auto file = std::make_shared<CFileInfo>();
    std::vector<std::shared_ptr<CFileSlice>> slices;
    for (int i = 0; i < 5; ++i)
        slices.push_back(std::make_shared<CFileSlice>());

    // The limit comes with each Add. With 3, two rows only wait, and the third Add stores all
    // three itself before it returns, in the order they were added.
    rows.Add(file, slices[0], 3);
    rows.Add(file, slices[1], 3);
    EXPECT_TRUE(log.batches.empty());
    rows.Add(file, slices[2], 3);
    ASSERT_EQ(log.batches.size(), 1u);
    EXPECT_EQ(log.batches[0], (std::vector<std::shared_ptr<CFileSlice>>{slices[0], slices[1], slices[2]}));

    // Two rows stay below the limit of 3, so only the flush can store them.
    rows.Add(file, slices[3], 3);
    rows.Add(file, slices[4], 3);
    rows.Flush();
    ASSERT_EQ(log.batches.size(), 2u);
    EXPECT_EQ(log.batches[1], (std::vector<std::shared_ptr<CFileSlice>>{slices[3], slices[4]}));
    rows.Flush();
    EXPECT_EQ(log.batches.size(), 2u) << "a flush with nothing waiting stores nothing";
}

TEST(AnsweredSliceRowsTest, EveryRowAddedBeforeAFlushIsStoredWhenItReturns)
{
    StoreLog log;
    CAnsweredSliceRows rows(log.Store());
    const auto file = std::make_shared<CFileInfo>();
    constexpr int kSenders = 8;
    constexpr int kPerSender = 200;
    std::atomic<bool> missing{false};
    RunAtOnce(kSenders, [&](int) {
        for (int i = 0; i < kPerSender; ++i) {
            const auto slice = std::make_shared<CFileSlice>();
            // The limit equals the number of senders, so batches fill up often and usually mix
            // rows of several senders.
            rows.Add(file, slice, kSenders);
            // True for i = 0, 17, up to 187, which is 12 flushes for each sender. Each one checks
            // the slice added just before it, which another sender may have taken into its own
            // batch.
            if (i % 17 == 0) {
                rows.Flush();
                // Taken only after Flush has returned. The store locks the same mutex, so a flush
                // made while holding it would block this thread on itself.
                std::lock_guard<std::mutex> lock(log.mutex);
                bool found = false;
                for (const auto& batch : log.batches)
                    for (const auto& stored : batch)
                        found = found || stored == slice;
                if (!found)
                    missing = true;
            }
        }
    });
    // Rows added after a sender's last flush may still wait below the limit. This stores them, so
    // that the total can be exactly 8 * 200 = 1600.
    rows.Flush();
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(log.Stored(), static_cast<std::size_t>(kSenders * kPerSender));
}

TEST(AnsweredSliceRowsTest, TheSliceThatCompletesAFileIsStoredAtOnceWithTheRowsWaiting)
{
    StoreLog log;
    CAnsweredSliceRows rows(log.Store());
    const auto other = std::make_shared<CFileInfo>();
    const auto completed = std::make_shared<CFileInfo>();
    const std::vector<std::shared_ptr<CFileSlice>> slices = {
        std::make_shared<CFileSlice>(), std::make_shared<CFileSlice>(), std::make_shared<CFileSlice>()};

    // A limit of 10 keeps this row waiting, so the batch checked below can only come from the
    // completing slice.
    rows.Add(other, slices[0], 10);
    EXPECT_TRUE(rows.AddCompleting(completed, slices[1]))
        << "stored whole: its file's row need not be written";
    ASSERT_EQ(log.batches.size(), 1u);
    // The waiting row belongs to another file and still goes along, ahead of the completing one.
    EXPECT_EQ(log.batches[0], (std::vector<std::shared_ptr<CFileSlice>>{slices[0], slices[1]}));
    rows.Flush();
    EXPECT_EQ(log.batches.size(), 1u) << "a flush whose rows are stored stores nothing";

    log.fails = true;
    EXPECT_FALSE(rows.AddCompleting(completed, slices[2]))
        << "the store failed: the file's row is written alone";
}

TEST(AnsweredSliceRowsTest, ACompletingSliceThatSaysItsFileWasStoredStoredTheFileAsItWasGiven)
{
    StoreLog log;
    CAnsweredSliceRows rows(log.Store());
    constexpr int kSenders = 8;
    constexpr int kFiles = 150;
    std::atomic<int> stale{0};
    std::atomic<int> unstored{0};
    RunAtOnce(kSenders, [&](int s) {
        // One file serves all rounds of a sender, and its size is the round's number. A store that
        // saw the file too early leaves i - 1 or less in the log.
        const auto file = std::make_shared<CFileInfo>();
        for (int i = 1; i <= kFiles; ++i) {
            // A file of two slices: the first waits, the second completes it.
            rows.Add(file, std::make_shared<CFileSlice>(), kSenders);
            // Set after the first row is added, because that row may be stored by another sender
            // at any time. Only the store of the completing slice has to see the new size.
            file->SetFileSize(static_cast<std::uint64_t>(i));
            // Each sender flushes in every third round, sender 1 in rounds 1, 4, 7 and so on. So a
            // completing slice sometimes finds the file's first row already stored and sometimes
            // still waiting.
            if (i % 3 == s % 3)
                rows.Flush();
            if (!rows.AddCompleting(file, std::make_shared<CFileSlice>())) {
                ++unstored;
                continue;
            }
            std::lock_guard<std::mutex> lock(log.mutex);
            // Only this sender changes this file's size, so the logged value cannot have moved
            // past i in the meantime.
            if (log.storedSizes[file.get()] != static_cast<std::uint64_t>(i))
                ++stale;
        }
    });
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(unstored.load(), 0);
    // Two rows for each of 8 * 150 files, 2400 in all. No flush is needed first, since each sender
    // ends with a completing slice, which leaves none of its rows waiting.
    EXPECT_EQ(log.Stored(), static_cast<std::size_t>(2 * kSenders * kFiles));
}

TEST(AnsweredSliceRowsTest, ACompletingSliceLeftWithAStepIsStoredByTheOneStoringAndItsStepRunsThen)
{
    // The store holds its first batch until let go.
    StoreLog log;
    // Guards entered and holding, which the flusher's thread and the test's thread both use.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool entered = false;
    bool holding = true;
    const CAnsweredSliceRows::Store logged = log.Store();
    CAnsweredSliceRows rows([&](const CAnsweredSliceRows::Batch& batch) {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            // Only the first batch stops at the gate. Later ones find entered set and pass, or the
            // second batch would wait as well.
            if (!entered) {
                entered = true;
                gate.notify_all();
                gate.wait(lock, [&] { return !holding; });
            }
        }
        // Called after the gate's lock is released, so a batch is logged only once it has been let
        // through.
        return logged(batch);
    });
    const auto file = std::make_shared<CFileInfo>();
    const auto first = std::make_shared<CFileSlice>();
    const auto completing = std::make_shared<CFileSlice>();
    rows.Add(file, first, 10);
    std::thread flusher([&] { rows.Flush(); });
    {
        // The flusher must be inside the store before the completing slice is added. Otherwise
        // this thread could become the one storing and wait at the gate that only it opens.
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [&] { return entered; });
    }
    std::atomic<int> ran{0};
    std::atomic<bool> told{false};
    // Returns although the store is still held: the slice and its step are left to the flusher.
    rows.AddCompletingThen(file, completing, [&](bool rowStored) {
        told = rowStored;
        ++ran;
    });
    EXPECT_EQ(ran.load(), 0) << "the step ran before its row was stored";
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        holding = false;
        gate.notify_all();
    }
    // After the join the flusher has stored both batches, the first row alone and then the
    // completing one, and the log can be read without its lock.
    flusher.join();
    EXPECT_EQ(ran.load(), 1) << "the one storing returned and left the step unrun";
    EXPECT_TRUE(told.load());
    ASSERT_EQ(log.batches.size(), 2u);
    EXPECT_EQ(log.batches[1], (std::vector<std::shared_ptr<CFileSlice>>{completing}));

    // Alone, the caller stores and runs the step; a failed store says so.
    log.fails = true;
    // Starts as true, so the false expected below can only come from the step having run.
    bool stored = true;
    rows.AddCompletingThen(file, std::make_shared<CFileSlice>(), [&](bool rowStored) { stored = rowStored; });
    EXPECT_FALSE(stored) << "the store failed: the file's row is written alone";
}

TEST(AnsweredSliceRowsTest, StepsOfSendersCompletingAtOnceEachRunOnceAfterTheirRowsAndNoneIsLeft)
{
    StoreLog log;
    CAnsweredSliceRows rows(log.Store());
    constexpr int kSenders = 8;
    constexpr int kFiles = 150;
    std::atomic<int> steps{0};
    std::atomic<int> stale{0};
    RunAtOnce(kSenders, [&](int s) {
        for (int i = 1; i <= kFiles; ++i) {
            const auto file = std::make_shared<CFileInfo>();
            // Sizes differ across all files: sender 0 uses 1 to 150, sender 1 uses 151 to 300, up
            // to 1200. An entry left by an earlier file at the same address therefore cannot pass
            // for this one's.
            file->SetFileSize(static_cast<std::uint64_t>(s * kFiles + i));
            rows.Add(file, std::make_shared<CFileSlice>(), kSenders);
            // The step holds its own reference to the file, since it may run on another sender's
            // thread after this round has ended.
            rows.AddCompletingThen(file, std::make_shared<CFileSlice>(), [&, file](bool rowStored) {
                // The store takes this mutex too, so a step run from inside the store call would
                // deadlock here.
                std::lock_guard<std::mutex> lock(log.mutex);
                const auto found = log.storedSizes.find(file.get());
                if (!rowStored || found == log.storedSizes.end() || found->second != file->GetFileSize())
                    ++stale;
                ++steps;
            });
        }
    });
    // No flush comes before this, so a step left behind by the senders shows as a count below
    // 1200.
    EXPECT_EQ(steps.load(), kSenders * kFiles) << "a step was left unrun or ran twice";
    EXPECT_EQ(stale.load(), 0) << "a step ran before its rows were stored";
    EXPECT_EQ(log.Stored(), static_cast<std::size_t>(2 * kSenders * kFiles));
}

} // namespace
