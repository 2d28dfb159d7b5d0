// The agent program's local servers against hostile peers, over real
// sockets: pages reached through a name that resolves to the machine (DNS
// rebinding), peers that stall in the middle of a request, many large
// bodies at once, many peers at once, other local users' many connections
// and a process out of descriptors.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/ProcessRights.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/UserSockets.h"
#include "tests/support/WaitUntil.h"

#include "common/crypto/Encryption.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

using namespace tolv::test;

namespace {

const std::string kForbiddenReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::string UrlEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            encoded += static_cast<char>(c);
        else
            encoded += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return encoded;
}

std::string Status(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n") + 2);
}

// A page that a rebinding name brought to the machine sends same-origin
// requests: no Origin, Referer or fetch metadata, only its own name in Host.
TEST(AgentHostRuleTest, RequestsNamingAnotherHostAreRefusedLikeForeignOrigins)
{
    TempDir receive;
    AgentProgram agent({"4", R"("allowed_origins": ["https://intranet.example.com"])",
                        R"("dest_path": ")" + receive.path() + "\""});
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string port = std::to_string(agent.httpPort());
    const std::string file = receive.file("note.txt");
    WriteWholeFile(file, "hello note");
    const std::string preview = "/preview?id=" + UrlEncoded(CEncryption().StringEncryptBase64(file));
    const std::string probe = "/webpage?_action=existPath&_param=" +
                              UrlEncoded(R"({"action":"existPath","path":")" + file + R"("})");

    struct Case {
        std::string headers; // besides the request line; "" sends HTTP/1.0 without Host
        bool served;
    } cases[] = {
        {"Host: evil.example:" + port + "\r\n", false},
        {"Host: EVIL.example\r\n", false},
        {"Host: 127.0.0.1.evil.example:" + port + "\r\n", false},
        {"Host: localhost.evil.example\r\n", false},
        {"Host: 127.0.0.2:" + port + "\r\n", false},
        {"Host: \r\n", false},
        {"Host: evil.example:" + port + "\r\nOrigin: http://127.0.0.1:8080\r\n", false},
        {"Host: 127.0.0.1:" + port + "\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: localhost:" + port + "\r\n", true},
        {"Host: LocalHost\r\n", true},
        {"Host: [::1]:" + port + "\r\n", true},
        {"Host: intranet.example.com:" + port + "\r\n", true},
        {"", true},
    };
    for (const Case& c : cases) {
        for (const std::string& target : {std::string("/code"), preview, probe}) {
            const std::string request = c.headers.empty()
                                            ? "GET " + target + " HTTP/1.0\r\n\r\n"
                                            : "GET " + target + " HTTP/1.1\r\n" + c.headers + "\r\n";
            const std::string answer = RawExchange(agent.httpPort(), request);
            if (!c.served) {
                EXPECT_EQ(answer, kForbiddenReply) << request;
                continue;
            }
            EXPECT_EQ(Status(answer), kOk) << request;
            if (target == preview) {
                EXPECT_EQ(AnswerBody(answer), "hello note") << request;
            } else if (target == probe) {
                EXPECT_EQ(AnswerBody(answer), "true") << request;
            }
        }
    }
    EXPECT_NE(agent.ErrorLog().find("GET /preview refused: page host not allowed: evil.example:" + port),
              std::string::npos)
        << agent.ErrorLog();

    // Other agents upload from the network under any name: not a page route.
    const std::string body =
        "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\ngetServerInfo\r\n--b0--\r\n";
    const std::string upload = "POST /upload HTTP/1.1\r\nHost: evil.example:" + port +
                               "\r\nContent-Type: multipart/form-data; boundary=b0\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(Status(RawExchange(agent.httpPort(), upload, "127.0.0.2")), kOk);

    // The page WebSocket server applies the same rule to its upgrade.
    const std::string upgrade =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const std::string ws = std::to_string(agent.wsPort());
    EXPECT_EQ(Status(RawExchange(agent.wsPort(), upgrade + "Host: evil.example:" + ws + "\r\n\r\n")),
              "HTTP/1.1 403 Forbidden\r\n");
    EXPECT_EQ(Status(RawExchange(agent.wsPort(), upgrade + "Host: 127.0.0.1:" + ws + "\r\n\r\n")),
              "HTTP/1.1 101 Switching Protocols\r\n");
    EXPECT_NE(
        agent.ErrorLog().find("page WebSocket upgrade refused: page host not allowed: evil.example:" + ws),
        std::string::npos)
        << agent.ErrorLog();
}

