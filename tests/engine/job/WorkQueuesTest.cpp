#include "engine/job/WorkQueues.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "common/util/TextConversion.h"
#include "engine/job/NamedMutexManager.h"
#include "tests/support/TempDir.h"

namespace {

std::shared_ptr<CScheduleItem> Schedule(eScheduleType type, const std::string& id)
{
    return std::make_shared<CScheduleItem>(type, id);
}

std::shared_ptr<CTransferItem> SliceItem(const std::string& id)
{
    auto item = std::make_shared<CTransferItem>();
    item->SetUniqueId(id);
    return item;
}

// What the next pops give, as "type:id" texts, until the queue is empty.
std::vector<std::string> Drain(CScheduleQueue& queue)
{
    std::vector<std::string> popped;
    while (queue.Count() > 0) {
        auto item = queue.Pop();
        popped.push_back(std::to_string(item->GetScheduleType()) + ":" + item->GetUniqueId());
    }
    return popped;
}

std::vector<std::string> Drain(CTransferQueue& queue)
{
    std::vector<std::string> popped;
    while (queue.Count() > 0) {
        auto item = queue.Pop();
        popped.push_back(std::to_string(item->GetTransferItemType()) + ":" + item->GetUniqueId());
    }
    return popped;
}

struct ScheduleCase {
    const char* name;
    bool stopped; // PushTerminate(1) before the operation
    bool front;
    eScheduleType type;
    std::vector<std::string> expected;
};

TEST(ScheduleQueueTest, FlagAndOperationDecideWhereAnItemGoes)
{
    const ScheduleCase cases[] = {
        {"open, back", false, false, SCHEDULE_TYPE_CREATE_FILE_SLICE, {"2:old", "2:new"}},
        {"open, front", false, true, SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, {"1:new", "2:old"}},
        {"stopped, back still taken", true, false, SCHEDULE_TYPE_CREATE_FILE_SLICE, {"0:", "2:old", "2:new"}},
        {"stopped, completion dropped", true, true, SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, {"0:", "2:old"}},
        {"stopped, recreation dropped", true, true, SCHEDULE_TYPE_RECREATE_FILE_SLICE, {"0:", "2:old"}},
        {"stopped, skip dropped", true, true, SCHEDULE_TYPE_TRANSFER_SKIP, {"0:", "2:old"}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduleQueue queue;
        queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "old"));
        if (c.stopped)
            queue.PushTerminate(1);
        if (c.front)
            queue.PushFront(Schedule(c.type, "new"));
        else
            queue.Push(Schedule(c.type, "new"));
        EXPECT_EQ(Drain(queue), c.expected);
    }
}

TEST(ScheduleQueueTest, StopItemsGoBeforeAllWorkAndTheCountFollowsPops)
{
    CScheduleQueue queue;
    queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "a"));
    queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "b"));
    queue.PushTerminate(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.Pop()->GetScheduleType(), SCHEDULE_TYPE_TERMINATE);
        EXPECT_EQ(queue.GetCreateFileSliceCount(), 2);
    }
    EXPECT_EQ(queue.Pop()->GetUniqueId(), "a");
    EXPECT_EQ(queue.GetCreateFileSliceCount(), 1);
    EXPECT_EQ(queue.Pop()->GetUniqueId(), "b");
    EXPECT_EQ(queue.GetCreateFileSliceCount(), 0);
}

TEST(ScheduleQueueTest, ClearDropsItemsButKeepsTheCreateSliceCount)
{
    CScheduleQueue queue;
    queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "a"));
    queue.PushFront(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "b"));
    queue.PushFront(Schedule(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, "c"));
    EXPECT_EQ(queue.GetCreateFileSliceCount(), 2);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.GetCreateFileSliceCount(), 2);
}

