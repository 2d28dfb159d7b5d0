// The rows a running page job's sessions write at once: grouped into one
// store call while another is written, each write back only once its own
// file's row is stored (or, left with a step, the step run only then), and
// each file's result its own when a group fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/pagejob/GroupedFileWrites.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "tests/support/RunAtOnce.h"

namespace {

using tolv::test::RunAtOnce;

// The rows as stored: each file's size when its row was written, and the
// store calls.
struct RowLog {
    std::mutex mutex;
    std::map<const CFileInfo*, std::uint64_t> sizes;
    int calls = 0;
    const CFileInfo* refused = nullptr; // a row the store cannot write
    bool groupsFail = false;
    bool refusalThrows = false; // the store throws at the refused row instead of failing it

    void Keep(const std::shared_ptr<CFileInfo>& file) { sizes[file.get()] = file->GetFileSize(); }
    CGroupedFileWrites Rows()
    {
        return CGroupedFileWrites(
            [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
                // A store takes a moment, so writes of other sessions come meanwhile.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard<std::mutex> lock(mutex);
                ++calls;
                bool whole = !groupsFail;
                for (const auto& file : files)
                    whole = whole && file.get() != refused;
                if (!whole && refusalThrows)
                    throw std::runtime_error("disk I/O error");
                if (whole)
                    for (const auto& file : files)
                        Keep(file);
                return whole;
            },
            [this](const std::shared_ptr<CFileInfo>& file) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard<std::mutex> lock(mutex);
                ++calls;
                if (file.get() == refused && refusalThrows)
                    throw std::runtime_error("disk I/O error");
                if (file.get() == refused)
                    return false;
                Keep(file);
                return true;
            });
    }
};

TEST(GroupedFileWritesTest, AWriteAloneIsStoredAtOnceWithItsOwnResult)
{
    RowLog log;
    CGroupedFileWrites rows = log.Rows();
    const auto file = std::make_shared<CFileInfo>();
    file->SetFileSize(7);
    EXPECT_TRUE(rows.Write(file));
    EXPECT_EQ(log.sizes[file.get()], 7u);
    log.refused = file.get();
    EXPECT_FALSE(rows.Write(file));
    EXPECT_EQ(log.calls, 2);
}

TEST(GroupedFileWritesTest, SessionsWritingAtOnceShareStoreCallsAndEachFindsItsRowAsItLeftIt)
{
    RowLog log;
    CGroupedFileWrites rows = log.Rows();
    constexpr int kSessions = 8;
    constexpr int kWrites = 50;
    std::atomic<int> stale{0};
    std::atomic<int> unstored{0};
    RunAtOnce(kSessions, [&](int) {
        const auto file = std::make_shared<CFileInfo>();
        for (int i = 1; i <= kWrites; ++i) {
            file->SetFileSize(static_cast<std::uint64_t>(i));
            if (!rows.Write(file))
                ++unstored;
            std::lock_guard<std::mutex> lock(log.mutex);
            if (log.sizes[file.get()] != static_cast<std::uint64_t>(i))
                ++stale;
        }
    });
    EXPECT_EQ(unstored.load(), 0);
    EXPECT_EQ(stale.load(), 0) << "a write returned before its file's row was stored as it left it";
    EXPECT_LT(log.calls, kSessions * kWrites) << "no two writes shared a store call";
}

TEST(GroupedFileWritesTest, ARefusedRowFailsItsOwnWritesAndNoWriterIsLeftWaiting)
{
    // The store refuses one file's row, by failing it or by throwing. A group
    // that fails is written again file by file, so only the refused row
    // fails; a group that throws ends failed as a whole, and the writes after
    // it go on (a group that never ended would keep the joins waiting).
    for (const bool refusalThrows : {false, true}) {
        SCOPED_TRACE(refusalThrows ? "the store throws" : "the store fails");
        RowLog log;
        CGroupedFileWrites rows = log.Rows();
        constexpr int kSessions = 6;
        constexpr int kWrites = 30;
        std::vector<std::shared_ptr<CFileInfo>> files;
        for (int s = 0; s < kSessions; ++s)
            files.push_back(std::make_shared<CFileInfo>());
        log.refused = files[0].get();
        log.refusalThrows = refusalThrows;
        std::atomic<int> refusedStored{0};
        std::atomic<int> othersUnstored{0};
        RunAtOnce(kSessions, [&](int s) {
            for (int i = 0; i < kWrites; ++i) {
                const bool stored = rows.Write(files[s]);
                if (s == 0 && stored)
                    ++refusedStored;
                if (s != 0 && !stored)
                    ++othersUnstored;
            }
        });
        EXPECT_EQ(refusedStored.load(), 0);
        EXPECT_EQ(log.sizes.count(files[0].get()), 0u);
        if (!refusalThrows) {
            EXPECT_EQ(othersUnstored.load(), 0);
            EXPECT_EQ(log.sizes.count(files[1].get()), 1u);
        }
        EXPECT_TRUE(rows.Write(files[1])) << "a write after the refused ones was not stored";
        EXPECT_FALSE(rows.Write(files[0]));
    }
}

