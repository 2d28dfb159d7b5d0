// The tray command server over real TLS on 127.0.0.1, with the test
// authority's certificate, talked to as the agent does.

#include "tests/tray/TrayServerFixture.h"

#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "engine/config/TrayCertificateFile.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/TlsWebsocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tolv::test;

// The cheapest proof that a connection works: tests about other things send this request and
// compare the whole answer, so a changed version text or JSON spacing shows up in each of them.
const std::string VERSION_REQUEST = R"({"uuid":"a","action":"version"})";
const std::string VERSION_REPLY = R"({"value":"2.3.4.544"})";

// A socket that holds a port of 127.0.0.1 busy while it lives.
class BusyPort {
public:
    BusyPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero here, which lets the kernel pick a free one at bind. getsockname
        // then overwrites the address with the port really taken.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        // getsockname reads the buffer size from this variable and writes the used size back, so a
        // constant would not do.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(TrayServerTest, AnswersTextWithTextAndBinaryWithBinary)
{
    const int port = StartServer();
    // This test configures no port, so the server has to take one from its drawing range, 51000 to
    // 51999.
    ASSERT_GE(port, 51000);
    ASSERT_LE(port, 51999);
    // The announcement can arrive after StartServer has returned, so it is polled for up to five
    // seconds: 500 rounds of 10 milliseconds, ending early once a port is set.
    for (int i = 0; i < 500 && announcedPort.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(announcedPort.load(), port);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    // The second text request follows a binary one to show that the reply type is chosen per
    // message and does not stick to the connection.
    for (bool binary : {false, true, false}) {
        ASSERT_TRUE(client.Send(VERSION_REQUEST, binary));
        WebsocketMessage reply = client.Read();
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.binary, binary);
        EXPECT_EQ(reply.data, VERSION_REPLY);
    }
    // Text that is not JSON is answered with a failure object; the connection is not dropped for
    // it.
    ASSERT_TRUE(client.Send("abc"));
    EXPECT_EQ(client.Read().data, R"x({"result":{"success":false}})x");
}

TEST_F(TrayServerTest, RefusedConnectionsGetNoReplyAndAreClosed)
{
    const int port = StartServer();
    ASSERT_NE(port, 0);
    TlsWebsocketClient withOrigin;
    // The handshake fails because of the origin alone: Connect without one succeeds in the other
    // tests.
    EXPECT_FALSE(withOrigin.Connect(port, "http://example.test"));

    bool closed = false;
    // A plain GET gets no HTTP error page, just a close. The flag is checked as well because an
    // empty answer alone could also mean that the wait ran out.
    EXPECT_EQ(TlsExchangeRaw(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", closed), "");
    EXPECT_TRUE(closed);

    // The same bytes go out twice, first without TLS and then over it, so the transport is what
    // decides between refusal and acceptance.
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Still true from the exchange above; without the reset that old value could satisfy the next
    // check.
    closed = false;
    // Asks for the absence of a 101 line and not for an empty reply, so bytes such as a TLS alert
    // do not fail the test.
    EXPECT_EQ(PlainExchangeRaw(port, upgrade, closed).find("HTTP/1.1 101"), std::string::npos);
    EXPECT_TRUE(closed);

    // The agent's own upgrade gets the server's name.
    closed = false;
    // An accepted upgrade leaves the connection open, so no close ends the read; the 500
    // milliseconds do.
    const std::string accepted = TlsExchangeRaw(port, upgrade, closed, std::chrono::milliseconds(500));
    EXPECT_EQ(accepted.rfind("HTTP/1.1 101", 0), 0u) << accepted;
    EXPECT_NE(accepted.find("Server: quandrel-tray"), std::string::npos);
}

TEST_F(TrayServerTest, LateRepliesReachTheRegisteredConnection)
{
    const int port = StartServer();
    ASSERT_NE(port, 0);
    auto server = CTrayWebsocketServer::Instance();
    // Nothing is registered under u1 yet, so the reply has no connection to go to and the call
    // says so with false.
    EXPECT_FALSE(server->ResponseCommand(L"u1", L"nobody", true));

    TlsWebsocketClient first, second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(second.Connect(port));
    // Registers under the uuid and answers empty at once.
    ASSERT_TRUE(first.Send(R"({"uuid":"u1","action":"openFileDialog"})"));
    EXPECT_EQ(first.Read().data, "");
    ASSERT_TRUE(second.Send(R"({"uuid":"u1","action":"openFileDialog"})", true));
    EXPECT_EQ(second.Read().data, "");

    // The later registration wins; erase false keeps it, the three-text form
    // always removes it.
    EXPECT_TRUE(server->ResponseCommand(L"u1", L"batch", false));
    EXPECT_TRUE(server->ResponseCommand(L"u1", std::wstring(L"t1"), std::wstring(L"{\"type\":101}")));
    EXPECT_FALSE(server->ResponseCommand(L"u1", L"late", true));
    WebsocketMessage batch = second.Read();
    EXPECT_EQ(batch.data, "u1#batch");
    EXPECT_TRUE(batch.binary);
    // The three-text form joins uuid, first and second text with "#": u1, t1 and the JSON become
    // one message. It also used up the registration, which is why the "late" call above returned
    // false although the connection was open.
    EXPECT_EQ(second.Read().data, "u1#t1#{\"type\":101}");

    ASSERT_TRUE(first.Send(R"({"uuid":"u2","action":"dirDialog"})"));
    EXPECT_EQ(first.Read().data, "");
    // RemoveCommand is observed through the next ResponseCommand, which no longer finds u2.
    server->RemoveCommand(L"u2");
    EXPECT_FALSE(server->ResponseCommand(L"u2", L"x", true));
    // The connection still answers.
    ASSERT_TRUE(first.Send(VERSION_REQUEST));
    EXPECT_EQ(first.Read().data, VERSION_REPLY);
}

TEST_F(TrayServerTest, LateAndImmediateRepliesArriveWholeAndInOrder)
{
    auto server = CTrayWebsocketServer::Instance();
    // Like a file search: late replies written inside the handler precede
    // the immediate reply.
    server->SetMessageHandler(
        [](const std::string& message, const std::shared_ptr<CWebsocketSession>& session, bool&) {
            // Registers the session under "s" again for every message. Because the replies below
            // pass erase as false, the registration outlives the handler and serves the writer
            // thread later on.
            CTrayWebsocketServer::Instance()->PushCommand(L"s", session);
            for (int i = 0; i < 3; ++i)
                CTrayWebsocketServer::Instance()->ResponseCommand(L"s", L"batch" + std::to_wstring(i), false);
            return "reply:" + message;
        });
    // Started after the handler is set, so the first message already meets it.
    const int port = StartServer();
    ASSERT_NE(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("m1"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.Read().data, "s#batch" + std::to_string(i));
    EXPECT_EQ(client.Read().data, "reply:m1");

    // Late replies from another thread while requests go back and forth:
    // every message whole, the late ones in their order.
    const std::string big(200000, 'x');
    // The registration made while "m1" was handled is still in place, so the thread can write at
    // once. Each message of 200000 characters needs at least 13 TLS records of 16 KiB, which
    // leaves room for a second writer to cut in if writes were not kept whole.
    std::thread lateWriter([&]() {
        for (int i = 0; i < 50; ++i)
            CTrayWebsocketServer::Instance()->ResponseCommand(
                L"s", std::to_wstring(i) + L":" + Utf8ToWide(big), false);
    });
    int nextLate = 0;
    int replies = 0;
    // All 20 requests go out before any answer is read, so replies and late messages compete for
    // the connection.
    for (int request = 0; request < 20; ++request)
        ASSERT_TRUE(client.Send("r" + std::to_string(request)));
    while (nextLate < 50 || replies < 20) {
        WebsocketMessage message = client.Read();
        ASSERT_TRUE(message.ok);
        // Three kinds of message arrive mixed. The "s#batch" test has to come before the last
        // branch, since the late messages start with "s#" too. Each kind has its own order;
        // nothing is assumed about the order between kinds.
        if (message.data.rfind("reply:r", 0) == 0) {
            EXPECT_EQ(message.data, "reply:r" + std::to_string(replies));
            ++replies;
        } else if (message.data.rfind("s#batch", 0) == 0) {
            // Each of the 20 requests makes the handler write three batches, 60 in all. Their
            // order was checked with "m1", so they are passed over here.
            continue;
        } else {
            EXPECT_EQ(message.data, "s#" + std::to_string(nextLate) + ":" + big);
            ++nextLate;
        }
    }
    lateWriter.join();
}

TEST_F(TrayServerTest, LateRepliesHandedOverBeforeAStopStillGoOut)
{
    // As at "terminate": open pickers answer as cancelled, then the server
    // stops at once.
    const int port = StartServer();
    ASSERT_NE(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(R"({"uuid":"u1","action":"dirDialog"})"));
    // Reading the empty reply first makes sure that u1 is registered before the loop below answers
    // it.
    EXPECT_EQ(client.Read().data, "");
    const std::string big(100000, 'x');
    constexpr int LATE_REPLIES = 20;
    std::vector<std::string> received;
    // About 2 MB is on its way in total, more than socket buffers can be relied on to hold, so the
    // client has to read while the server is stopping. The vector belongs to this thread until the
    // join.
    std::thread reader([&]() {
        for (int i = 0; i < LATE_REPLIES; ++i) {
            WebsocketMessage message = client.Read(std::chrono::seconds(60));
            if (!message.ok)
                return;
            received.push_back(message.data);
        }
    });
    for (int i = 0; i < LATE_REPLIES; ++i)
        EXPECT_TRUE(CTrayWebsocketServer::Instance()->ResponseCommand(
            L"u1", std::to_wstring(i) + L":" + Utf8ToWide(big), false));
    // True from ResponseCommand means handed over, not delivered. The stop therefore comes while
    // messages may still be queued, and it has to let them out first.
    CTrayWebsocketServer::FreeInstance();
    reader.join();
    // Fatal on purpose: the loop below indexes the vector up to this size, and the reader leaves
    // early when a read fails.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(LATE_REPLIES));
    for (int i = 0; i < LATE_REPLIES; ++i)
        EXPECT_EQ(received[i], "u1#" + std::to_string(i) + ":" + big);
}

TEST_F(TrayServerTest, AMessageOverSixteenMebibytesClosesWith1009)
{
    const int port = StartServer();
    ASSERT_NE(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    // One byte over the limit: 16777216 + 1.
    ASSERT_TRUE(client.Send(std::string(16u * 1024u * 1024u + 1u, 'a')));
    WebsocketMessage reply = client.Read();
    EXPECT_FALSE(reply.ok);
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_EQ(reply.closeCode, 1009);
}

TEST_F(TrayServerTest, FileRepliesAreOneBinaryMessage)
{
    const int port = StartServer();
    ASSERT_NE(port, 0);
    // The carriage return and line feeds among the leading bytes must come back unchanged, which a
    // reply treated as text might not manage.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";
    WriteWholeFile(agent.file("picture.png"), png);
    WriteWholeFile(agent.file("empty.txt"), "");
    CEncryption encryption;
    // A request does not carry the path itself: its id is the full path passed through this
    // encryption.
    const std::string pictureId = encryption.StringEncryptBase64(agent.file("picture.png"));
    const std::string emptyId = encryption.StringEncryptBase64(agent.file("empty.txt"));
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));

    struct FileCase {
        std::string request;
        std::string content;
    };
    const std::vector<FileCase> cases = {
        {R"({"action":"sendImage","id":")" + pictureId + "\"}", png},
        {R"({"action":"sendPreview","id":")" + pictureId + "\"}", png},
        {R"({"action":"sendPreview","id":")" + emptyId + "\"}", ""},
        // Asked for this tray's own user.
        {R"({"action":"sendPreview","id":")" + pictureId + R"(","uid":)" + std::to_string(::getuid()) + "}",
         png},
    };
    for (const FileCase& c : cases) {
        ASSERT_TRUE(client.Send(c.request));
        WebsocketMessage reply = client.Read();
        ASSERT_TRUE(reply.ok);
        // The type matters most for the empty file: sendPreview answers it with a binary message
        // of no bytes, while a refusal is a text message of no bytes. Nothing else tells the two
        // apart.
        EXPECT_TRUE(reply.binary);
        EXPECT_EQ(reply.data, c.content);
    }
    // Ids that name no usable file, and files asked for another local user
    // than the tray's own: the empty text reply.
    const std::string otherUser = std::to_string(::getuid() + 1);
    // The empty file is refused for sendImage though sendPreview accepts it above. The last uid is
    // the text "0" and not a number, and is refused even when the tray runs as user 0.
    for (const std::string& request :
         {std::string(R"({"action":"sendImage","id":")") + emptyId + "\"}",
          std::string(R"({"action":"sendPreview","id":"bm90IGFuIGlk"})"),
          std::string(R"({"action":"sendPreview"})"),
          R"({"action":"sendPreview","id":")" + pictureId + R"(","uid":)" + otherUser + "}",
          R"({"action":"sendImage","id":")" + pictureId + R"(","uid":)" + otherUser + "}",
          R"({"action":"sendImage","id":")" + pictureId + R"(","uid":"0"})"}) {
        ASSERT_TRUE(client.Send(request));
        WebsocketMessage reply = client.Read();
        ASSERT_TRUE(reply.ok);
        EXPECT_FALSE(reply.binary);
        EXPECT_EQ(reply.data, "");
    }
}

