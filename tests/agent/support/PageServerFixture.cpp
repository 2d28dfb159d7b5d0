#include "tests/agent/support/PageServerFixture.h"

#include "agent/traylink/TolvtrayManager.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/WebsocketServer.h"
#include "engine/http/UrlText.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace tolv::test {

void PageServerTest::SetUp()
{
    wsPort = ClosedLoopbackPort();
    LocalServerTest::SetUp();
    if (HasFatalFailure())
        return;
    tray = std::make_shared<FakePageTray>();
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    dispatcher = std::make_shared<FakePageDispatcher>();
    InstallPageTransferDispatcher(dispatcher);
    // The page port found free can be taken by a test running beside this
    // one before the server binds it: choose a new one then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::shared_ptr<CWebsocketServer> server = CWebsocketServer::Instance();
        server->SetTimings(Timings());
        server->Run(agent.file("server.conf"));
        if (server->IsListening())
            break;
        CWebsocketServer::FreeInstance();
        do {
            wsPort = ClosedLoopbackPort();
        } while (wsPort == httpPort || wsPort == httpsPort);
        WriteServerConf();
    }
    ASSERT_TRUE(CWebsocketServer::Instance()->IsListening());
    ASSERT_TRUE(CWebsocketServer::Instance()->HasTls());
}

int PageServerTest::PeerWsPort()
{
    if (!wsPeer)
        wsPeer = std::make_unique<ForwardingPeer>(wsPort);
    return wsPeer->port();
}

void PageServerTest::TearDown()
{
    wsPeer.reset();
    CWebsocketServer::FreeInstance();
    InstallPageTransferDispatcher(nullptr);
    if (tray)
        tray->JoinAnswers();
    LocalServerTest::TearDown();
}

std::string PageServerTest::ExtraServerConf() const
{
    return "\"websocket_server_port\": " + std::to_string(wsPort);
}

WebsocketServerTimings PageServerTest::Timings() const
{
    return WebsocketServerTimings();
}

std::string PageServerTest::WebpagePost(const std::string& action, const std::string& param) const
{
    const std::string body = "_action=" + FormEncode(action) + "&_param=" + FormEncode(param);
    return "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FormEncode(const std::string& value)
{
    return UrlEscape(value, false);
}

} // namespace tolv::test