// The pause of a worker with nothing to cut ends when work other than a
// create-slice request, or a stop, is queued before or during it. The pause
// asked for is far longer than the test may run: a missed wake-up hangs.
TEST(ScheduleQueueTest, APauseEndsAtAStopOrAnUrgentItem)
{
    const std::pair<const char*, std::function<void(CScheduleQueue&)>> wakers[] = {
        {"completion",
         [](CScheduleQueue& q) { q.PushFront(Schedule(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, "f")); }},
        {"recreation",
         [](CScheduleQueue& q) { q.PushFront(Schedule(SCHEDULE_TYPE_RECREATE_FILE_SLICE, "f")); }},
        {"skip at the back", [](CScheduleQueue& q) { q.Push(Schedule(SCHEDULE_TYPE_TRANSFER_SKIP, "f")); }},
        {"stop", [](CScheduleQueue& q) { q.PushTerminate(2); }},
    };
    for (const auto& waker : wakers) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(waker.first) + (before ? ", queued before" : ", queued during"));
            CScheduleQueue queue;
            queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, ""));
            if (before)
                waker.second(queue);
            std::thread worker([&] { queue.WaitForUrgentItem(std::chrono::hours(1)); });
            if (!before) {
                queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, "other"));
                waker.second(queue);
            }
            worker.join();
        }
    }
}

// A freed slot wakes the pauses that took a ticket, whether it came before
// or during the pause, also while a pause without a ticket waits beside them
// (which only a stop or urgent work ends).
TEST(ScheduleQueueTest, AFreedSlotEndsEveryPauseThatTookATicket)
{
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "freed before the pause" : "freed during the pause");
        CScheduleQueue queue;
        queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, ""));
        std::thread untimed([&] { queue.WaitForUrgentItem(std::chrono::hours(1)); });
        const std::uint64_t first = queue.PauseTicket();
        const std::uint64_t second = queue.PauseTicket();
        if (before)
            queue.WakePaused();
        std::thread one([&] { queue.WaitForUrgentItem(std::chrono::hours(1), first); });
        std::thread two([&] { queue.WaitForUrgentItem(std::chrono::hours(1), second); });
        if (!before)
            queue.WakePaused();
        one.join();
        two.join();
        queue.PushTerminate(1);
        untimed.join();
    }
}

// A pause for a file ends when a file is let go of after its ticket was
// taken, before the pause began or during it, and at a stop.
TEST(ScheduleQueueTest, AFileLetGoOfOrAStopEndsAPauseForAFile)
{
    const std::pair<const char*, std::function<void(CScheduleQueue&)>> wakers[] = {
        {"file let go of", [](CScheduleQueue& q) { q.WakeForFile(); }},
        {"stop", [](CScheduleQueue& q) { q.PushTerminate(1); }},
    };
    for (const auto& waker : wakers) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(waker.first) + (before ? ", before the pause" : ", during the pause"));
            CScheduleQueue queue;
            queue.Push(Schedule(SCHEDULE_TYPE_CREATE_FILE_SLICE, ""));
            const std::uint64_t ticket = queue.FileTicket();
            if (before)
                waker.second(queue);
            std::thread worker([&] { queue.WaitForFile(std::chrono::hours(1), ticket); });
            if (!before)
                waker.second(queue);
            worker.join();
        }
    }
}

struct TransferCase {
    const char* name;
    std::function<void(CTransferQueue&)> close;
    bool front;
    std::vector<std::string> expected;
};

TEST(TransferQueueTest, FlagAndOperationDecideWhereAnItemGoes)
{
    const auto open = [](CTransferQueue&) {};
    const auto stopPushing = [](CTransferQueue& q) { q.StopFromPushing(); };
    const auto terminating = [](CTransferQueue& q) { q.PushTerminateTransferThread(0); };
    const TransferCase cases[] = {
        {"open, back", open, false, {"1:old", "1:new"}},
        {"open, front", open, true, {"1:new", "1:old"}},
        {"back closed, back dropped", stopPushing, false, {"1:old"}},
        {"back closed, retry still taken", stopPushing, true, {"1:new", "1:old"}},
        {"front closed by zero stops, back taken", terminating, false, {"1:old", "1:new"}},
        {"front closed, retry dropped", terminating, true, {"1:old"}},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTransferQueue queue;
        queue.Push(SliceItem("old"));
        c.close(queue);
        if (c.front)
            queue.PushFront(SliceItem("new"));
        else
            queue.Push(SliceItem("new"));
        EXPECT_EQ(Drain(queue), c.expected);
    }
}