TEST_F(TrayServerTest, ConfiguredPortIsUsedAndABusyOneLeadsToDrawing)
{
    // Lives to the end of the test, so the configured port is taken when the server tries it and
    // it has to fall back to the drawn range.
    BusyPort busy;
    WriteWholeFile(agent.file("server.conf"), "{\"tolvtray_port\":" + std::to_string(busy.port()) + "}");
    const int port = StartServer();
    EXPECT_GE(port, 51000);
    EXPECT_LE(port, 51999);
    // The first server is released so that a new one reads the rewritten server.conf.
    CTrayWebsocketServer::FreeInstance();

    // A free configured port: find one by holding it, then letting it go.
    int freePort = 0;
    {
        // The inner block closes this socket before the server needs the port.
        BusyPort probe;
        freePort = probe.port();
    }
    // The port is written as quoted digits this time, where the first configuration had a number;
    // both forms count.
    WriteWholeFile(agent.file("server.conf"), "{\"tolvtray_port\":\"" + std::to_string(freePort) + "\"}");
    EXPECT_EQ(StartServer(), freePort);
}

TEST(TrayCertificateFileTest, TheConfigurationNamesTheFileElseTheAgentFolderHoldsIt)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    // Text that is no JSON object, or that names no file, gives the default in the agent folder.
    // An absolute name is kept, a relative one goes below the agent folder ("certs/own.pem"
    // becomes "/agent/certs/own.pem"), and "~" stands for HOME.
    const struct {
        std::string configuration;
        std::string file;
    } cases[] = {
        {"", "/agent/tolvtray.pem"},
        {"not json", "/agent/tolvtray.pem"},
        {R"(["trayCertificate","/x.pem"])", "/agent/tolvtray.pem"},
        {R"({"trayCertificate":""})", "/agent/tolvtray.pem"},
        {R"({"logPath":"/l"})", "/agent/tolvtray.pem"},
        {R"({"trayCertificate":"/etc/tray/own.pem"})", "/etc/tray/own.pem"},
        {R"({"trayCertificate":"certs/own.pem"})", "/agent/certs/own.pem"},
        {R"({"trayCertificate":"~/own.pem"})", home.path() + "/own.pem"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayCertificateFile(c.configuration, "/agent"), c.file) << c.configuration;
}

