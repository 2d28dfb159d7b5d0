// The page WebSocket server on real sockets: plain and TLS on one port, the
// upgrade rules, frames and message limits, requests parked for the tray and
// the stop with sessions open.
#include "agent/webpage/WebsocketServer.h"
#include "agent/traylink/TolvtrayManager.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/agent/support/RawFrames.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/TlsWebsocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolv::test;

namespace {

const std::string kVersionReply =
    R"({"uuid":"v1","action":"version","result":{"success":true,"value":"2.3.4.544"}})";

class WebsocketServerTest : public PageServerTest {};

TEST_F(WebsocketServerTest, PlainAndTlsPagesShareThePort)
{
    for (bool useTls : {false, true}) {
        SCOPED_TRACE(useTls ? "wss" : "ws");
        TlsWebsocketClient client(useTls);
        ASSERT_TRUE(client.Connect(wsPort, "http://127.0.0.1:8080"));
        EXPECT_EQ(client.ResponseField("Server"), "quandrel");
        ASSERT_TRUE(client.Send(R"({"uuid":"v1","action":"version"})"));
        const WebsocketMessage reply = client.Read();
        ASSERT_TRUE(reply.ok);
        EXPECT_FALSE(reply.binary);
        EXPECT_EQ(reply.data, kVersionReply);
    }
}

TEST_F(WebsocketServerTest, RequestsThatAreNoPageSessionGetNoBytes)
{
    bool closed = false;
    EXPECT_EQ(PlainExchangeRaw(wsPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(
        TlsExchangeRaw(wsPort, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", closed),
        "");
    EXPECT_TRUE(closed);
    // An upgrade carries no body: one that announces a large one is dropped.
    EXPECT_EQ(
        PlainExchangeRaw(wsPort,
                         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                         "Content-Length: 1000000\r\n\r\n",
                         closed),
        "");
    EXPECT_TRUE(closed);
}

TEST_F(WebsocketServerTest, OnlyTls12IsSpoken)
{
    const std::string target = "-connect 127.0.0.1:" + std::to_string(wsPort) + " </dev/null";
    EXPECT_EQ(RunOpenSsl("s_client -tls1_2 " + target), 0);
    EXPECT_NE(RunOpenSsl("s_client -tls1_3 " + target), 0);
}

TEST_F(WebsocketServerTest, ForeignPagesAreRefusedBeforeAnySession)
{
    RawFrames foreign(wsPort);
    const std::string head = foreign.Upgrade("Origin: http://pages.example\r\n");
    EXPECT_EQ(head.compare(0, 22, "HTTP/1.1 403 Forbidden"), 0) << head;
    EXPECT_NE(
        ErrorLog().find("page WebSocket upgrade refused: page origin not allowed: http://pages.example"),
        std::string::npos);
    TlsWebsocketClient client;
    EXPECT_FALSE(client.Connect(wsPort, "https://pages.example"));
    // A page of this machine and a client that names no page are served.
    RawFrames local(wsPort);
    EXPECT_EQ(local.Upgrade("Origin: http://localhost:3000\r\n").compare(0, 12, "HTTP/1.1 101"), 0);
    RawFrames tool(wsPort);
    EXPECT_EQ(tool.Upgrade().compare(0, 12, "HTTP/1.1 101"), 0);
}

TEST_F(WebsocketServerTest, RepliesKeepTheFrameTypeAndGoOutAsOneFrame)
{
    TlsWebsocketClient client(false);
    ASSERT_TRUE(client.Connect(wsPort));
    ASSERT_TRUE(client.Send(R"({"uuid":"v1","action":"version"})", true));
    const WebsocketMessage binary = client.Read();
    ASSERT_TRUE(binary.ok);
    EXPECT_TRUE(binary.binary);
    EXPECT_EQ(binary.data, kVersionReply);

    RawFrames frames(wsPort);
    ASSERT_EQ(frames.Upgrade().compare(0, 12, "HTTP/1.1 101"), 0);
    const std::string uuid(100 * 1024, 'u');
    frames.SendText(R"({"uuid":")" + uuid + R"(","action":"version"})");
    unsigned char first = 0;
    std::string payload;
    ASSERT_TRUE(frames.ReadFrame(first, payload));
    EXPECT_EQ(first, 0x81) << "a final text frame";
    EXPECT_EQ(payload, R"({"uuid":")" + uuid +
                           R"(","action":"version","result":{"success":true,"value":"2.3.4.544"}})");
}

TEST_F(WebsocketServerTest, AnOversizedMessageEndsOnlyItsSession)
{
    TlsWebsocketClient big(false);
    TlsWebsocketClient other(true);
    ASSERT_TRUE(big.Connect(wsPort));
    ASSERT_TRUE(other.Connect(wsPort));
    big.Send(std::string(CWebsocketServer::MAX_MESSAGE_BYTES + 1, ' '));
    EXPECT_FALSE(big.Read().ok);
    ASSERT_TRUE(other.Send(R"({"uuid":"v1","action":"version"})"));
    EXPECT_EQ(other.Read().data, kVersionReply);

    // A message of exactly the limit is still read (and is no JSON object).
    TlsWebsocketClient full(false);
    ASSERT_TRUE(full.Connect(wsPort));
    ASSERT_TRUE(full.Send(std::string(CWebsocketServer::MAX_MESSAGE_BYTES, ' ')));
    // Reading 16 MiB takes the server a while on a slow or loaded machine.
    EXPECT_EQ(full.Read(std::chrono::seconds(90)).data, R"({"result":{"success":false}})");
}

TEST_F(WebsocketServerTest, AParkedRequestIsAnsweredAfterLaterOnes)
{
    TlsWebsocketClient client(true);
    ASSERT_TRUE(client.Connect(PeerWsPort()));
    ASSERT_TRUE(client.Send(R"({"uuid":"d1","action":"openFileDialog"})"));
    ASSERT_TRUE(client.Send(R"({"uuid":"v1","action":"version"})"));
    EXPECT_EQ(client.Read().data, kVersionReply);
    EXPECT_EQ(tray->LastCommand(),
              R"({"action":"openFileDialog","uuid":"d1","path":"","resource":"","allowExtension":"",)"
              R"("isAddOneFile":false,"addEmptyFile":true,"useSignature":false,"isWebsocket":true})");
    tray->AnswerLater("d1", R"({"value":[{"filePath":"/tmp/a"}]})");
    EXPECT_EQ(
        client.Read().data,
        R"({"uuid":"d1","action":"openFileDialog","result":{"success":true,"value":"{\"value\":[{\"filePath\":\"/tmp/a\"}]}"}})");
}

TEST_F(WebsocketServerTest, AnAnswerAfterThePageLeftReachesNoOne)
{
    {
        TlsWebsocketClient client(false);
        ASSERT_TRUE(client.Connect(PeerWsPort()));
        ASSERT_TRUE(client.Send(R"({"uuid":"d2","action":"directoryDialog"})"));
        ASSERT_TRUE(WaitUntil([] { return CTolvtrayManager::Instance()->IsExistCommand(L"d2"); }));
        client.Close();
    }
    // The session's end takes its parked request with it.
    EXPECT_TRUE(WaitUntil([] { return !CTolvtrayManager::Instance()->IsExistCommand(L"d2"); }));
    tray->AnswerLater("d2", "true");
    tray->JoinAnswers();
    TlsWebsocketClient next(false);
    ASSERT_TRUE(next.Connect(wsPort));
    ASSERT_TRUE(next.Send(R"({"uuid":"v1","action":"version"})"));
    EXPECT_EQ(next.Read().data, kVersionReply);
}

TEST_F(WebsocketServerTest, StoppingClosesSessionsWithParkedRequests)
{
    TlsWebsocketClient client(true);
    ASSERT_TRUE(client.Connect(PeerWsPort()));
    ASSERT_TRUE(client.Send(R"({"uuid":"d3","action":"openFileDialog"})"));
    ASSERT_TRUE(WaitUntil([] { return CTolvtrayManager::Instance()->IsExistCommand(L"d3"); }));
    CWebsocketServer::FreeInstance();
    EXPECT_FALSE(client.Read().ok);
    EXPECT_FALSE(CTolvtrayManager::Instance()->IsExistCommand(L"d3"));
    tray->AnswerLater("d3", "true");
}

TEST_F(WebsocketServerTest, SetUpFailuresAreLoggedAndNeverFatal)
{
    // The running server holds the port; this one has no TLS material either.
    WriteWholeFile(agent.file("other.conf"), R"({"websocket_server_port": )" + std::to_string(wsPort) +
                                                 R"(, "ssl_certificate": "missing.pem"})");
    {
        CWebsocketServer other;
        other.Run(agent.file("other.conf"));
        EXPECT_FALSE(other.IsListening());
        EXPECT_FALSE(other.HasTls());
    }
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("missing.pem - certificate and key cannot be loaded, plain connections only"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("page WebSocket server: bind 127.0.0.1:" + std::to_string(wsPort)), std::string::npos)
        << log;
    TlsWebsocketClient client(true);
    EXPECT_TRUE(client.Connect(wsPort)) << "the first server serves on";
}

// Tray answers written from other threads while the sessions read and reply.
TEST_F(WebsocketServerTest, LateAnswersInterleaveWithRepliesOnManySessions)
{
    tray->SetAutoAnswer("openFileDialog", "true");
    constexpr int kPages = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> pages;
    std::atomic<int> complete{0};
    const int port = PeerWsPort();
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&, p] {
            TlsWebsocketClient page(p % 2 == 0);
            if (!page.Connect(port))
                return;
            int answers = 0;
            for (int round = 0; round < kRounds; ++round) {
                const std::string uuid = std::to_string(p) + "-" + std::to_string(round);
                page.Send(R"({"uuid":")" + uuid + R"(","action":"openFileDialog"})");
                page.Send(R"({"uuid":"v","action":"version"})");
                for (int message = 0; message < 2; ++message) {
                    const WebsocketMessage got = page.Read();
                    if (got.ok &&
                        got.data.find(R"("uuid":")" + uuid +
                                      R"(","action":"openFileDialog","result":{"success":true}})") !=
                            std::string::npos)
                        ++answers;
                }
            }
            if (answers == kRounds)
                ++complete;
        });
    }
    for (std::thread& page : pages)
        page.join();
    EXPECT_EQ(complete.load(), kPages);
}

