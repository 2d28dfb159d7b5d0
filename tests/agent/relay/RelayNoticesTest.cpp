// Relay download notices and relay completion notices against a recording
// relay endpoint on 127.0.0.1, with their stores in real SQLite files.
#include "agent/dispatcher/DispatcherServices.h"
#include "agent/relay/RelayNoticeServices.h"
#include "agent/relay/SendRelayFileSliceManager.h"
#include "common/util/Clock.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/TolvCURL.h"
#include "engine/records/StoredValueText.h"
#include "engine/relay/RelayFileList.h"
#include "engine/relay/RelayFileListManagerThread.h"
#include "tests/agent/reportoutbox/OutboxFixtures.h"
#include "tests/agent/reportoutbox/ReportReceiver.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tolv::test {
namespace {

namespace pt = boost::posix_time;

// The local time the notices see; tests move it.
pt::ptime& LocalTime()
{
    // One value serves the whole process and no test sets it back, so a test starts where the
    // tests before it left the clock. That is why expectations are written relative to
    // ReadLocalTime() and not as fixed times.
    static pt::ptime now(boost::gregorian::date(2026, 3, 7), pt::hours(10));
    return now;
}
// Guards LocalTime(): the test thread moves it while scheduler and sender threads read it through
// the two clock sources below.
std::mutex g_noticeClockMutex;
pt::ptime ReadLocalTime()
{
    std::lock_guard<std::mutex> lock(g_noticeClockMutex);
    return LocalTime();
}
// The monotonic clock, moved with the local time.
CTolvClock::SteadyTime ReadSteadyTime()
{
    // Takes the lock itself and reads LocalTime() directly; calling ReadLocalTime() here would
    // lock the same non-recursive mutex twice.
    std::lock_guard<std::mutex> lock(g_noticeClockMutex);
    const pt::ptime epoch(boost::gregorian::date(2026, 1, 1));
    // Counted from the start of 2026, so both clocks move by the same amount. At the initial 7
    // March 10:00 this is 65 days and 10 hours, or 1570 hours; a move of 60 seconds adds 60
    // seconds here too.
    return CTolvClock::SteadyTime(std::chrono::microseconds((LocalTime() - epoch).total_microseconds()));
}
// Changes the value and wakes nobody: a scheduler waiting on the clock looks again only when the
// test calls Notify() afterwards.
void MoveLocalTime(pt::time_duration by)
{
    std::lock_guard<std::mutex> lock(g_noticeClockMutex);
    LocalTime() += by;
}

std::string Field(const ReceivedFields& fields, const std::string& name)
{
    for (const auto& field : fields)
        if (field.first == name)
            return field.second;
    // Distinct from an empty value, so a post that lacks the field cannot pass for one that sends
    // it empty, as the final batch does with "_fileList".
    return "<none>";
}

// The transfer-state database of the process in a folder of the test's own.
class RelayNoticesTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        // Both sources go in before any manager exists, so the due times they work out follow the
        // test's clock from the start.
        CTolvClock::SetLocalSource(&ReadLocalTime);
        CTolvClock::SetSteadySource(&ReadSteadyTime);
        database = CTransferInfoDBManager::Instance();
        database->SetSqlitePath(folder.path());
        ASSERT_TRUE(database->CreateTable());
    }
    void TearDown() override
    {
        // Cleared first: the hook set by a test refers to locals of its body, which are gone by
        // now, and a sender that ends during the teardown must not call it.
        CSendRelayFileSliceThread::SetLoopEndHook(nullptr);
        // The managers are let go before the database and the clock sources, which their threads
        // work with.
        CSendRelayFileSliceManager::FreeInstance();
        CRelayFileListManagerThread::FreeInstance();
        // Like the loop hook, a starter refers to counters in the test body and must not last into
        // the next test.
        CRelayFileListManagerThread::SetThreadStarter(nullptr);
        CTransferInfoDBManager::FreeInstance();
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
        // The cycle is shared by all senders of the process; tests that shorten it to 20 ms rely
        // on it being put back here.
        CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds(1000));
        CapturedLogTest::TearDown();
    }
    // Path of a store below "transferInfo" in the test's folder. The name may hold a subfolder:
    // "t1/sendRelayFileSlice" is the store of the single transfer t1.
    std::string RelayFile(const std::string& name)
    {
        return AppendPathToString(AppendPathToString(folder.path(), std::string("transferInfo")), name);
    }

    // Declared before the database pointer and so destroyed after it: the folder outlives the
    // fixture's hold on the store whose files lie in it.
    TempDir folder;
    std::shared_ptr<CTransferInfoDBManager> database;
};