TEST_F(TrayServerTest, TheServerPresentsTheCertificateTheConfigurationNames)
{
    TempDir configuration;
    TempDir elsewhere;
    // Declared after the folders, so it is undone before they are removed. It has to be set before
    // the server starts.
    ScopedEnv configurationEnv("TOLVANE_CONFIG_DIR", configuration.path());
    // Certificate and private key go into one PEM file, one after the other.
    WriteWholeFile(elsewhere.file("tray.pem"),
                   ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().keyFile));
    WriteWholeFile(configuration.file("tolvagent.conf"),
                   R"({"trayCertificate":")" + elsewhere.file("tray.pem") + R"("})");
    // The file of the default name is not the one named.
    WriteWholeFile(agent.file("tolvtray.pem"), "not a certificate");
    const int port = StartServer();
    // A server that ignored the configuration would load the unusable default file and report port
    // 0.
    ASSERT_GT(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(VERSION_REQUEST));
    EXPECT_EQ(client.Read().data, VERSION_REPLY);
}

// With an RSA certificate, as the installation makes one: the server takes
// no suite whose key exchange is that key, as the agent's own TLS ports.
TEST_F(TrayServerTest, OnlySuitesWithAnEphemeralKeyExchangeAreTaken)
{
    // The key type matters: with an elliptic-curve certificate the two refused suites would fail
    // for lack of an RSA key, and the test would prove nothing.
    ASSERT_TRUE(MakeSelfSignedPem(agent.file("tolvtray.pem")));
    const int port = StartServer();
    ASSERT_GT(port, 0);
    const struct {
        const char* suite;
        bool taken;
    } cases[] = {
        {"AES128-SHA", false},
        {"AES256-GCM-SHA384", false},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
    };
    // TLS 1.2 is forced because -cipher does not govern TLS 1.3 suites, which could otherwise be
    // agreed on and hide a refusal. The empty input ends the client after the handshake, and its
    // exit status tells whether that succeeded.
    for (const auto& c : cases)
        EXPECT_EQ(RunOpenSsl("s_client -connect 127.0.0.1:" + std::to_string(port) + " -tls1_2 -cipher " +
                             c.suite + " </dev/null") == 0,
                  c.taken)
            << c.suite;
}

