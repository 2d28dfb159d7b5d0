// The report senders and their manager against a monitoring server on
// 127.0.0.1, with the outbox in real SQLite files.
#include "agent/reportoutbox/MFTInfoQueue.h"
#include "agent/reportoutbox/MFTManager.h"
#include "agent/reportoutbox/MFTTransferThread.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/reportoutbox/MFTInfo.h"
#include "tests/agent/reportoutbox/OutboxFixtures.h"
#include "tests/agent/reportoutbox/ReportReceiver.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolv::test {
namespace {

// Checks the queue, the sender thread and the manager from outside, by what reaches the receiver
// and what stays in the store. Reports are stored as rows through the manager, a sender posts them
// in row order, and an accepting reply deletes the row, while a refused report keeps its row for
// another post. Posting runs on other threads, so the tests poll row counts, sender entries and
// recorded posts instead of reading them once. The sender timing is a static setting, which the
// fixture shortens before it makes a manager and puts back after releasing it.
std::shared_ptr<CMFTInfo> MftRow(std::int32_t idx)
{
    auto row = std::make_shared<CMFTInfo>();
    row->SetIndex(idx);
    return row;
}

TEST(MFTInfoQueueTest, ItemsRowNumbersAndWakeUps)
{
    CMFTInfoQueue queue;
    EXPECT_EQ(queue.GetIdxToString(), "");
    queue.Push(MftRow(10));
    queue.Push(MftRow(9));
    queue.PushFront(MftRow(3));
    // A wake-up count of zero queues nothing, so the count below stays at three.
    queue.PushEmptyMftInfo(0);
    EXPECT_EQ(queue.Count(), 3u);
    // The numbers come out in numeric order, not in queue order (3, 10, 9) and not sorted as text,
    // where '10' would precede '9'.
    EXPECT_EQ(queue.GetIdxToString(), "'3','9','10'");

    std::shared_ptr<CMFTInfo> first = queue.Pop();
    EXPECT_EQ(first->GetIndex(), 3);
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.GetIdxCount(), 3u); // still in flight while being sent
    queue.PushFront(first);             // a failed post goes back first
    // Putting row 3 back does not list its number twice: it was still listed from its first push.
    EXPECT_EQ(queue.GetIdxCount(), 3u);
    EXPECT_EQ(queue.Pop()->GetIndex(), 3);
    queue.RemoveIdx(3);
    // Removing a number that is not listed changes nothing.
    queue.RemoveIdx(77);
    EXPECT_EQ(queue.GetIdxToString(), "'9','10'");
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    // Clearing drops the waiting items but not their numbers: 9 and 10 are still listed.
    EXPECT_EQ(queue.GetIdxCount(), 2u);

    // A blocked taker wakes for a wake-up item, which carries no row number.
    std::shared_ptr<CMFTInfo> taken = MftRow(1);
    // taken starts out holding a row, so a null afterwards can only come from Pop. The wake-up is
    // a queued item, so the result is the same whether the taker blocks before or after the push.
    std::thread taker([&] { taken = queue.Pop(); });
    queue.PushEmptyMftInfo(1);
    taker.join();
    EXPECT_FALSE(taken);
    EXPECT_EQ(queue.GetIdxCount(), 2u);
}

// Gives each test a manager on a temporary folder and senders that tick and pause for
// milliseconds, so that even a hundred failed posts take little time.
class MFTSenderTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        CMFTTransferThread::Timing fast;
        fast.tick = std::chrono::milliseconds(10);
        fast.failurePauseStep = std::chrono::milliseconds(1);
        fast.failurePauseMax = std::chrono::milliseconds(2);
        CMFTTransferThread::SetTiming(fast);
        manager = std::make_shared<CMFTManager>(folder.path());
    }
    void TearDown() override
    {
        // The retry thread is stopped first because it starts senders: stopped after them, it
        // could start another one in between.
        manager->TerminateRetryMftTransfer();
        manager->TerminateAllMftTransferThread();
        manager.reset();
        CMFTTransferThread::SetTiming(CMFTTransferThread::Timing());
        CapturedLogTest::TearDown();
    }

    std::shared_ptr<CPropertyDataBase> Properties(const std::wstring& url)
    {
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetMFTServerUrl(url);
        return settings;
    }
    // The texts are {"n":0}, {"n":1} and so on in row order. A failed assertion in here leaves
    // only this helper, not the test that called it.
    void Store(const std::string& id, int count, eMFTTRANSFER_ACTION action = MFT_ACTION_TRANSFER_STATUS)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(
                manager->PushMftTransferInfo(MakeReport(id, action, L"{\"n\":" + std::to_wstring(i) + L"}")));
    }
    int Rows(const std::string& id) { return manager->GetMftInfoCount(id, ""); }
    // Waits until the manager has no entry for the sender. Where the erase of that entry may be
    // given up, a test has to ask the sender itself, as the start-up test does.
    bool SenderGone(const std::string& id)
    {
        return WaitUntil([&] { return !manager->ExistMftTransferThread(id); });
    }

    TempDir folder;
    std::shared_ptr<CMFTManager> manager;
};