TEST_F(RelayNoticesTest, NoticesAreStoredEncryptedWithTheirTimes)
{
    // The quote in the id is deliberate: it would end an SQL string early if the id were put into
    // a statement unescaped.
    auto notice =
        std::make_shared<CRelayFileList>("t'1", L"https://relay.example/list", L"{\"files\":[]}", 3);
    notice->SetFirstTransferTime(
        pt::ptime(boost::gregorian::date(2026, 3, 7), pt::hours(9) + pt::microseconds(250)));
    ASSERT_TRUE(database->InsertRelayFileList(notice));
    // No attempt has been made yet, and a time that is not set is stored as empty text.
    EXPECT_EQ(StoreValue(RelayFile("relay"), "SELECT lastTransferTime FROM relayFileList_table;"), "");
    // Microseconds survive the store: 250 of them read ".000250". A time on the full second, as
    // further down, is written without a fraction.
    EXPECT_EQ(StoreValue(RelayFile("relay"), "SELECT firstTransferTime FROM relayFileList_table;"),
              "2026-Mar-07 09:00:00.000250");
    // Both patterns occur in the plain values, so a count of 0 shows that neither column holds
    // readable text.
    EXPECT_EQ(StoreValue(RelayFile("relay"),
                         "SELECT count(*) FROM relayFileList_table WHERE url LIKE '%relay%' OR "
                         "fileInfo LIKE '%files%';"),
              "0");
    notice->SetRetryCount(4);
    notice->SetLastTransferTime(pt::ptime(boost::gregorian::date(2026, 3, 7), pt::hours(11)));
    // A second insert under the same id replaces the row: the count stays 1 and the new retry
    // count and last time are read back.
    ASSERT_TRUE(database->InsertRelayFileList(notice));
    EXPECT_EQ(StoreValue(RelayFile("relay"), "SELECT count(*) FROM relayFileList_table;"), "1");

    std::shared_ptr<CRelayFileList> loaded = database->GetRelayFileList("t'1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetUrl(), L"https://relay.example/list");
    EXPECT_EQ(loaded->GetFileInfo(), L"{\"files\":[]}");
    EXPECT_EQ(loaded->GetRetryCount(), 4u);
    EXPECT_EQ(loaded->GetFirstTransferTime(), notice->GetFirstTransferTime());
    EXPECT_EQ(loaded->GetLastTransferTime(), notice->GetLastTransferTime());
    EXPECT_EQ(StoreValue(RelayFile("relay"), "SELECT lastTransferTime FROM relayFileList_table;"),
              "2026-Mar-07 11:00:00");
    EXPECT_FALSE(database->GetRelayFileList("missing"));
    EXPECT_EQ(database->GetRelayFileList().size(), 1u);
    // A notice with an empty id is refused, not stored under an empty key.
    EXPECT_FALSE(database->InsertRelayFileList(std::make_shared<CRelayFileList>("", L"u", L"f", 0)));

    CRelayFileList fresh("t", L"u", L"f", 0);
    // For a notice without a last transfer time the calculation takes the present moment as that
    // time and also keeps it, which the next line checks.
    EXPECT_EQ(fresh.CalculateNextTime(60), ReadLocalTime() + pt::seconds(60));
    EXPECT_EQ(fresh.GetLastTransferTime(), ReadLocalTime());
}

TEST_F(RelayNoticesTest, TheListChoosesTheEarliestAndOnTiesTheGreaterId)
{
    CRelayFileListManager list;
    // With no retries, a and b are both due 60 seconds from now, which makes the tie; c, with 11
    // retries, is due only after 600 seconds.
    auto a = std::make_shared<CRelayFileList>("a", L"u", L"f", 0);
    auto b = std::make_shared<CRelayFileList>("b", L"u", L"f", 0);
    auto c = std::make_shared<CRelayFileList>("c", L"u", L"f", 11);
    auto gone = std::make_shared<CRelayFileList>("z", L"u", L"f", 41);
    list.Push(a);
    list.Push(b);
    list.Push(c);
    list.Push(gone);
    // Four were pushed and three are held: a notice with 41 retries is past the limit and is not
    // taken in.
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.GetFirstRelayFileList(), b);
    // A notice being sent is passed over in the choice, so the other half of the tie comes next.
    // It stays in the list and is still counted.
    b->IsSending(true);
    EXPECT_EQ(list.GetFirstRelayFileList(), a);
    EXPECT_EQ(c->GetNextTime(), ReadLocalTime() + pt::seconds(600));
    // Rescheduling applies the retry limit as well: at 41 the notice is dropped instead of given a
    // new time, which leaves a and b.
    c->SetRetryCount(41);
    list.Reschedule(c);
    EXPECT_EQ(list.Count(), 2u);
}

