#include "engine/filemodel/MakeFilesQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<CMakeFilesInfo> Batch(const std::wstring& name)
{
    return std::make_shared<CMakeFilesInfo>(L"{\"name\":\"" + name + L"\"}");
}

std::wstring EntryName(const std::shared_ptr<CMakeFilesInfo>& entry)
{
    const WValue& name = entry->GetJsonDocument()[L"name"];
    return name.IsString() ? name.GetString() : L"";
}

TEST(MakeFilesQueueTest, MarkersGoFirstAndLeaveEarlierBatchesQueued)
{
    CMakeFilesQueue queue;
    queue.Push(Batch(L"A"));
    queue.Push(Batch(L"B"));
    queue.PushTerminate();
    queue.Push(Batch(L"C"));
    queue.PushTerminate();

    EXPECT_TRUE(queue.Pop()->IsTerminate());
    EXPECT_TRUE(queue.Pop()->IsTerminate());
    EXPECT_EQ(EntryName(queue.Pop()), L"A");
    EXPECT_EQ(EntryName(queue.Pop()), L"B");
    EXPECT_EQ(EntryName(queue.Pop()), L"C");
}

TEST(MakeFilesQueueTest, ClearDropsMarkersAndBatches)
{
    CMakeFilesQueue queue;
    auto held = Batch(L"A");
    queue.Push(held);
    queue.PushTerminate();
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    // An entry still held elsewhere outlives the queue's copy.
    EXPECT_EQ(EntryName(held), L"A");
}

TEST(MakeFilesQueueTest, TextThatDoesNotParseStillMakesAnEntry)
{
    CMakeFilesInfo entry(std::wstring(L"{\"files\": [1,"));
    EXPECT_FALSE(entry.IsTerminate());
    EXPECT_TRUE(entry.GetJsonDocument().IsNull());
    EXPECT_FALSE(CMakeFilesInfo().IsTerminate());
    EXPECT_TRUE(CMakeFilesInfo(true).IsTerminate());
}

TEST(MakeFilesQueueTest, PopWaitsForTheNextInsertion)
{
    CMakeFilesQueue queue;
    auto popped = std::async(std::launch::async, [&] { return queue.Pop(); });
    EXPECT_EQ(popped.wait_for(100ms), std::future_status::timeout);
    queue.Push(Batch(L"late"));
    ASSERT_EQ(popped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(EntryName(popped.get()), L"late");
}

TEST(MakeFilesQueueTest, OneInsertionReleasesExactlyOneOfTwoTakers)
{
    CMakeFilesQueue queue;
    std::atomic<int> taken{0};
    auto take = [&] {
        auto entry = queue.Pop();
        ++taken;
        return entry;
    };
    auto first = std::async(std::launch::async, take);
    auto second = std::async(std::launch::async, take);
    std::this_thread::sleep_for(50ms);
    queue.Push(Batch(L"one"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (taken.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(taken.load(), 1);
    queue.Push(Batch(L"two"));
    std::set<std::wstring> names{EntryName(first.get()), EntryName(second.get())};
    EXPECT_EQ(names, (std::set<std::wstring>{L"one", L"two"}));
}

} // namespace