TEST_F(MFTSenderTest, ReportsArePostedOneByOneInRowOrderAndDeleted)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(receiver.Url()), false));
    ASSERT_TRUE(
        manager->PushMftTransferInfo(MakeReport("t", MFT_ACTION_START_TRANSFER, L"{\"n\":\"start\"}")));
    // One start report and 24 status reports make the 25 posts awaited below. They are stored
    // before the sender runs, which fixes their order.
    Store("t", 24);
    ASSERT_TRUE(manager->RunMftTransferThread("t", false, false));
    ASSERT_TRUE(receiver.WaitForPosts(25));
    // Awaited separately, because the reply reaches the sender before the sender deletes the row.
    ASSERT_TRUE(WaitUntil([&] { return Rows("t") == 0; }));

    std::vector<ReceivedFields> posts = receiver.Posts();
    ASSERT_EQ(posts.size(), 25u);
    EXPECT_EQ(posts[0], (ReceivedFields{{"_action", "StartTransfer"}, {"_jsonData", "{\"n\":\"start\"}"}}));
    // The start report took posts[0], so posts[i] carries n = i - 1: posts[24] holds n = 23.
    for (int i = 1; i < 25; ++i)
        EXPECT_EQ(posts[i], (ReceivedFields{{"_action", "TransferStatus"},
                                            {"_jsonData", "{\"n\":" + std::to_string(i - 1) + "}"}}))
            << i;
    const std::string head = receiver.Heads().front();
    EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(head.find("Accept: image/gif, image/x-xbitmap"), std::string::npos);
    // Not final: the sender and the stored properties stay.
    EXPECT_TRUE(manager->ExistMftTransferThread("t"));
    EXPECT_TRUE(manager->GetPropertyData("t"));
}

TEST_F(MFTSenderTest, OnlyAnAcceptingReplyDeletesTheReport)
{
    // Delivery needs both a 2xx status and a JSON object whose success member is true, the text
    // "TRUE" or 1. An accepting body does not help a 500 or a 302, and a 200 does not help a body
    // that is no object or lacks the member.
    const struct {
        ScriptedReply reply;
        bool delivered;
    } cases[] = {
        {{200, "{\"success\":true}"}, true},
        {{201, "{\"success\":\"TRUE\"}"}, true},
        {{299, "{\"success\":1}"}, true},
        {{500, "{\"success\":true}"}, false},
        {{302, "{\"success\":true}"}, false},
        {{200, "not json"}, false},
        {{200, "[true]"}, false},
        {{200, "{\"success\":false}"}, false},
        {{200, "{\"success\":\"false\"}"}, false},
        {{200, "{\"success\":0}"}, false},
        {{200, "{\"success\":null}"}, false},
        {{200, "{}"}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A transfer of its own for each case (t0, t1, ...) keeps rows and senders of earlier
        // cases out of the counts.
        const std::string id = "t" + std::to_string(n++);
        // The scripted reply first, then acceptance, so that a refused
        // report is seen again before it goes.
        ReportReceiver receiver({c.reply, {200, "{\"success\":true}"}});
        ASSERT_TRUE(manager->InsertPropertyData(id, Properties(receiver.Url()), false));
        Store(id, 1);
        ASSERT_TRUE(manager->RunMftTransferThread(id, false, false));
        ASSERT_TRUE(WaitUntil([&] { return Rows(id) == 0; })) << c.reply.body;
        // The receiver records a post just after answering it: the last one
        // may be recorded a moment after the row went.
        const std::size_t expected = c.delivered ? 1u : 2u;
        receiver.WaitForPosts(expected);
        EXPECT_EQ(receiver.Posts().size(), expected) << c.reply.status << " " << c.reply.body;
        // The sender is ended while its receiver still exists; the receiver goes at the end of the
        // loop body.
        manager->TerminateMftTransferThread(id);
    }
}

TEST_F(MFTSenderTest, AReportThatKeepsFailingEndsTheSenderAfter101Posts)
{
    for (bool retryMode : {false, true}) {
        ReportReceiver receiver({{500, "{}"}});
        const std::string id = retryMode ? "retry" : "normal";
        ASSERT_TRUE(manager->InsertPropertyData(id, Properties(receiver.Url()), false));
        Store(id, 2);
        // A marker already in the queue shows at which end the failed transfer is added.
        manager->PushBackRetryTransferId("queued-before");
        // The retry thread is not running here: the run is started directly.
        ASSERT_TRUE(manager->RunMftTransferThread(id, retryMode, retryMode));
        ASSERT_TRUE(SenderGone(id));
        // The 101 posts are the total for the whole run, not for each of the two rows, and neither
        // row is deleted.
        EXPECT_EQ(receiver.Posts().size(), 101u);
        EXPECT_EQ(Rows(id), 2);
        EXPECT_EQ(
            StoreValue(AppendPathToString(folder.path(), std::string("mftInfo/propertyDataInfo")),
                       "SELECT transferError FROM mft_propertyData_table WHERE transferId = '" + id + "';"),
            "1");
        // First in the retry queue in normal mode, last in retry mode.
        std::deque<std::string> queue = manager->RetryTransferIdQueue();
        // With a single entry, front and back would be the same and the two checks below could not
        // tell the ends apart.
        ASSERT_GE(queue.size(), 2u);
        EXPECT_EQ(retryMode ? queue.back() : queue.front(), id);
        EXPECT_EQ(retryMode ? queue.front() : queue.back(), "queued-before");
        manager->TerminateAllMftTransferThread();
        // The new manager uses the same folder, where the rows of "normal" are still stored; the
        // second pass therefore works on another id.
        manager = std::make_shared<CMFTManager>(folder.path());
    }
}

TEST_F(MFTSenderTest, TheFinalStatusEndsTheSenderOnceNoOtherRowIsLeft)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(receiver.Url()), false));
    // The final status gets the lowest row number, so a sender that ended right after posting it
    // would leave three rows behind.
    Store("t", 1, MFT_ACTION_TRANSFER_STATUS_COMPLETE);
    Store("t", 3); // rows stored after the final status still go out
    ASSERT_TRUE(manager->RunMftTransferThread("t", false, false));
    ASSERT_TRUE(SenderGone("t"));
    EXPECT_EQ(receiver.Posts().size(), 4u);
    EXPECT_EQ(Rows("t"), 0);
    // Ending on a final status also removes the stored properties, unlike the idle end tested
    // further down.
    EXPECT_FALSE(manager->GetPropertyData("t"));
}