TEST(TransferQueueTest, StopItemsGoBeforeTheSlices)
{
    CTransferQueue queue;
    queue.Push(SliceItem("a"));
    queue.PushTerminateTransferThread(2);
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"0:", "0:", "1:a"}));
}

TEST(WorkQueueTest, ThreeBlockedTakersAreReleasedByThreePushes)
{
    CTransferQueue queue;
    std::vector<std::string> taken(3);
    std::vector<std::thread> takers;
    for (int i = 0; i < 3; ++i)
        takers.emplace_back([&queue, &taken, i] { taken[i] = queue.Pop()->GetUniqueId(); });
    for (const char* id : {"x", "y", "z"})
        queue.Push(SliceItem(id));
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), (std::set<std::string>{"x", "y", "z"}));

    CScheduleQueue schedule;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back(
            [&schedule] { EXPECT_EQ(schedule.Pop()->GetScheduleType(), SCHEDULE_TYPE_TERMINATE); });
    schedule.PushTerminate(3);
    for (std::thread& worker : workers)
        worker.join();
}

TEST(WorkQueueTest, CompletionNoticesQueuedTogetherReleaseAWaitingTakerAndCountEach)
{
    CTransferCompletedQueue queue;
    std::vector<bool> taken;
    std::thread taker([&] {
        for (int i = 0; i < 3; ++i)
            taken.push_back(queue.Pop()->IsTransferCompleted());
    });
    queue.PushCompleted(0);
    queue.PushCompleted(3);
    taker.join();
    EXPECT_EQ(taken, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(queue.Count(), 0);
}

TEST(WorkItemTest, UploadItemOwnsItsDescriptor)
{
    tolv::test::TempDir dir;
    tolv::test::WriteWholeFile(dir.file("source"), "0123456789");
    CUploadTransferItem item;
    EXPECT_FALSE(item.Close());
    item.SetFileHandle(CTolvaneFile(dir.file("source"), O_RDONLY));
    ASSERT_TRUE(item.Seek(3, 4));
    CTolvaneFile copy = item.GetFileHandle();
    EXPECT_EQ(copy.ReadToString(), "789");
    EXPECT_TRUE(item.Close());
    EXPECT_FALSE(item.Seek(0, 0));
}

TEST(WorkItemTest, RemovingTheEncryptedSliceFileClosesTheSourceOnlyWhenThereIsAFile)
{
    tolv::test::TempDir dir;
    tolv::test::WriteWholeFile(dir.file("source"), "data");
    tolv::test::WriteWholeFile(dir.file("slice.enc"), "cipher");

    CEncryptTransferItem missing;
    const unsigned char zeros[AES_IV_LENGTH] = {};
    EXPECT_TRUE(std::equal(zeros, zeros + AES_IV_LENGTH, missing.GetBeginningEncryptIV()));
    EXPECT_TRUE(std::equal(zeros, zeros + AES_IV_LENGTH, missing.GetEncryptIV()));
    missing.SetFileHandle(CTolvaneFile(dir.file("source"), O_RDONLY));
    missing.SetEncryptFilePath(Utf8ToWide(dir.file("absent.enc")));
    missing.RemoveEncryptFile();
    EXPECT_TRUE(missing.GetFileHandle().IsOpen());

    CEncryptTransferItem present;
    present.SetFileHandle(CTolvaneFile(dir.file("source"), O_RDONLY));
    present.SetEncryptFilePath(Utf8ToWide(dir.file("slice.enc")));
    present.RemoveEncryptFile();
    EXPECT_FALSE(present.GetFileHandle().IsOpen());
    EXPECT_FALSE(std::ifstream(dir.file("slice.enc")).good());
}

TEST(NamedMutexManagerTest, CountsItsUsers)
{
    CNamedMutexManager entry;
    entry.SetName(L"/tmp/target");
    entry.IncCount();
    entry.IncCount();
    entry.DecCount();
    EXPECT_EQ(entry.GetCount(), 1);
    std::lock_guard<std::mutex> lock(entry.GetMutex());
    EXPECT_EQ(entry.GetName(), L"/tmp/target");
}

} // namespace
