#include <gtest/gtest.h>

#include "agent/monitor/RetryTransferManagerThread.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

using tolv::test::TempDir;
using tolv::test::WaitUntil;

const pt::ptime kFailureTime = pt::time_from_string("2026-03-01 10:00:00");

// The wall clock (g_now) and the monotonic clock move together, unless a
// test moves the wall clock alone (g_wallShift).
std::mutex g_clockMutex;
pt::ptime g_now = kFailureTime;
pt::time_duration g_wallShift;
// How often a thread other than the test's read the monotonic clock: the
// scheduler reads it each time it judges its list.
std::thread::id g_testThread;
std::atomic<int> g_schedulerReads{0};
pt::ptime FakeNow()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_now + g_wallShift;
}
CTolvClock::SteadyTime FakeSteadyNow()
{
    if (std::this_thread::get_id() != g_testThread)
        ++g_schedulerReads;
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return CTolvClock::SteadyTime(std::chrono::hours(1) +
                                  std::chrono::microseconds((g_now - kFailureTime).total_microseconds()));
}
void SetNow(pt::ptime now)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_now = now;
}
void MoveWallClock(pt::time_duration by)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_wallShift = by;
}

class RetryTransferManagerThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNow(kFailureTime);
        MoveWallClock(pt::time_duration());
        g_testThread = std::this_thread::get_id();
        CTolvClock::SetLocalSource(FakeNow);
        CTolvClock::SetSteadySource(FakeSteadyNow);
        m_database->SetSqlitePath(m_dir.path());
        ASSERT_TRUE(m_database->CreateTable());
        m_scheduler->SetStartHandler([this](const std::shared_ptr<CTransferBaseInfo>& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back(
                {request->GetTransferId(), request->GetRetryTransferCount(), request->GetLastTransferTime()});
        });
    }
    void TearDown() override
    {
        CRetryTransferManagerThread::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
    }
    template <typename Record = CTransferInfo>
    std::shared_ptr<Record> Failed(const std::string& id, int count, int cap = 0, bool store = false)
    {
        auto record = std::make_shared<Record>(id);
        record->SetRequestParams(L"{}");
        record->SetRetryTransferCount(count);
        record->SetMaxRetryTransferCount(cap);
        record->SetLastTransferTime(kFailureTime);
        if (store) {
            EXPECT_TRUE(m_database->InsertTransferInfo(record));
        }
        return record;
    }
    struct Started {
        std::string id;
        int count;
        pt::ptime last;
    };
    std::vector<Started> StartedList()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    // Wakes the scheduler as any removal does.
    void Poke() { m_scheduler->Remove(L"not-listed"); }
    // True once the scheduler has judged its list at the time set before:
    // woken as often as it takes, it has read the clock for a whole round
    // after this call (a round under way when called does not count).
    bool SchedulerJudgedItsList()
    {
        const int start = g_schedulerReads;
        return WaitUntil([&] {
            Poke();
            return g_schedulerReads >= start + 3;
        });
    }

    TempDir m_dir;
    std::shared_ptr<CTransferInfoDBManager> m_database = CTransferInfoDBManager::Instance();
    std::shared_ptr<CRetryTransferManagerThread> m_scheduler = CRetryTransferManagerThread::Instance();
    std::mutex m_mutex;
    std::vector<Started> m_started;
};

TEST_F(RetryTransferManagerThreadTest, DueAfterTheDelayWithCountRaised)
{
    m_scheduler->Push(Failed("t1", 0));
    EXPECT_EQ(m_scheduler->Count(), 1u);
    SetNow(kFailureTime + pt::seconds(59));
    ASSERT_TRUE(SchedulerJudgedItsList());
    EXPECT_TRUE(StartedList().empty());
    SetNow(kFailureTime + pt::seconds(60));
    Poke();
    ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == 1; }));
    EXPECT_EQ(StartedList()[0].id, "t1");
    EXPECT_EQ(StartedList()[0].count, 1);
    EXPECT_EQ(StartedList()[0].last, kFailureTime + pt::seconds(60));
    EXPECT_EQ(m_scheduler->Count(), 0u);
}

// The wall clock moved after the failure neither hurries the retry nor
// holds it: the delay passes on the monotonic clock.
TEST_F(RetryTransferManagerThreadTest, AWallClockMovedMeanwhileChangesNoWait)
{
    for (const pt::time_duration jump : {pt::hours(3), pt::hours(-2)}) {
        SCOPED_TRACE(pt::to_simple_string(jump));
        const std::size_t before = StartedList().size();
        SetNow(kFailureTime);
        MoveWallClock(pt::time_duration());
        m_scheduler->Push(Failed("jumped", 0));
        MoveWallClock(jump);
        SetNow(kFailureTime + pt::seconds(59));
        ASSERT_TRUE(SchedulerJudgedItsList());
        EXPECT_EQ(StartedList().size(), before);
        SetNow(kFailureTime + pt::seconds(60));
        Poke();
        ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == before + 1; }));
        EXPECT_EQ(StartedList().back().last, kFailureTime + pt::seconds(60) + jump);
    }
}

TEST_F(RetryTransferManagerThreadTest, WhatIsNeverListed)
{
    m_scheduler->Push(Failed("beyond", 41));
    auto page = std::make_shared<CTransferBaseInfo>("page");
    page->SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD);
    m_scheduler->Push(page);
    auto pageDownload = std::make_shared<CTransferBaseInfo>("pageDownload");
    pageDownload->SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD);
    m_scheduler->Push(pageDownload);
    EXPECT_EQ(m_scheduler->Count(), 0u);
    EXPECT_EQ(m_scheduler->GetTransferInfo(L"beyond"), nullptr);
}