// Peers that send the start of a request and then nothing: the agent's
// workers are not theirs to keep. The bound on the page request's wait only
// guards against a server that is frozen; it says nothing about speed.
TEST(AgentStalledPeersTest, PageRequestIsAnsweredWhileStalledConnectionsAreOpen)
{
    const std::string stalledUpload =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
        "boundary=b0\r\nContent-Length: 1048576\r\n\r\n--b0\r\n";
    const std::string stalledContinue =
        "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
        "Content-Length: 1048576\r\n\r\n";
    const std::string stalledHead = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    struct Case {
        std::string from;
        std::string bytes;
    } cases[] = {
        {"127.0.0.1", stalledUpload},
        {"127.0.0.2", stalledUpload}, // a network peer for the router
        {"127.0.0.1", stalledContinue},
        {"127.0.0.1", stalledHead},
    };
    // The agent inherits the limit: the room it keeps for 127.0.0.1, an
    // eighth of it, holds the 200 stalled connections and the page's.
    TOLV_NEEDS_DESCRIPTORS(2048);
    for (const Case& c : cases) {
        // An agent of its own for each case: none sees the connections of
        // the case before it.
        AgentProgram agent; // 4 workers
        const std::string failure = agent.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        std::vector<std::unique_ptr<RawConnection>> stalled;
        for (int i = 0; i < 200; ++i) {
            stalled.push_back(std::make_unique<RawConnection>(agent.httpPort(), c.from));
            stalled.back()->Send(c.bytes);
        }
        const std::string answer =
            RawExchange(agent.httpPort(), "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(Status(answer), kOk) << c.from << " " << c.bytes;
        // A network peer's connections beyond its bound were closed at once.
        if (c.from != "127.0.0.1") {
            EXPECT_NE(agent.ErrorLog().find("connections from " + c.from + " refused"), std::string::npos)
                << agent.ErrorLog();
        }
    }
}

// Many large bodies at once: the memory the agent gives to request bodies
// has a bound, and the requests beyond it fail alone. Each body is sent but
// for its last byte, so that all of them are held at the same time.
TEST(AgentHeldBodiesTest, BodiesBeyondTheSharedBoundFailAlone)
{
    AgentProgram agent({"16", "", ""});
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    constexpr std::size_t kBodyBytes = 32u << 20; // the most one request may hold
    constexpr int kRequests = 12;
    const std::string formEnd = "\r\n--b0--\r\n";
    struct Case {
        std::string route;
        std::string contentType;
        std::string bodyStart;
        std::string bodyEnd;
    } cases[] = {
        // Another agent's request with a large field.
        {"/upload", "multipart/form-data; boundary=b0",
         "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\ngetServerInfo\r\n"
         "--b0\r\nContent-Disposition: form-data; name=\"_pad\"\r\n\r\n",
         formEnd},
        {"/webpage", "application/x-www-form-urlencoded", "_action=version&_pad=", ""},
    };
    for (const Case& c : cases) {
        std::string body = c.bodyStart;
        body.resize(kBodyBytes - c.bodyEnd.size(), 'x');
        body += c.bodyEnd;
        // Each connection ends with its request: its close tells that the
        // request has given its memory back, which its answer comes before.
        const std::string head =
            "POST " + c.route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + c.contentType +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        std::vector<std::unique_ptr<RawConnection>> connections;
        std::vector<std::thread> senders;
        for (int i = 0; i < kRequests; ++i) {
            connections.push_back(std::make_unique<RawConnection>(agent.httpPort()));
            RawConnection* connection = connections.back().get();
            senders.emplace_back([&, connection] {
                connection->Send(head);
                connection->Send(std::string_view(body).substr(0, body.size() - 1));
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        // Those refused have their answer now; the others wait for the last byte.
        for (auto& connection : connections)
            connection->Send(std::string_view(body).substr(body.size() - 1));
        int served = 0;
        int refused = 0;
        for (auto& connection : connections) {
            const std::string status = Status(connection->ReadAnswer());
            if (status == kOk)
                ++served;
            else if (status == "HTTP/1.1 413 Payload Too Large\r\n" ||
                     status == "HTTP/1.1 500 Internal Server Error\r\n")
                ++refused;
            else
                ADD_FAILURE() << c.route << ": " << status;
            EXPECT_TRUE(connection->ClosedByPeer()) << c.route;
        }
        EXPECT_GE(served, 1) << c.route;
        EXPECT_GE(refused, 1) << c.route << ": all " << kRequests << " bodies were held at once";
        // A body alone is served, up to the limit of one request.
        RawConnection alone(agent.httpPort());
        alone.Send(head);
        alone.Send(body);
        EXPECT_EQ(Status(alone.ReadAnswer()), kOk) << c.route;
    }
    EXPECT_NE(agent.ErrorLog().find("request bodies held in memory"), std::string::npos) << agent.ErrorLog();
}

// Connections of many peer addresses ("<prefix>1", "<prefix>2", ...) held
// until the load goes, each having sent its bytes; a trickle sends more on
// each of them every 100 ms.
class PeerLoad {
public:
    ~PeerLoad()
    {
        trickling_ = false;
        if (trickle_.joinable())
            trickle_.join();
    }

    void Open(int port, const std::string& prefix, int addresses, int perAddress, const std::string& bytes)
    {
        for (int address = 1; address <= addresses; ++address)
            for (int i = 0; i < perAddress; ++i) {
                connections_.push_back(
                    std::make_unique<RawConnection>(port, prefix + std::to_string(address)));
                connections_.back()->SendWithoutWaiting(bytes);
            }
    }

    // count connections of another local user (a uid, with or without an
    // account) from 127.0.0.1.
    void OpenAs(int port, uid_t user, int count, const std::string& bytes)
    {
        for (UserSocket& socket : TcpSocketsOf(user, count)) {
            connections_.push_back(std::make_unique<RawConnection>(port, std::move(socket)));
            connections_.back()->SendWithoutWaiting(bytes);
        }
    }

    void Trickle(const std::string& bytes)
    {
        trickling_ = true;
        trickle_ = std::thread([this, bytes] {
            while (trickling_) {
                for (auto& connection : connections_)
                    if (!connection->SendWithoutWaiting(bytes))
                        connection->Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }

private:
    std::vector<std::unique_ptr<RawConnection>> connections_;
    std::atomic<bool> trickling_{false};
    std::thread trickle_;
};

// The most descriptors the process held while this lived, read from /proc.
class DescriptorPeak {
public:
    explicit DescriptorPeak(pid_t pid)
        : thread_([this, pid] {
              while (watching_) {
                  most_ = std::max(most_.load(), OpenDescriptors(pid).size());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~DescriptorPeak() { Stop(); }
    std::size_t Stop()
    {
        watching_ = false;
        if (thread_.joinable())
            thread_.join();
        return most_;
    }

private:
    std::atomic<bool> watching_{true};
    std::atomic<std::size_t> most_{0};
    std::thread thread_;
};

// The end of a long log, for a failure's message.
std::string LastLines(const std::string& text, std::size_t count = 20)
{
    std::string::size_type at = text.size();
    for (std::size_t i = 0; i <= count && at != std::string::npos && at > 0; ++i)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// What a process holds open, one descriptor a line.
std::string DescriptorList(pid_t pid)
{
    std::string list;
    for (int fd : OpenDescriptors(pid))
        list += std::to_string(fd) + " -> " + DescriptorTarget(pid, fd) + "\n";
    return list;
}

std::string PageRequestStatus(int port)
{
    RawConnection page(port);
    page.Send("GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return Status(page.ReadAnswer(60000));
}

bool PageSessionAnswers(int wsPort)
{
    PageSocket page(wsPort);
    return page.connected() &&
           page.Ask(R"({"uuid":"v","action":"version"})").find(R"("uuid":"v")") != std::string::npos;
}

std::string WebsocketUpgrade(int wsPort)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wsPort) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// What the test's own user (root) gets of "version" on each of the agent's
// routes: over HTTP and HTTPS "/webpage", and on a page WebSocket, plain and
// TLS; empty when each was answered.
std::string RoutesNotAnswered(const AgentProgram& agent)
{
    std::string missed;
    const std::string version = "/webpage?_action=version";
    const struct {
        const char* route;
        std::vector<std::string> curl;
    } pages[] = {
        {"HTTP", {"http://127.0.0.1:" + std::to_string(agent.httpPort()) + version}},
        {"HTTPS", {"-k", "https://127.0.0.1:" + std::to_string(agent.httpsPort()) + version}},
    };
    for (const auto& page : pages) {
        const std::string output = CurlAs(false, page.curl).output;
        if (output.find(R"({"value":"2.3.4.544"})") == std::string::npos)
            missed += std::string(page.route) + " answered \"" + output + "\"\n";
    }
    for (const bool tls : {false, true}) {
        TlsWebsocketClient session(tls);
        const bool answered =
            session.Connect(agent.wsPort()) && session.Send(R"({"uuid":"v","action":"version"})") &&
            session.Read(std::chrono::seconds(60)).data.find("2.3.4.544") != std::string::npos;
        if (!answered)
            missed += tls ? "the TLS page session did not answer\n" : "the page session did not answer\n";
    }
    return missed;
}

// Other local users' connections from 127.0.0.1, idle or slow, however
// many: they never keep another user (here root) out of the agent's routes.
// Every port of the local server shares one room, the page WebSocket server
// has its own.
TEST(AgentUserShareTest, NoUsersConnectionsKeepAnotherUserOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the sockets of other users";
    TOLV_NEEDS_DESCRIPTORS(4096); // the agent's 4,096 and the test's 600 connections
    constexpr uid_t kOthers[] = {kNobody, 65533, 65532, 65531};
    const std::string upload =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
        "boundary=b0\r\nContent-Length: 104857600\r\n\r\n--b0\r\n";
    const std::string halfHead = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const std::string request = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Row {
        const char* name;
        std::function<void(const AgentProgram&, PeerLoad&)> load;
    } rows[] = {
        {"300 idle connections of one user on the HTTP port",
         [](const AgentProgram& agent, PeerLoad& load) { load.OpenAs(agent.httpPort(), kNobody, 300, ""); }},
        {"300 idle connections of one user on the HTTPS port",
         [](const AgentProgram& agent, PeerLoad& load) { load.OpenAs(agent.httpsPort(), kNobody, 300, ""); }},
        {"300 keep-alive connections of one user, idle after a request",
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.OpenAs(agent.httpPort(), kNobody, 300, request);
         }},
        {"300 half-sent heads of one user",
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.OpenAs(agent.httpPort(), kNobody, 300, halfHead);
         }},
        {"300 uploads of one user trickling 5 KiB/s",
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.OpenAs(agent.httpPort(), kNobody, 300, upload);
             load.Trickle(std::string(512, 'x'));
         }},
        {"four users' 100 idle connections each",
         [&](const AgentProgram& agent, PeerLoad& load) {
             for (const uid_t user : kOthers)
                 load.OpenAs(agent.httpPort(), user, 100, "");
         }},
        {"600 idle page WebSocket sessions of one user",
         [](const AgentProgram& agent, PeerLoad& load) {
             load.OpenAs(agent.wsPort(), kNobody, 600, WebsocketUpgrade(agent.wsPort()));
         }},
        {"600 page WebSocket connections of one user that send nothing",
         [](const AgentProgram& agent, PeerLoad& load) { load.OpenAs(agent.wsPort(), kNobody, 600, ""); }},
        {"four users' 100 idle page WebSocket sessions each",
         [&](const AgentProgram& agent, PeerLoad& load) {
             for (const uid_t user : kOthers)
                 load.OpenAs(agent.wsPort(), user, 100, WebsocketUpgrade(agent.wsPort()));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AgentProgram::Settings settings;
        // Room for 256 connections of 127.0.0.1 on each server.
        settings.descriptorLimit = 4096;
        AgentProgram agent(settings);
        const std::string failure = agent.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        {
            PeerLoad load;
            row.load(agent, load);
            EXPECT_EQ(RoutesNotAnswered(agent), "") << LastLines(agent.ErrorLog());
        }
        EXPECT_EQ(RoutesNotAnswered(agent), "") << LastLines(agent.ErrorLog());
        EXPECT_NE(agent.ErrorLog().find("give way to other users'"), std::string::npos)
            << LastLines(agent.ErrorLog());
    }
}

// Many peers at once, from many addresses: the agent keeps room for the
// pages of 127.0.0.1 in its connections, its workers and its descriptors,
// and answers them at once again when the load has gone. The bound on each
// wait only guards against a server that is frozen.
TEST(AgentPeerLoadTest, PagesAreAnsweredUnderEachLoadAndAgainWhenItGoes)
{
    // The test's 3,000 connections, and an agent that inherits room for
    // more than 128 requests of other addresses at once.
    TOLV_NEEDS_DESCRIPTORS(4096);
    const std::string upload =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
        "boundary=b0\r\nContent-Length: 104857600\r\n\r\n--b0\r\n";
    const std::string halfHead = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    struct Row {
        const char* name;
        unsigned descriptorLimit; // 0: the test's own
        std::function<void(const AgentProgram&, PeerLoad&)> load;
        std::string logged; // what the agent says of the load
    } rows[] = {
        {"600 uploads trickling 5 KiB/s from 10 addresses", 0,
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.Open(agent.httpPort(), "127.0.2.", 10, 60, upload);
             load.Trickle(std::string(512, 'x'));
         },
         "answered 503"},
        {"1,024 stalled uploads from 16 addresses", 0,
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.Open(agent.httpPort(), "127.0.2.", 16, 64, upload);
         },
         "answered 503"},
        {"1,200 half-sent heads from 20 addresses", 1024,
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.Open(agent.httpPort(), "127.0.2.", 20, 60, halfHead);
         },
         "connections refused"},
        {"3,000 page WebSocket sessions from one address", 1024,
         [&](const AgentProgram& agent, PeerLoad& load) {
             load.Open(agent.wsPort(), "127.0.3.", 1, 3000, WebsocketUpgrade(agent.wsPort()));
         },
         "page WebSocket connections from 127.0.3.1 refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AgentProgram::Settings settings;
        settings.descriptorLimit = row.descriptorLimit;
        AgentProgram agent(settings);
        const std::string failure = agent.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        const unsigned limit = SoftDescriptorLimitOf(agent.pid());
        {
            DescriptorPeak peak(agent.pid());
            PeerLoad load;
            row.load(agent, load);
            EXPECT_EQ(PageRequestStatus(agent.httpPort()), kOk);
            EXPECT_TRUE(PageSessionAnswers(agent.wsPort()));
            // Well under the limit, so that the agent's own files still open.
            EXPECT_LT(peak.Stop(), limit / 2) << "of " << limit;
        }
        EXPECT_EQ(PageRequestStatus(agent.httpPort()), kOk);
        EXPECT_TRUE(PageSessionAnswers(agent.wsPort()));
        EXPECT_NE(agent.ErrorLog().find(row.logged), std::string::npos) << LastLines(agent.ErrorLog());
    }
}

// A process out of descriptors, whatever took them: each server's acceptor
// waits for them rather than failing at once round after round, says so
// once, and takes the waiting connections as soon as descriptors are free.
TEST(AgentDescriptorExhaustionTest, AcceptorsSaySoOnceAndAnswerOnceDescriptorsAreFree)
{
    TOLV_NEEDS_DESCRIPTORS(1024); // the usual limit holds its 60 connections
    struct Row {
        const char* server;
        bool websocket;
    } rows[] = {{"local HTTP server", false}, {"page WebSocket server", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.server);
        AgentProgram agent;
        const std::string failure = agent.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        const int port = row.websocket ? agent.wsPort() : agent.httpPort();
        const std::string pause = std::string(row.server) + " cannot accept connections";
        {
            PeerLoad load;
            ASSERT_TRUE(
                agent.SetDescriptorLimit(static_cast<unsigned>(OpenDescriptors(agent.pid()).size()) + 20));
            load.Open(port, "127.0.4.", 1, 60,
                      row.websocket ? std::string("GET / HTTP/1.1\r\n") : "GET /code");
            EXPECT_TRUE(WaitUntil([&] { return agent.ErrorLog().find(pause) != std::string::npos; }))
                << LastLines(agent.ErrorLog()) << DescriptorList(agent.pid());
        }
        if (row.websocket)
            EXPECT_TRUE(PageSessionAnswers(agent.wsPort()));
        else
            EXPECT_EQ(PageRequestStatus(agent.httpPort()), kOk);
        const std::string errors = agent.ErrorLog();
        EXPECT_EQ(errors.find(pause), errors.rfind(pause)) << LastLines(errors);
    }
}

} // namespace
