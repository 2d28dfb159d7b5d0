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
    std::shared_ptr<CWebsocketServer> server = CWebsocketServer::Instance();
    server->SetTimings(Timings());
    server->Run(agent.file("server.conf"));
    ASSERT_TRUE(server->IsListening());
    ASSERT_TRUE(server->HasTls());
}

void PageServerTest::TearDown()
{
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
