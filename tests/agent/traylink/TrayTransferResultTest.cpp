// "/trayTransferResult" on the agent's local server, against the process
// dispatcher with stub jobs and a recording relay notice store.
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/traylink/TolvTrayTransferModule.h"

#include "tests/agent/dispatcher/StubJobs.h"
#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

namespace tolv::test {
namespace {

// Starts one stub job of each transfer kind through the dispatcher singleton, posts multipart
// forms as the tray would, and checks the raw HTTP reply together with the events left in a shared
// call record. The fixture puts its stub environment in place before it asks for the dispatcher
// and takes it away after freeing it. Tests that need jobs call StartJobs first and Report
// afterwards. The reply tells only whether a form was taken; the record tells which job it
// reached, so the two are checked side by side.
const std::string kFailureReply = TextReply("HTTP/1.1 500 Internal Server Error", "");

std::string OkReply(const std::string& body)
{
    return TextReply("HTTP/1.1 200 OK", body);
}

class TrayTransferResultTest : public LocalServerTest {
protected:
    // The stub environment goes in before the dispatcher instance is asked for, and the server
    // comes up last, so no request can arrive while the stubs are still missing.
    void SetUp() override
    {
        factory = std::make_shared<StubJobFactory>(record);
        notices = std::make_shared<RecordingRelayNotices>(record);
        DispatcherEnvironment environment = IdleDispatcherEnvironment(factory);
        environment.relayNotices = notices;
        InstallDispatcherEnvironment(environment);
        dispatcher = CActivateTransferManagerThread::Instance();
        LocalServerTest::SetUp();
    }
    // Undoes SetUp from the outside in: the server stops first, so no request can reach the
    // dispatcher while it goes. The fixture then drops its own reference, since a shared pointer
    // held here would keep the instance alive past FreeInstance.
    void TearDown() override
    {
        LocalServerTest::TearDown();
        dispatcher.reset();
        CActivateTransferManagerThread::FreeInstance();
        InstallDispatcherEnvironment(DispatcherEnvironment{});
    }

    // As the tray sends it: from another process of the test's user, whose
    // transfers the agent's own side's are to it.
    std::string Report(const FormFields& fields, const std::string& extraHeaders = "")
    {
        return RawExchange(PeerHttpPort(), MultipartPost("/trayTransferResult", fields, extraHeaders));
    }
    // Returns once the factory knows all four jobs and the runs of "up1" and "pagedown1" are on
    // record. Without the wait a report could come before its job exists. A failed ASSERT_TRUE
    // leaves only this helper, and the calling test goes on.
    void StartJobs()
    {
        dispatcher->PushStartActivateTransfer(std::make_shared<CTransferInfo>("up1"));
        dispatcher->PushStartActivateDownloadTransfer(std::make_shared<CTransferDownloadInfo>("down1"));
        dispatcher->PushStartWebpageUpload(std::make_shared<CWebpageTransferInfo>("page1"));
        dispatcher->PushStartWebpageDownload(std::make_shared<CWebpageDownloadTransferInfo>("pagedown1"));
        ASSERT_TRUE(WaitUntil([&] {
            return factory->Command("up1") && factory->Command("down1") && factory->Page("page1") &&
                   factory->Page("pagedown1") && record.Count("Run up1") + record.Count("Run pagedown1") == 2;
        }));
    }