TEST(GroupedFileWritesTest, ASliceWriteIsOneItemAndTwoSlicesOfAFileAreTwo)
{
    std::vector<std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>> groups;
    std::vector<std::shared_ptr<CFileSlice>> alone;
    CGroupedSliceWrites rows(
        [&](const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices) {
            groups.push_back(slices);
            return true;
        },
        [&](const std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>& slice) {
            alone.push_back(slice.second);
            return true;
        });
    const auto file = std::make_shared<CFileInfo>();
    const auto first = std::make_shared<CFileSlice>();
    const auto second = std::make_shared<CFileSlice>();
    EXPECT_TRUE(rows.Write({file, first}));
    EXPECT_TRUE(rows.Write({file, second}));
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(alone, (std::vector<std::shared_ptr<CFileSlice>>{first, second}));
}

// A store that holds its first call until let go, so a test knows a write is
// under way while it leaves others.
struct HeldStore {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    bool entered = false;
    std::vector<std::vector<std::shared_ptr<CFileInfo>>> calls;

    bool Keep(const std::vector<std::shared_ptr<CFileInfo>>& files)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !holding; });
        }
        calls.push_back(files);
        return true;
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    bool Stored(const std::shared_ptr<CFileInfo>& file)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& call : calls)
            for (const auto& stored : call)
                if (stored == file)
                    return true;
        return false;
    }
};

TEST(GroupedFileWritesTest, AWriteLeftWithAStepReturnsAtOnceAndTheStepRunsOnceItsRowIsStored)
{
    HeldStore store;
    CGroupedFileWrites rows(
        [&](const std::vector<std::shared_ptr<CFileInfo>>& files) { return store.Keep(files); },
        [&](const std::shared_ptr<CFileInfo>& file) { return store.Keep({file}); });
    const auto first = std::make_shared<CFileInfo>();
    const auto second = std::make_shared<CFileInfo>();
    const auto third = std::make_shared<CFileInfo>();
    std::thread writer([&] { EXPECT_TRUE(rows.Write(first)); });
    store.WaitEntered();

    // Left while the first is written: back at once, its step not yet run.
    std::atomic<int> secondStep{0};
    std::atomic<bool> secondFoundStored{false};
    rows.WriteThen(second, [&](bool stored) {
        secondFoundStored = stored && store.Stored(second);
        // A step may write again to the same rows.
        EXPECT_TRUE(rows.Write(third));
        ++secondStep;
    });
    EXPECT_EQ(secondStep.load(), 0);
    store.LetGo();
    writer.join();
    EXPECT_EQ(secondStep.load(), 1) << "the writer returned and left a step unrun";
    EXPECT_TRUE(secondFoundStored.load());
    EXPECT_TRUE(store.Stored(third));

    // With no writer at it, the caller writes and runs the step itself.
    bool ranAlone = false;
    rows.WriteThen(first, [&](bool stored) { ranAlone = stored; });
    EXPECT_TRUE(ranAlone);
}

TEST(GroupedFileWritesTest, StepsOfSessionsWritingAtOnceEachRunOnceAfterTheirRowAndNoneIsLeft)
{
    RowLog log;
    CGroupedFileWrites rows = log.Rows();
    constexpr int kSessions = 8;
    constexpr int kWrites = 50;
    std::atomic<int> steps{0};
    std::atomic<int> early{0};
    RunAtOnce(kSessions, [&](int s) {
        for (int i = 1; i <= kWrites; ++i) {
            const auto file = std::make_shared<CFileInfo>();
            file->SetFileSize(static_cast<std::uint64_t>(s * kWrites + i));
            // A failed write of a shared group is written again alone:
            // the refused one makes some groups take that way.
            if (i == kWrites / 2 && s == 0) {
                std::lock_guard<std::mutex> lock(log.mutex);
                log.refused = file.get();
            }
            rows.WriteThen(file, [&, file](bool stored) {
                std::lock_guard<std::mutex> lock(log.mutex);
                const bool there =
                    log.sizes.count(file.get()) == 1 && log.sizes[file.get()] == file->GetFileSize();
                if (stored != there)
                    ++early;
                ++steps;
            });
        }
    });
    EXPECT_EQ(steps.load(), kSessions * kWrites) << "a step was left unrun or ran twice";
    EXPECT_EQ(early.load(), 0) << "a step ran before its row was stored, or was told wrongly";
}

} // namespace
