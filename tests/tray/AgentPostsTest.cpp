// The tray's posts to the agent: port announcement, new-file notices and the
// transfer results, against the test server over HTTP and pinned HTTPS.

#include "tray/app/TrayProcess.h"
#include "tray/transfer/TransferResultDelivery.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestServer.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

std::vector<std::pair<std::string, std::string>> FieldsOf(const RecordedRequest& request)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const RecordedPart& part : request.parts)
        fields.emplace_back(part.name, part.value);
    return fields;
}

class AgentPostsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        // The agent's certificate chain, as the installation leaves it.
        WriteWholeFile(agent.file("tolvagent.crt"),
                       ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().caFile));
        UseAgent(false);
        CTrayProcess::Instance()->SetFullName(L"Alice Smith");
    }
    void TearDown() override { CTrayProcess::FreeInstance(); }

    void UseAgent(bool https)
    {
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = agent.wpath();
        launch.httpPort = server.port();
        launch.httpsPort = https ? server.tlsPort() : 0;
        launch.userName = L"alice";
        CTrayProcess::Instance()->SetLaunchValues(launch);
    }

    TempDir agent;
    TransferTestServer server;
};

struct PostCase {
    const char* name;
    std::function<bool()> send;
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
};

std::vector<PostCase> PostCases()
{
    const std::string uid = std::to_string(::getuid());
    return {
        {"port",
         [] { return CTrayProcess::Instance()->SendTolvaneTrayPort(51234); },
         "/response",
         {{"_action", "port"},
          {"_port", "51234"},
          {"_inputUserName", "alice"},
          {"_userName", "Alice Smith"}}},
        {"newFile",
         [] { return CTrayProcess::Instance()->SendNewFile("schedule-1"); },
         "/response",
         {{"_action", "newfile"}, {"_scheduleId", "schedule-1"}}},
        {"start",
         [] { return CTransferResultDelivery().StartInfoDelivery(1, "t1"); },
         "/trayTransferResult",
         {{"_action", "resultStart"}, {"_transferType", "1"}, {"_transferId", "t1"}}},
        {"completed",
         [] { return CTransferResultDelivery().CompletedInfoDelivery(2, "t2", L"{\"a\":\"\u00e9\"}"); },
         "/trayTransferResult",
         {{"_action", "resultCompleted"},
          {"_transferType", "2"},
          {"_transferId", "t2"},
          {"_param", "{\"a\":\"\xc3\xa9\"}"}}},
        {"cancel",
         [] { return CTransferResultDelivery().CancelInfoDelivery(3, "t3", L"c"); },
         "/trayTransferResult",
         {{"_action", "resultCancel"}, {"_transferType", "3"}, {"_transferId", "t3"}, {"_param", "c"}}},
        {"error",
         [] { return CTransferResultDelivery().ErrorInfoDelivery(4, "t4", L"e"); },
         "/trayTransferResult",
         {{"_action", "resultError"}, {"_transferType", "4"}, {"_transferId", "t4"}, {"_param", "e"}}},
        {"pause",
         [] { return CTransferResultDelivery().PauseInfoDelivery(1, "t5"); },
         "/trayTransferResult",
         {{"_action", "resultPause"}, {"_transferType", "1"}, {"_transferId", "t5"}}},
        {"erase",
         [] { return CTransferResultDelivery().EraseTransferThread(3, "t6", L""); },
         "/trayTransferResult",
         {{"_action", "eraseTransferThread"},
          {"_transferType", "3"},
          {"_transferId", "t6"},
          {"_scheduleId", ""}}},
        {"downloadIds",
         [] {
             std::string ids;
             return CTransferResultDelivery().GetDownloadTransferIds("t7", ids);
         },
         "/trayTransferResult",
         {{"_action", "getDownloadTransferIds"}, {"_transferId", "t7"}}},
    };
}

TEST_F(AgentPostsTest, EachPostCarriesItsFieldsInOrderOverHttpAndPinnedHttps)
{
    for (bool https : {false, true}) {
        UseAgent(https);
        for (const PostCase& c : PostCases()) {
            SCOPED_TRACE(std::string(c.name) + (https ? " https" : " http"));
            const std::size_t before = server.Records().size();
            ASSERT_TRUE(c.send());
            const std::vector<RecordedRequest> records = server.WaitForRecords(before + 1);
            ASSERT_EQ(records.size(), before + 1);
            const RecordedRequest& request = records.back();
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, c.path);
            EXPECT_EQ(request.scheme, https ? "https" : "http");
            EXPECT_EQ(request.localPort, https ? server.tlsPort() : server.port());
            EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
            EXPECT_EQ(request.Header("Accept").substr(0, 10), "image/gif,");
            EXPECT_EQ(FieldsOf(request), c.fields);
        }
    }
}

TEST_F(AgentPostsTest, HttpsToAnAgentWithAnotherKeyIsRefused)
{
    WriteWholeFile(agent.file("tolvagent.crt"),
                   ReadWholeFile(OtherTestCa().certFile) + ReadWholeFile(OtherTestCa().caFile));
    UseAgent(true);
    EXPECT_FALSE(CTransferResultDelivery().StartInfoDelivery(1, "t1"));
    EXPECT_TRUE(server.Records().empty());
}

TEST_F(AgentPostsTest, DownloadIdsKeepTheOutputWhenTheAgentIsDown)
{
    std::string ids = "'kept'";
    ASSERT_TRUE(CTransferResultDelivery().GetDownloadTransferIds("t1", ids));
    EXPECT_NE(ids, "'kept'"); // the agent's body, passed on unparsed

    TrayLaunchValues launch = CTrayProcess::Instance()->GetLaunchValues();
    launch.httpPort = 1; // nothing listens there
    CTrayProcess::Instance()->SetLaunchValues(launch);
    ids = "'kept'";
    EXPECT_FALSE(CTransferResultDelivery().GetDownloadTransferIds("t1", ids));
    EXPECT_EQ(ids, "'kept'");
}

TEST_F(AgentPostsTest, AnAgentThatNeverAnswersGetsFiveAnnouncementsThenFalse)
{
    std::atomic<int> connections{0};
    LoopbackServer silent([&](int) { ++connections; });
    TrayLaunchValues launch = CTrayProcess::Instance()->GetLaunchValues();
    launch.httpPort = silent.port();
    CTrayProcess::Instance()->SetLaunchValues(launch);
    EXPECT_FALSE(CTrayProcess::Instance()->SendTolvaneTrayPort(51000));
    EXPECT_EQ(connections.load(), 5);
    connections = 0;
    EXPECT_FALSE(CTrayProcess::Instance()->SendNewFile("s"));
    EXPECT_EQ(connections.load(), 5);
    connections = 0;
    EXPECT_FALSE(CTransferResultDelivery().PauseInfoDelivery(1, "t"));
    EXPECT_EQ(connections.load(), 1);
}

} // namespace
