// The whole tray link against the tray's own command server and command
// dispatch (tests/trayserverpeer, the tray program without its window
// system): the agent starts it as its tray, learns its port from the tray's
// announcement, and its requests and late answers go over the pinned TLS
// connections.

#include <gtest/gtest.h>

#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayProcess.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/traylink/WebsocketTrayClient.h"
#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/traylink/PageRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

using namespace tolv::test;

namespace {

TrayLaunchSettings g_roundTripSettings;
TrayLaunchSettings RoundTripSettings()
{
    return g_roundTripSettings;
}

class TrayProcessRoundTripTest : public LocalServerTest {
protected:
    void SetUp() override
    {
        LocalServerTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string program =
            std::string(std::getenv("TOLV_BINARY_DIR")) + "/tests/trayserverpeer/tolvtray.bin";
        boost::filesystem::create_symlink(program, agent.file("tolvtray.bin"));
        WriteWholeFile(agent.file("tolvtray.pem"),
                       ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().keyFile));
        g_roundTripSettings = TrayLaunchSettings();
        g_roundTripSettings.agentFolder = agent.path();
        g_roundTripSettings.databaseFolder = agent.path();
        g_roundTripSettings.httpPort = std::to_string(httpPort);
        g_roundTripSettings.trayCertificate = agent.file("tolvtray.pem");

        TrayClientSettings settings;
        settings.trayPort = [](const std::wstring& user) {
            return CTolvtrayManager::Instance()->GetTolvtrayPort(user, false);
        };
        settings.certificatePath = [this] { return agent.file("tolvtray.pem"); };
        settings.verifyKey = [] { return std::string("VK-round"); };
        settings.stopped = [] { return CTolvtrayManager::WaitsEnded(); };
        client = std::make_shared<CWebsocketTrayClient>(settings);
        auto channel = std::make_shared<CTrayProcessChannel>(RoundTripSettings);
        channel->SetClient(client);
        CTolvtrayManager::Instance()->SetTrayChannel(channel);
    }
    void TearDown() override
    {
        if (client) {
            client->Finalize(true);
            WaitUntil([&] { return client->RunningIoThreads() == 0; });
        }
        if (trayPid > 0) {
            ::kill(trayPid, SIGKILL);
            int status = 0;
            ::waitpid(trayPid, &status, 0);
        }
        LocalServerTest::TearDown();
    }

    // The started tray's pid, once it has written it.
    pid_t TrayPid()
    {
        WaitUntil([&] {
            boost::system::error_code error;
            return boost::filesystem::exists(agent.file("tray-server-peer.pid"), error);
        });
        return static_cast<pid_t>(std::atoi(ReadWholeFile(agent.file("tray-server-peer.pid")).c_str()));
    }

    std::shared_ptr<CWebsocketTrayClient> client;
    pid_t trayPid = -1;
};

TEST_F(TrayProcessRoundTripTest, TheStartedTrayAnnouncesItselfAndAnswersOverThePinnedLink)
{
    std::shared_ptr<CTolvtrayManager> manager = CTolvtrayManager::Instance();
    // Started with the launch entries; its announcement may come after the
    // launch wait on a loaded machine.
    manager->RunTray(L"");
    trayPid = TrayPid();
    ASSERT_GT(trayPid, 0);
    ASSERT_TRUE(WaitUntil([&] { return manager->GetTolvtrayPort(L"", true) != 0; }));
    const int port = manager->GetTolvtrayPort(L"", true);
    EXPECT_GE(port, 51000);
    EXPECT_LE(port, 51999);

    // One-shot exchanges the tray answers at once.
    std::wstring error = L"none";
    EXPECT_EQ(manager->SendGetVersion(L"", error), std::wstring(TOLVANE_VERSION));
    EXPECT_EQ(error, L"none");
    boost::system::error_code tempError;
    const std::string temp = boost::filesystem::temp_directory_path(tempError).string();
    EXPECT_EQ(manager->SendGetTempDirectoryPath(L""), Utf8ToWide(temp));
    std::string reply;
    EXPECT_TRUE(
        manager->ExchangeTrayCommand(L"", "{\"action\":\"existDropZone\",\"uuid\":\"z\"}", false, reply));
    EXPECT_EQ(reply, "false");

    // A late answer over the long-lived link reaches the waiting page once.
    auto page = std::make_shared<PageRecorder>();
    TrayPageWaiter waiter;
    waiter.session = page;
    waiter.action = "getDownloadPath";
    ASSERT_TRUE(manager->SendPageCommand(L"", waiter, L"rt-1",
                                         "{\"action\":\"getDownloadPath\",\"uuid\":\"rt-1\"}", true));
    ASSERT_TRUE(WaitUntil([&] { return !page->Written().empty(); }));
    const std::vector<std::string> written = page->Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("{\"uuid\":\"rt-1\",\"action\":\"getDownloadPath\",\"result\":{", 0), 0u)
        << written[0];
    // Answered: the connection forgot the request.
    std::shared_ptr<CWebsocketTrayClientSession> link = client->GetWebsocketTrayClientSession(L"");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetAction("rt-1"), "");
    link.reset();

    // At stop the tray is told to end, and it does.
    manager.reset();
    CTolvtrayManager::EndWaits();
    CTolvtrayManager::FreeInstance();
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(trayPid, &status, WNOHANG) == trayPid; }));
    trayPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