class TrayServerLogTest : public CapturedLogTest {
protected:
    void TearDown() override
    {
        // The server goes first, since it may still log while stopping and the log capture belongs
        // to the base class.
        CTrayWebsocketServer::FreeInstance();
        CapturedLogTest::TearDown();
    }
};

TEST_F(TrayServerLogTest, WithoutCertificateNothingIsAnnounced)
{
    TempDir agent;
    bool announced = false;
    auto server = CTrayWebsocketServer::Instance();
    server->SetPortAnnouncer([&](const std::wstring&, int) { announced = true; });
    server->Run(agent.wpath());
    // Zero means that the server gave up. Waiting for that result comes before looking at the flag
    // and the log.
    EXPECT_EQ(server->WaitUntilListening(), 0);
    EXPECT_FALSE(announced);
    EXPECT_NE(ErrorLog().find("tray command server"), std::string::npos);

    // A file that is there but holds no certificate has to end like a missing one. The second try
    // needs a new instance, hence the release below.
    WriteWholeFile(agent.file("tolvtray.pem"), "not a certificate");
    CTrayWebsocketServer::FreeInstance();
    server = CTrayWebsocketServer::Instance();
    server->Run(agent.wpath());
    EXPECT_EQ(server->WaitUntilListening(), 0);
}