TEST_F(RelayNoticesTest, AFailedNoticeIsStoredAgainAndRetriedOnItsDelay)
{
    // The answers are given in order: the first attempt is refused with 500, the second accepted
    // with 204, which counts as delivered although it has no body.
    ReportReceiver relay({{500, "busy"}, {204, ""}});
    auto notices = std::make_shared<CRelayFileListManagerThread>();
    auto notice = std::make_shared<CRelayFileList>("t1", relay.Url(), L"{\"done\":true}", 0);
    ASSERT_TRUE(database->InsertRelayFileList(notice));
    notices->Push(notice);
    // One second short of the 60-second delay. An attempt made here would carry a last transfer
    // time a second behind the clock that is compared after the first post.
    MoveLocalTime(pt::seconds(59));
    notices->Notify();
    MoveLocalTime(pt::seconds(1));
    notices->Notify();
    ASSERT_TRUE(relay.WaitForPosts(1));
    // The post reaching the relay is not enough to wait for: the sender raises and stores the
    // count only after it has the answer.
    ASSERT_TRUE(WaitUntil([&] { return database->GetRelayFileList("t1")->GetRetryCount() == 1u; }));
    EXPECT_EQ(relay.Posts()[0], (ReceivedFields{{"_param", "{\"done\":true}"}}));
    EXPECT_NE(ErrorLog().find("TransferCompleted\t500\r\nbusy Failed"), std::string::npos);
    EXPECT_EQ(database->GetRelayFileList("t1")->GetLastTransferTime(), ReadLocalTime());

    // The delay runs from the failed attempt and not from the first push; after one retry it is
    // still 60 seconds.
    MoveLocalTime(pt::seconds(60));
    notices->Notify();
    ASSERT_TRUE(relay.WaitForPosts(2));
    // Delivery removes the notice from the store and from the list; both are awaited because the
    // sender does this on its own thread.
    ASSERT_TRUE(WaitUntil([&] { return !database->GetRelayFileList("t1") && notices->Count() == 0; }));
    // This manager is the test's own and not the shared instance, so the teardown does not stop
    // it. It has to be joined while the database is still there.
    notices->join();
}