    // Declared first so that it is destroyed last, after the factory and the notices that were
    // built on it.
    CallRecord record;
    std::shared_ptr<StubJobFactory> factory;
    std::shared_ptr<RecordingRelayNotices> notices;
    std::shared_ptr<CActivateTransferManagerThread> dispatcher;
};

// The kind number selects the job family: 1 is "up1", 2 "down1", 3 "page1" and 4 "pagedown1". A
// right id under another kind is therefore refused, as "up1" with kind 2 shows.
TEST_F(TrayTransferResultTest, ReportsReachTheJobOfTheirKindAndId)
{
    StartJobs();
    // The kind is read strictly but not literally: "+01" counts as 1, while " 1" with its leading
    // space is refused. 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits, so
    // that row proves it is not cut.
    const struct {
        FormFields fields;
        bool taken;
        std::string event; // recorded by the job, when taken
    } cases[] = {
        {{{"_action", "resultStart"}, {"_transferType", "1"}, {"_transferId", "up1"}},
         true,
         "TrayTransferStart up1"},
        {{{"_action", "resultStart"}, {"_transferType", "3"}, {"_transferId", "page1"}},
         true,
         "TrayTransferStart page1"},
        {{{"_action", "resultCompleted"}, {"_transferType", "+01"}, {"_transferId", "up1"}, {"_param", "x"}},
         true,
         "TrayTransferCompleted up1"},
        {{{"_action", "resultCompleted"},
          {"_transferType", "3"},
          {"_transferId", "page1"},
          {"_param", "done"}},
         true,
         "TrayTransferCompleted page1 done"},
        {{{"_action", "resultCancel"}, {"_transferType", "4"}, {"_transferId", "pagedown1"}, {"_param", "c"}},
         true,
         "TrayTransferCancel pagedown1 c"},
        {{{"_action", "resultError"}, {"_transferType", "2"}, {"_transferId", "down1"}},
         true,
         "TrayTransferError down1"},
        {{{"_action", "resultPause"}, {"_transferType", "2"}, {"_transferId", "down1"}},
         true,
         "SetRunning down1 0"},
        // Refused: no such job, a kind not paused this way, a kind that
        // does not read as a 32-bit number, an unknown action.
        {{{"_action", "resultCompleted"}, {"_transferType", "1"}, {"_transferId", "nobody"}}, false, ""},
        {{{"_action", "resultCompleted"}, {"_transferType", "2"}, {"_transferId", "up1"}}, false, ""},
        {{{"_action", "resultPause"}, {"_transferType", "3"}, {"_transferId", "page1"}}, false, ""},
        {{{"_action", "resultPause"}, {"_transferType", "4"}, {"_transferId", "pagedown1"}}, false, ""},
        {{{"_action", "resultStart"}, {"_transferType", " 1"}, {"_transferId", "up1"}}, false, ""},
        {{{"_action", "resultStart"}, {"_transferType", "4294967297"}, {"_transferId", "up1"}}, false, ""},
        {{{"_action", "resultStart"}, {"_transferId", "up1"}}, false, ""},
        {{{"_action", "ResultStart"}, {"_transferType", "1"}, {"_transferId", "up1"}}, false, ""},
        {{{"_action", " resultStart"}, {"_transferType", "1"}, {"_transferId", "up1"}}, false, ""},
        {{{"_transferType", "1"}, {"_transferId", "up1"}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.front().second + " " + (c.fields.size() > 1 ? c.fields[1].second : ""));
        // Taken before the request, so that a refused form is shown to have recorded nothing at
        // all, not merely to lack one expected event.
        const std::size_t before = record.Events().size();
        EXPECT_EQ(Report(c.fields), c.taken ? OkReply("") : kFailureReply);
        if (c.taken)
            EXPECT_TRUE(record.Has(c.event));
        else
            EXPECT_EQ(record.Events().size(), before);
    }
    // Written as -2147483647 - 1 because 2147483648 does not fit an int, so the smallest value has
    // no direct literal. One past the largest value and a sign without digits both read as 0.
    EXPECT_EQ(CTolvTrayTransferModule::ReadTransferType(L"-2147483648"), -2147483647 - 1);
    EXPECT_EQ(CTolvTrayTransferModule::ReadTransferType(L"2147483648"), 0);
    EXPECT_EQ(CTolvTrayTransferModule::ReadTransferType(L"-"), 0);
}

TEST_F(TrayTransferResultTest, EraseRequeuesAStoredRelayNoticeBeforeTheEraseAndAlwaysAnswers)
{
    StartJobs();
    auto notice = std::make_shared<CRelayCompletionNotice>();
    notice->transferId = "up1";
    notice->relayUrl = L"http://127.0.0.1:9/relay";
    notices->Store(notice);
    // The job has to end by itself first, so that the erase below meets a finished job and not a
    // running one.
    factory->Command("up1")->Finish();
    ASSERT_TRUE(WaitUntil([&] { return !factory->Command("up1")->IsRunning(); }));

    EXPECT_EQ(Report({{"_action", "eraseTransferThread"},
                      {"_transferType", "1"},
                      {"_transferId", "up1"},
                      {"_scheduleId", "s"}}),
              OkReply(""));
    // The push is checked without a further wait once the id is gone. A notice queued only after
    // the erase could still be missing at that moment.
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher->HasActivateTransferId("up1"); }));
    EXPECT_TRUE(record.Has("Relay.Push up1 http://127.0.0.1:9/relay"));

    // No job, no kind: still 200, the store still asked.
    EXPECT_EQ(Report({{"_action", "eraseTransferThread"}, {"_transferId", "ghost"}}), OkReply(""));
    EXPECT_TRUE(record.Has("Relay.GetRelayFileList ghost"));
    // Still one push: the erase for "ghost" asked the store but queued nothing, and "down1" was
    // not touched by either erase.
    EXPECT_EQ(record.Count("Relay.Push up1 http://127.0.0.1:9/relay"), 1);
    EXPECT_TRUE(dispatcher->HasActivateDownloadTransferId("down1"));
}

// The id that asks is left out, and the rest come back in sorted order whatever the order of
// insertion. Each is put in single quotes with inner quotes doubled: b2, a1 and it's, asked by a1,
// give 'b2','it''s'.
TEST_F(TrayTransferResultTest, DownloadIdsListTheOthersQuoted)
{
    EXPECT_EQ(Report({{"_action", "getDownloadTransferIds"}, {"_transferId", "a1"}}), OkReply(""));
    for (const char* id : {"b2", "a1", "it's"})
        dispatcher->InsertDownloadTransferId(id);
    EXPECT_EQ(Report({{"_action", "getDownloadTransferIds"}, {"_transferId", "it's"}}), OkReply("'a1','b2'"));
    EXPECT_EQ(Report({{"_action", "getDownloadTransferIds"}, {"_transferId", "a1"}}),
              OkReply("'b2','it''s'"));
}

TEST_F(TrayTransferResultTest, BrowserRequestsAndQueriesAreRefusedWithTheJobUnchanged)
{
    StartJobs();
    const FormFields completed = {
        {"_action", "resultCompleted"}, {"_transferType", "1"}, {"_transferId", "up1"}};
    // Either header marks the request as coming from a browser page. Both 500 and 403 pass as a
    // refusal; what counts is that the job hears nothing, which the last check settles for all the
    // requests together.
    for (const std::string headers : {"Origin: http://127.0.0.1:8080\r\n", "Sec-Fetch-Site: same-site\r\n"}) {
        SCOPED_TRACE(headers);
        const std::string answer = Report(completed, headers);
        EXPECT_TRUE(answer.rfind("HTTP/1.1 500 ", 0) == 0 || answer.rfind("HTTP/1.1 403 ", 0) == 0) << answer;
    }
    // The same fields that are taken from a posted form have no effect when they come in a query
    // string.
    EXPECT_EQ(RawExchange(httpPort,
                          "GET /trayTransferResult?_action=resultCompleted&_transferType=1&_transferId=up1 "
                          "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              kFailureReply);
    EXPECT_FALSE(record.Has("TrayTransferCompleted up1"));
}

} // namespace
} // namespace tolv::test