struct ConfigCase {
    const char* name;
    // Empty means that no file is written at all, which is the "missing" case.
    std::string content;
    // Tells whether the file could be read as JSON, not whether it held a port: "noKey" and
    // "array" are read with port 0.
    bool read;
    // The number as found, without a range check: -1 and 70000 are kept, and only
    // TrayPortCandidates leaves them out.
    int port;
};

class TrayServerConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(TrayServerConfigTest, ReadsTheTrayPortKey)
{
    TempDir folder;
    CTrayWebsocketServer server;
    const ConfigCase& c = GetParam();
    if (!c.content.empty())
        WriteWholeFile(folder.file("server.conf"), c.content);
    EXPECT_EQ(server.ReadConfigFile(folder.file("server.conf")), c.read);
    EXPECT_EQ(server.GetPort(), c.port);
    // The fixed seed makes the drawn order the same on every run.
    std::mt19937 random(7);
    const std::vector<int> candidates = TrayPortCandidates(server.GetPort(), random);
    // A usable configured port is tried before the drawn ones: 5000 gives 1001 candidates with
    // 5000 in front, while 0, -1 and 70000 give just the 1000 drawn ones.
    const bool configured = c.port >= 1 && c.port <= 65535;
    ASSERT_EQ(candidates.size(), configured ? 1001u : 1000u);
    if (configured) {
        EXPECT_EQ(candidates.front(), c.port);
    }
    // The set drops duplicates, so 1000 entries between 51000 and 51999 prove that each port of
    // the range was drawn exactly once.
    const std::set<int> drawn(candidates.begin() + (configured ? 1 : 0), candidates.end());
    EXPECT_EQ(drawn.size(), 1000u);
    EXPECT_EQ(*drawn.begin(), 51000);
    EXPECT_EQ(*drawn.rbegin(), 51999);
}