TEST_F(RelayNoticesTest, StoredNoticesComeBackAfterARestartWithinTheirLimit)
{
    ReportReceiver relay({{200, "ok"}});
    auto due = std::make_shared<CRelayFileList>("due", relay.Url(), L"{\"n\":1}", 5);
    // Ten minutes since the last attempt is longer than its delay, so the notice is due as soon as
    // it is loaded and the clock need not move.
    due->SetLastTransferTime(ReadLocalTime() - pt::minutes(10));
    // 45 retries are past the limit: the notice is not loaded or posted, yet its row stays in the
    // store, as checked at the end.
    auto spent = std::make_shared<CRelayFileList>("spent", relay.Url(), L"{\"n\":2}", 45);
    auto noUrl = std::make_shared<CRelayFileList>("nourl", L"", L"{\"n\":3}", 0);
    for (const auto& notice : {due, spent, noUrl})
        ASSERT_TRUE(database->InsertRelayFileList(notice));
    std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance();
    notices->RunLoadRelayFileListDB();
    // The second load may find the notice already listed or on its way; the list must still come
    // out empty after delivery.
    notices->RunLoadRelayFileListDB();
    ASSERT_TRUE(relay.WaitForPosts(1));
    ASSERT_TRUE(WaitUntil([&] { return !database->GetRelayFileList("due") && notices->Count() == 0; }));
    EXPECT_EQ(relay.Posts()[0], (ReceivedFields{{"_param", "{\"n\":1}"}}));
    EXPECT_TRUE(database->GetRelayFileList("spent"));
    EXPECT_EQ(notices->Count(), 0u);
}

// Threads that cannot start: without its scheduler there is no instance;
// a sender that cannot start leaves its notice waiting for the next attempt.
TEST_F(RelayNoticesTest, AThreadThatCannotStartLeavesNothingHalfDone)
{
    int starts = 0;
    // An empty pointer is how a starter reports that no thread could be started.
    CRelayFileListManagerThread::SetThreadStarter([&](std::function<void()>) {
        ++starts;
        return std::shared_ptr<boost::thread>();
    });
    EXPECT_FALSE(CRelayFileListManagerThread::Instance());
    EXPECT_FALSE(CRelayFileListManagerThread::Instance());
    // Each call tried again: a manager without its scheduler is not kept as the instance.
    EXPECT_EQ(starts, 2);

    // Only the scheduler starts.
    std::atomic<int> started{0};
    CRelayFileListManagerThread::SetThreadStarter([&](std::function<void()> body) {
        return started++ == 0 ? std::make_shared<boost::thread>(std::move(body))
                              : std::shared_ptr<boost::thread>();
    });
    std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance();
    ASSERT_TRUE(notices);
    auto notice = std::make_shared<CRelayFileList>("t1", L"http://127.0.0.1:9/relay", L"{}", 0);
    notices->Push(notice);
    MoveLocalTime(pt::seconds(60));
    notices->Notify();
    // The first start was the scheduler, so a count of 2 means that a sender was asked for and
    // refused.
    ASSERT_TRUE(WaitUntil([&] { return started >= 2; }));
    // Ends the scheduler, so that it has finished dealing with the refused start before the notice
    // is read.
    notices->join();
    // A sender that cannot start counts as a failed attempt: one retry more, no longer marked as
    // sending, and due again after 60 seconds.
    EXPECT_EQ(notice->GetRetryCount(), 1u);
    EXPECT_FALSE(notice->IsSending());
    EXPECT_EQ(notice->GetNextTime(), ReadLocalTime() + pt::seconds(60));
}