TEST_F(RetryTransferManagerThreadTest, CapsDropAndFlagTheStoredRequest)
{
    SetNow(kFailureTime + pt::seconds(30));
    m_scheduler->Push(Failed("cap1", 0, 1, true));
    m_scheduler->Push(Failed("cap3done", 2, 3, true));
    m_scheduler->Push(Failed<CTransferDownloadInfo>("cap3", 1, 3, true));
    SetNow(kFailureTime + pt::seconds(60));
    Poke();
    ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == 1; }));
    EXPECT_EQ(StartedList()[0].id, "cap3");
    EXPECT_EQ(StartedList()[0].count, 2);
    EXPECT_TRUE(WaitUntil([&] { return m_scheduler->Count() == 0; }));
    EXPECT_TRUE(m_database->IsStopRetry("cap1"));
    EXPECT_TRUE(m_database->IsStopRetry("cap3done"));
    EXPECT_FALSE(m_database->IsStopRetry("cap3"));
}

TEST_F(RetryTransferManagerThreadTest, EarliestFirstTiesToTheIdSortingLast)
{
    SetNow(kFailureTime + pt::seconds(1));
    m_scheduler->Push(Failed("a", 0));
    m_scheduler->Push(Failed("b", 0));
    m_scheduler->Push(Failed("later", 11));
    // An earlier request pushed while the thread waits goes first.
    auto early = Failed("early", 0);
    early->SetLastTransferTime(kFailureTime - pt::seconds(59));
    m_scheduler->Push(early);
    ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == 1; }));
    EXPECT_EQ(StartedList()[0].id, "early");
    SetNow(kFailureTime + pt::seconds(60));
    Poke();
    ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == 3; }));
    EXPECT_EQ(StartedList()[1].id, "b");
    EXPECT_EQ(StartedList()[2].id, "a");
    EXPECT_EQ(m_scheduler->Count(), 1u);
}

TEST_F(RetryTransferManagerThreadTest, RetryOnCommandRunsPastTheCap)
{
    Failed("capped", 5, 3, true);
    EXPECT_FALSE(m_scheduler->RetryTransfer("unknown"));
    ASSERT_TRUE(m_scheduler->RetryTransfer("capped"));
    ASSERT_TRUE(WaitUntil([&] { return StartedList().size() == 1; }));
    EXPECT_EQ(StartedList()[0].id, "capped");
    EXPECT_EQ(StartedList()[0].count, 0);
    EXPECT_FALSE(m_database->IsStopRetry("capped"));
}

TEST_F(RetryTransferManagerThreadTest, StopAndRemoveDuringTheWait)
{
    m_scheduler->Push(Failed("stopped", 0, 0, true));
    auto removed = Failed("removed", 0, 0, true);
    ASSERT_TRUE(m_database->CreateUploadFileInfoTable("removed"));
    ASSERT_TRUE(m_database->CreateUploadFileInfoTable("unlisted"));
    m_scheduler->Push(removed);
    m_scheduler->StopRetryTransfer("stopped");
    m_scheduler->Remove(L"removed");
    m_scheduler->Remove(L"unlisted");
    EXPECT_EQ(m_scheduler->Count(), 0u);
    // A request due after the two: once it has started, the scheduler has
    // judged a list in which they would have come first.
    auto later = Failed("later", 0);
    later->SetLastTransferTime(kFailureTime + pt::seconds(1000));
    m_scheduler->Push(later);
    SetNow(kFailureTime + pt::seconds(3600));
    Poke();
    ASSERT_TRUE(WaitUntil([&] { return !StartedList().empty(); }));
    ASSERT_EQ(StartedList().size(), 1u);
    EXPECT_EQ(StartedList()[0].id, "later");

    EXPECT_TRUE(m_database->IsStopRetry("stopped"));
    EXPECT_EQ(m_database->GetTransferInfo("stopped")->GetRetryTransferCount(), 999999);
    EXPECT_EQ(m_database->GetTransferInfo("removed"), nullptr);
    EXPECT_FALSE(fs::exists(m_dir.file("transferInfo/removed/transferUploadFileInfo")));
    EXPECT_TRUE(fs::exists(m_dir.file("transferInfo/unlisted/transferUploadFileInfo")));

    // Start-up skips stopped requests and lists the rest.
    SetNow(kFailureTime);
    Failed("stored", 0, 0, true);
    m_scheduler->LoadTransferInfoDB();
    EXPECT_NE(m_scheduler->GetTransferInfo(L"stored"), nullptr);
    EXPECT_EQ(m_scheduler->GetTransferInfo(L"stopped"), nullptr);
}

TEST(RetryTransferInfoList, StopOrRemovalBeforeTheStartHolds)
{
    CRetryTransferInfoList list;
    auto request = std::make_shared<CTransferInfo>("t");
    request->SetLastTransferTime(kFailureTime);
    list.Push(request);
    auto chosen = list.GetFirstTransferInfo();
    ASSERT_EQ(chosen, request);
    list.Remove(L"t");
    EXPECT_FALSE(list.TakeIfListed(chosen));
    list.Push(request);
    request->IsStopRetry(true);
    EXPECT_FALSE(list.TakeIfListed(chosen));
    request->IsStopRetry(false);
    EXPECT_TRUE(list.TakeIfListed(chosen));
    EXPECT_EQ(list.Count(), 0u);
}

} // namespace