class WebsocketServerTimeoutTest : public PageServerTest {
protected:
    WebsocketServerTimings Timings() const override
    {
        WebsocketServerTimings timings;
        timings.detect = std::chrono::milliseconds(200);
        timings.upgradeRead = std::chrono::milliseconds(200);
        timings.idle = std::chrono::milliseconds(400);
        return timings;
    }
};

TEST_F(WebsocketServerTimeoutTest, SilentClientsAreClosedAndSessionsLiveOnTheirIdleLimit)
{
    bool closed = false;
    EXPECT_EQ(PlainExchangeRaw(wsPort, "", closed), "");
    EXPECT_TRUE(closed) << "a connection that says nothing";
    EXPECT_EQ(PlainExchangeRaw(wsPort, "GET / HTTP/1.1\r\n", closed), "");
    EXPECT_TRUE(closed) << "an upgrade request that never ends";

    // A session outlives the upgrade's limit: it is pinged after half of its
    // idle limit, and ends when the page does not answer.
    RawFrames page(wsPort);
    ASSERT_EQ(page.Upgrade().compare(0, 12, "HTTP/1.1 101"), 0);
    unsigned char first = 0;
    std::string payload;
    ASSERT_TRUE(page.ReadFrame(first, payload));
    EXPECT_EQ(first, 0x89) << "a ping";
    EXPECT_FALSE(page.ReadFrame(first, payload) && first != 0x88) << "nothing but the end";
}

} // namespace