TEST_F(MFTSenderTest, AStoppedStatusEndsTheSenderOnlyWhenItMayEnd)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(receiver.Url()), false));
    Store("t", 1, MFT_ACTION_TRANSFER_STATUS_PAUSE);
    ASSERT_TRUE(manager->RunMftTransferThread("t", false, false));
    ASSERT_TRUE(WaitUntil([&] { return Rows("t") == 0; }));
    // The pause report has been accepted, yet the sender stays, because it has not been told that
    // it may end.
    EXPECT_TRUE(manager->ExistMftTransferThread("t"));
    // The row is stored before the sender may end: an idle sender with that permission could be
    // gone before the row exists.
    Store("t", 1, MFT_ACTION_TRANSFER_STATUS_CANCEL);
    manager->CanTerminateMftTransferThread("t", true);
    ASSERT_TRUE(SenderGone("t"));
    receiver.WaitForPosts(2);
    EXPECT_EQ(receiver.Posts().size(), 2u);
    EXPECT_FALSE(manager->GetPropertyData("t"));
}

TEST_F(MFTSenderTest, AnEmptyServerUrlDropsTheReportsUnsent)
{
    // No receiver runs in this test, so the rows can only go by being dropped.
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(L""), false));
    Store("t", 5);
    ASSERT_TRUE(manager->RunMftTransferThread("t", false, false));
    ASSERT_TRUE(WaitUntil([&] { return Rows("t") == 0; }));
}

TEST_F(MFTSenderTest, ReportsWaitForTheirPropertiesAndAnIdleSenderMayEnd)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    Store("t", 2);
    // A run may start before the properties exist. The running sender picks them up once they are
    // inserted, without a second start.
    ASSERT_TRUE(manager->RunMftTransferThread("t", false, false));
    EXPECT_FALSE(manager->RunMftTransferThread("t", false, false)); // already running
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(receiver.Url()), false));
    ASSERT_TRUE(receiver.WaitForPosts(2));
    ASSERT_TRUE(WaitUntil([&] { return Rows("t") == 0; }));
    manager->CanTerminateMftTransferThread("t", true);
    ASSERT_TRUE(SenderGone("t"));
    EXPECT_TRUE(manager->GetPropertyData("t")); // not final: kept
    EXPECT_FALSE(manager->ExistMftTransferThread("missing"));
    // Setting the flag for an unknown transfer must not create an entry for it.
    manager->CanTerminateMftTransferThread("missing", true);
    EXPECT_FALSE(manager->ExistMftTransferThread("missing"));
}