// Stop ends a post the relay endpoint holds and returns only once its
// sender is done with the notice and the store.
TEST_F(RelayNoticesTest, StopEndsAndWaitsForASenderStillPosting)
{
    // Declared before the server, so that the mutex, the condition and the flags outlive the
    // handler that uses them.
    std::mutex mutex;
    std::condition_variable changed;
    bool posted = false;
    bool released = false;
    LoopbackServer silentRelay([&](int fd) {
        char request[4096];
        ::recv(fd, request, sizeof(request), 0);
        std::unique_lock<std::mutex> lock(mutex);
        posted = true;
        changed.notify_all();
        // Keeps the connection open without answering. The wait has an end so that a failing test
        // cannot hang for good.
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
    });
    // Lets the handler go on every way out of the test, also when an ASSERT returns early. Being
    // declared after the server, it is destroyed first, so the handler is no longer held when the
    // server goes.
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } releaseAtEnd{[&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }};

    auto notices = std::make_shared<CRelayFileListManagerThread>();
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(silentRelay.port()) + L"/relay";
    auto notice = std::make_shared<CRelayFileList>("held", url, L"{\"n\":1}", 0);
    ASSERT_TRUE(database->InsertRelayFileList(notice));
    notices->Push(notice);
    MoveLocalTime(pt::seconds(60));
    notices->Notify();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The stop must meet a request that is under way; joining earlier could end the manager
        // before its sender had posted.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return posted; }));
    }
    notices->join();
    EXPECT_FALSE(notice->IsSending());
    std::shared_ptr<CRelayFileList> stored = database->GetRelayFileList("held");
    ASSERT_TRUE(stored);
    // The post that was cut off counts as a failed attempt and the row stays, so the notice can be
    // loaded again after a restart.
    EXPECT_EQ(stored->GetRetryCount(), 1u);
    // Ended by the stop, not by its time-outs.
    EXPECT_NE(ErrorLog().find("TransferCompleted\t" +
                              WideToUtf8(CTolvCURL::GetErrorMessage(CURLE_ABORTED_BY_CALLBACK))),
              std::string::npos)
        << ErrorLog();
}

// The tray module's road: the stored notice read through the dispatcher's
// interface and pushed again, due at its last attempt plus its delay.
TEST_F(RelayNoticesTest, AStoredNoticeReadThroughTheDispatcherIsPushedAgain)
{
    ReportReceiver relay({{204, ""}});
    auto notice = std::make_shared<CRelayFileList>("t9", relay.Url(), L"{\"n\":9}", 2);
    notice->SetFirstTransferTime(ReadLocalTime() - pt::hours(1));
    // Five minutes exceed the delay for two retries, so the push further down leads to a post
    // without moving the clock.
    notice->SetLastTransferTime(ReadLocalTime() - pt::minutes(5));
    ASSERT_TRUE(database->InsertRelayFileList(notice));

    std::shared_ptr<CRelayCompletionNotices> notices = MakeAgentRelayCompletionNotices();
    EXPECT_FALSE(notices->GetRelayFileList("unknown"));
    std::shared_ptr<CRelayCompletionNotice> stored = notices->GetRelayFileList("t9");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->relayUrl, relay.Url());
    EXPECT_EQ(stored->fileInfo, L"{\"n\":9}");
    EXPECT_EQ(stored->retryCount, 2);
    notices->Push(stored);
    ASSERT_TRUE(relay.WaitForPosts(1));
    EXPECT_EQ(relay.Posts()[0], (ReceivedFields{{"_param", "{\"n\":9}"}}));
    ASSERT_TRUE(WaitUntil([&] {
        // The dispatcher's interface pushes into the shared manager, so it is that instance whose
        // list must become empty.
        return !database->GetRelayFileList("t9") && CRelayFileListManagerThread::Instance()->Count() == 0;
    }));
}