INSTANTIATE_TEST_SUITE_P(Ports, TrayServerConfigTest,
                         ::testing::Values(ConfigCase{"missing", "", false, 0},
                                           ConfigCase{"number", R"({"tolvtray_port":5000})", true, 5000},
                                           ConfigCase{"digits", R"({"tolvtray_port":"5000"})", true, 5000},
                                           ConfigCase{"zero", R"({"tolvtray_port":0})", true, 0},
                                           ConfigCase{"negative", R"({"tolvtray_port":-1})", true, -1},
                                           ConfigCase{"tooLarge", R"({"tolvtray_port":70000})", true, 70000},
                                           ConfigCase{"word", R"({"tolvtray_port":"abc"})", true, 0},
                                           ConfigCase{"noKey", R"({"port":1})", true, 0},
                                           ConfigCase{"array", "[1]", true, 0},
                                           ConfigCase{"notJson", "tolvtray_port=5000", false, 0}),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             // GoogleTest builds the test name from this, so names must be unique
                             // and hold no spaces or punctuation.
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

using namespace tolv::test;

// What the server sends back to an upgrade made by openssl's client, run as
// the given user when runAs is not empty.
std::string UpgradeThroughOpenssl(int port, const std::string& runAs)
{
    // The doubled backslashes leave \r\n for the shell's printf to turn into line ends. An
    // accepted connection stays open and -ign_eof keeps the client running past the end of its
    // input, so timeout ends it after three seconds. runAs stands between timeout and openssl, so
    // the user change applies to the client.
    const std::string command =
        "printf 'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: Upgrade\\r\\nUpgrade: websocket\\r\\n"
        "Sec-WebSocket-Version: 13\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n\\r\\n' | timeout "
        "3 " +
        runAs + " openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
        " -quiet -ign_eof 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, got);
        ::pclose(pipe);
    }
    return output;
}

TEST_F(TrayServerTest, AClientOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    const int port = StartServer();
    ASSERT_NE(port, 0);
    // The control run: the same command as the tray's own user is accepted, so the openssl client
    // and the request are known to work before the refusal is tested.
    EXPECT_NE(UpgradeThroughOpenssl(port, "").find("HTTP/1.1 101"), std::string::npos);
    // Stricter than a missing 101: the other user must not receive a single byte from the server.
    EXPECT_EQ(UpgradeThroughOpenssl(port, "setpriv --reuid=65534 --regid=65534 --clear-groups"), "");
}

} // namespace