TEST_F(MFTSenderTest, AnEndedSenderRunsAgainWithANewLoader)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    ASSERT_TRUE(manager->InsertPropertyData("t", Properties(receiver.Url()), false));
    // Built directly instead of through RunMftTransferThread, so that the test owns the sender and
    // can run the same object twice.
    std::shared_ptr<CMFTTransferThread> sender = std::make_shared<CMFTTransferThread>("t", manager);
    sender->IsCanTerminate(true);
    ASSERT_TRUE(sender->Run());
    sender->IsCanTerminate(true); // nothing to send: it ends
    sender->join();
    EXPECT_FALSE(sender->IsRunning());
    Store("t", 1);
    ASSERT_TRUE(sender->Run());
    ASSERT_TRUE(receiver.WaitForPosts(1));
    ASSERT_TRUE(WaitUntil([&] { return Rows("t") == 0; }));
    // No final status was sent and this run was not told that it may end, so it is ended
    // explicitly.
    sender->IsTerminate(true);
    sender->join();
    // Once its threads have ended nothing but its owner holds the sender.
    std::weak_ptr<CMFTTransferThread> released = sender;
    sender.reset();
    EXPECT_TRUE(WaitUntil([&] { return released.expired(); }));
}

// At start the retry thread takes every transfer with stored properties: one
// without rows only loses its properties, the others run one at a time.
TEST_F(MFTSenderTest, StartUpResendsWhatEarlierRunsLeftOneTransferAtATime)
{
    ReportReceiver receiver({{200, "{\"success\":true}"}});
    for (const char* id : {"A", "B", "C"})
        ASSERT_TRUE(manager->InsertPropertyData(id, Properties(receiver.Url()), std::string(id) == "C"));
    // The rows of B and C alternate on purpose: sending by row number alone would give B1, C1, B2,
    // C2 instead of the order expected below.
    ASSERT_TRUE(manager->PushMftTransferInfo(MakeReport("B", MFT_ACTION_TRANSFER_STATUS, L"B1")));
    ASSERT_TRUE(manager->PushMftTransferInfo(MakeReport("C", MFT_ACTION_TRANSFER_STATUS, L"C1")));
    ASSERT_TRUE(manager->PushMftTransferInfo(MakeReport("B", MFT_ACTION_TRANSFER_STATUS, L"B2")));
    ASSERT_TRUE(manager->PushMftTransferInfo(MakeReport("C", MFT_ACTION_TRANSFER_STATUS, L"C2")));
    Store("orphan", 1); // no properties: never taken
    {
        // Only idleTicks changes; the fixture's short pauses are kept by starting from the current
        // timing. This has to happen before the retry thread starts any sender.
        CMFTTransferThread::Timing timing = CMFTTransferThread::GetTiming();
        timing.idleTicks = 5; // a retry run ends soon after its rows went
        CMFTTransferThread::SetTiming(timing);
    }
    // The repeated call must not send anything twice, which the exact count of four posts checks.
    manager->RetryAllMftTransfer();
    manager->RetryAllMftTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Rows("B") == 0 && Rows("C") == 0; }));
    ASSERT_TRUE(receiver.WaitForPosts(4));
    std::vector<ReceivedFields> posts = receiver.Posts();
    ASSERT_EQ(posts.size(), 4u);
    // B's two reports, then C's: C waited for B's run to end.
    std::vector<std::string> order;
    // Field 1 is _jsonData, after _action at 0, so its value is the report's text.
    for (const ReceivedFields& post : posts)
        order.push_back(post.at(1).second);
    EXPECT_EQ(order, (std::vector<std::string>{"B1", "B2", "C1", "C2"}));
    EXPECT_FALSE(manager->GetPropertyData("A"));
    // Every run ends. An ended sender's entry may stay: its erase gives up
    // when the map is held at that instant, for example by the retry thread
    // starting C as B's run reports its end.
    const auto ended = [&](const char* id) {
        // The shared pointer keeps the sender alive between the null check and the call, even if
        // its entry is erased meanwhile.
        const std::shared_ptr<CMFTTransferThread> sender = manager->GetMftTransferThread(id);
        return !sender || !sender->IsRunning();
    };
    // The retry thread is asked first: while it runs, a missing sender for C may only mean that C
    // has not started yet.
    ASSERT_TRUE(WaitUntil([&] { return !manager->IsRunningRetryMftTransfer() && ended("B") && ended("C"); }));
    EXPECT_EQ(Rows("orphan"), 1);
}

} // namespace
} // namespace tolv::test