TEST_F(RelayNoticesTest, ARelayedUploadIsAnnouncedBatchByBatchUntilTheFinalOne)
{
    CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds(20));
    ReportReceiver relay({{500, "later"}, {200, "ok"}});
    std::shared_ptr<CSendRelayFileSliceManager> manager = CSendRelayFileSliceManager::Instance();
    ASSERT_TRUE(manager->CreateRelayFileSliceTable(folder.path()));
    // The rows are written before the push, since the sender finds its pending files in the store
    // and not in the arguments of Push.
    ASSERT_TRUE(manager->InsertRelayFileSlice("t1", relay.Url()));
    ASSERT_TRUE(database->CreateSendRelayFileSliceTable("t1"));
    ASSERT_TRUE(database->InsertSendRelayFileSlice("t1", "f1", L"a.txt", 10, false, false));
    manager->Push("t1", relay.Url(), false);
    // Pending rows leave the store once their batch is accepted, so zero means that the batch with
    // f1 went through.
    ASSERT_TRUE(WaitUntil([&] { return database->GetSendRelayFileSliceCount("t1") == 0; }));
    ASSERT_TRUE(manager->IsStartedRelayFileSlice("t1"));
    ASSERT_TRUE(relay.WaitForPosts(3));
    std::vector<ReceivedFields> posts = relay.Posts();
    ASSERT_EQ(posts.size(), 3u) << "nothing pending, no finish: nothing more is sent";
    // The refused start is made again; then the batch.
    EXPECT_EQ(posts[0], (ReceivedFields{{"_action", "startDownload"}, {"_transferId", "t1"}}));
    EXPECT_EQ(posts[1], posts[0]);
    EXPECT_EQ(Field(posts[2], "_action"), "addDownloadFiles");
    EXPECT_NE(Field(posts[2], "_fileList").find("\"fileId\":\"f1\""), std::string::npos);
    EXPECT_EQ(Field(posts[2], "_finish"), "false");

    // The finish is stored before the running sender is told of it, so that a restart in between
    // would still find it.
    ASSERT_TRUE(manager->FinishRelayFileSlice("t1"));
    manager->Push("t1", relay.Url(), true);
    ASSERT_TRUE(WaitUntil([&] { return manager->SenderCount() == 0; }));
    ASSERT_TRUE(relay.WaitForPosts(4));
    posts = relay.Posts();
    ASSERT_EQ(posts.size(), 4u);
    // With nothing pending, the finish still needs a post of its own: an empty list with "_finish"
    // set to true.
    EXPECT_EQ(
        posts[3],
        (ReceivedFields{
            {"_action", "addDownloadFiles"}, {"_transferId", "t1"}, {"_fileList", ""}, {"_finish", "true"}}));
    // After the final post the transfer's row and its own store are both removed, so nothing is
    // left to resume.
    EXPECT_EQ(StoreValue(RelayFile("relayFileSlice"), "SELECT count(*) FROM relayFileSlice_table;"), "0");
    EXPECT_FALSE(boost::filesystem::exists(RelayFile("t1/sendRelayFileSlice")));
}

TEST_F(RelayNoticesTest, PendingNoticesResumeAfterARestartAndAnEmptyUrlSendsNothing)
{
    CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds(20));
    ReportReceiver relay({{200, "ok"}});
    {
        std::shared_ptr<CSendRelayFileSliceManager> before = CSendRelayFileSliceManager::Instance();
        ASSERT_TRUE(before->CreateRelayFileSliceTable(folder.path()));
        ASSERT_TRUE(before->InsertRelayFileSlice("t1", relay.Url()));
        // Stored as started, so the resumed sender leaves out "startDownload" and the final batch
        // is its only post.
        ASSERT_TRUE(before->StartedRelayFileSlice("t1"));
        ASSERT_TRUE(before->FinishRelayFileSlice("t1"));
        // An empty address is reported as success but stores no row; the count below is that of t1
        // alone.
        EXPECT_TRUE(before->InsertRelayFileSlice("empty", L""));
        EXPECT_EQ(StoreValue(RelayFile("relayFileSlice"), "SELECT count(*) FROM relayFileSlice_table;"), "1");
        // Stands for the restart: the instance goes while its rows stay on disk for the next one
        // to load.
        CSendRelayFileSliceManager::FreeInstance();
    }
    std::shared_ptr<CSendRelayFileSliceManager> after = CSendRelayFileSliceManager::Instance();
    ASSERT_TRUE(after->CreateRelayFileSliceTable(folder.path()));
    ASSERT_TRUE(after->LoadAllRelayFileSlice());
    // This sender has no address to post to and simply ends, so the single post received can only
    // be that of t1.
    after->Push("empty", L"", true);
    ASSERT_TRUE(WaitUntil([&] { return after->SenderCount() == 0; }));
    ASSERT_TRUE(relay.WaitForPosts(1));
    std::vector<ReceivedFields> posts = relay.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(
        posts[0],
        (ReceivedFields{
            {"_action", "addDownloadFiles"}, {"_transferId", "t1"}, {"_fileList", ""}, {"_finish", "true"}}));
    EXPECT_EQ(StoreValue(RelayFile("relayFileSlice"), "SELECT count(*) FROM relayFileSlice_table;"), "0");
}

