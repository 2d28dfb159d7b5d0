// The batch of answered slice rows: what it stores and when, also with
// senders adding and flushing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/upload/AnsweredSliceRows.h"

namespace {

// The store's calls: the slices of each batch (kept, so no address is
// taken again by a later slice).
struct StoreLog {
    std::mutex mutex;
    std::vector<std::vector<std::shared_ptr<CFileSlice>>> batches;

    CAnsweredSliceRows::Store Store()
    {
        return [this](const CAnsweredSliceRows::Batch& batch) {
            std::vector<std::shared_ptr<CFileSlice>> slices;
            for (const auto& entry : batch)
                slices.push_back(entry.second);
            std::lock_guard<std::mutex> lock(mutex);
            batches.push_back(slices);
            return true;
        };
    }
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

    rows.Add(file, slices[0], 3);
    rows.Add(file, slices[1], 3);
    EXPECT_TRUE(log.batches.empty());
    rows.Add(file, slices[2], 3);
    ASSERT_EQ(log.batches.size(), 1u);
    EXPECT_EQ(log.batches[0], (std::vector<std::shared_ptr<CFileSlice>>{slices[0], slices[1], slices[2]}));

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
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < kPerSender; ++i) {
                const auto slice = std::make_shared<CFileSlice>();
                rows.Add(file, slice, kSenders);
                if (i % 17 == 0) {
                    rows.Flush();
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
    }
    for (auto& sender : senders)
        sender.join();
    rows.Flush();
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(log.Stored(), static_cast<std::size_t>(kSenders * kPerSender));
}

} // namespace