// A sender without a relay endpoint ends at once; its thread then lets go of
// itself and of the sender.
TEST_F(RelayNoticesTest, ASenderWhoseLoopEndsIsReleasedWithItsThread)
{
    CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds(20));
    std::shared_ptr<CSendRelayFileSliceManager> manager = CSendRelayFileSliceManager::Instance();
    ASSERT_TRUE(manager->CreateRelayFileSliceTable(folder.path()));
    auto sender = std::make_shared<CSendRelayFileSliceThread>(manager, "gone", L"", false, false, 0);
    std::weak_ptr<CSendRelayFileSliceThread> watched = sender;
    manager->Push(sender);
    // The test's own reference has to go first, or the weak pointer could not expire whatever the
    // thread and the registry do.
    sender.reset();
    ASSERT_TRUE(WaitUntil([&] { return watched.expired(); }));
    EXPECT_EQ(manager->SenderCount(), 0u);
}

// A push that reaches a sender after its loop has ended, before it has left
// the registry, starts a new sender: here the transfer starts again with a
// relay endpoint while the sender of its first start, which had none, is on
// its way out.
TEST_F(RelayNoticesTest, APushToASenderWhoseLoopHasEndedStartsANewSender)
{
    CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds(20));
    ReportReceiver relay({{200, "ok"}});
    std::shared_ptr<CSendRelayFileSliceManager> manager = CSendRelayFileSliceManager::Instance();
    ASSERT_TRUE(manager->CreateRelayFileSliceTable(folder.path()));
    std::atomic<int> ends{0};
    std::atomic<bool> pushed{false};
    // A plain pointer, so that the hook, which is kept beyond this scope, does not hold the
    // manager alive.
    CSendRelayFileSliceManager* registry = manager.get();
    CSendRelayFileSliceThread::SetLoopEndHook([&, registry](const std::string& transferId) {
        // Acts on the first loop end of t1 only; without the counter, the end of the new sender
        // would push yet another one.
        if (transferId != "t1" || ends++ != 0)
            return;
        const std::wstring url = relay.Url();
        if (registry->InsertRelayFileSlice("t1", url) && database->CreateSendRelayFileSliceTable("t1") &&
            database->InsertSendRelayFileSlice("t1", "f1", L"a.txt", 10, false, false)) {
            // The old sender is still registered here. If the push were handed to it, no loop
            // would be left to read the new row and nothing would be posted.
            registry->Push("t1", url, false);
            pushed = true;
        }
    });
    manager->Push("t1", L"", false);
    ASSERT_TRUE(WaitUntil([&] { return pushed.load(); }));
    ASSERT_TRUE(relay.WaitForPosts(2));
    const std::vector<ReceivedFields> posts = relay.Posts();
    EXPECT_EQ(posts[0], (ReceivedFields{{"_action", "startDownload"}, {"_transferId", "t1"}}));
    EXPECT_EQ(Field(posts[1], "_action"), "addDownloadFiles");
    EXPECT_NE(Field(posts[1], "_fileList").find("\"fileId\":\"f1\""), std::string::npos);
    // The new sender stays registered because its transfer has not been finished; the old one is
    // no longer counted.
    EXPECT_EQ(manager->SenderCount(), 1u);
}

} // namespace
} // namespace tolv::test
