// The tray link's connections against the stand-in tray program (real TLS
// on 127.0.0.1, the certificate pinned): the one-shot exchange, the
// long-lived connection per user with its late answers, its end and its
// reconnection rules.

#include <gtest/gtest.h>

#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayLinkTransport.h"
#include "agent/traylink/TrayProcess.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/traylink/WebsocketTrayClient.h"
#include "common/util/TextConversion.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/agent/traylink/PageRecorder.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

using namespace tolv::test;

namespace {

std::string FakeTrayProgram()
{
    return std::string(std::getenv("TOLV_BINARY_DIR")) + "/tests/traypeer/tolvtray.bin";
}

std::string PemOf(const TestCertificateAuthority& ca)
{
    return ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile);
}

// One stand-in tray of its own agent folder, serving TLS with the test
// authority's certificate; ended by its pid.
class FakeTrayPeer {
public:
    explicit FakeTrayPeer(const std::string& fixedPort = std::string())
    {
        WriteWholeFile(folder.file("tray.pem"), PemOf(TestCa()));
        boost::filesystem::create_directory(folder.file("script"));
        // The stand-in's environment and arguments are made before the fork
        // (other threads may hold locks) and the test's own is not touched.
        std::vector<std::string> environment = {
            "TOLV_FAKE_TRAY_RECORD=" + folder.file("record"), "TOLV_FAKE_TRAY_PEM=" + folder.file("tray.pem"),
            "TOLV_FAKE_TRAY_SCRIPT=" + folder.file("script"), "TOLV_FAKE_TRAY_PORT=" + fixedPort};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).compare(0, 15, "TOLV_FAKE_TRAY_") != 0)
                environment.push_back(*entry);
        }
        std::vector<std::string> arguments = {"tolvtray.bin", folder.path(), "", "0", "", "",
                                              "true",         "false",       "U"};
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        for (std::string& variable : environment)
            envp.push_back(&variable[0]);
        envp.push_back(nullptr);
        // Started as the agent starts its tray: the agent folder's program.
        const std::string program = folder.file("tolvtray.bin");
        boost::filesystem::create_symlink(FakeTrayProgram(), program);
        pid = ::fork();
        if (pid == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~FakeTrayPeer()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    int WaitForPort()
    {
        int port = 0;
        WaitUntil([&] { return (port = ReadTrayPortFile(folder.path(), L"")) != 0; });
        return port;
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        std::ifstream in(folder.file("record.messages"));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    // How many recorded lines contain the text.
    int Count(const std::string& text)
    {
        int count = 0;
        for (const std::string& line : Lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    // The late answers to send for a uuid, one line each.
    void Script(const std::string& name, const std::string& content)
    {
        WriteWholeFile(folder.file("script/" + name + ".part"), content);
        boost::filesystem::rename(folder.file("script/" + name + ".part"), folder.file("script/" + name));
    }

    TempDir folder;
    pid_t pid = -1;
};

// What the client reports, gathered under a lock.
struct Observed {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::string>> messages;
    std::vector<std::uint64_t> endedLinks;
    int trayGone = 0;

    size_t MessageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    bool Ended(std::uint64_t link)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(endedLinks.begin(), endedLinks.end(), link) != endedLinks.end();
    }
    int Gone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return trayGone;
    }
};

class TrayProcessClientTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        WriteWholeFile(pins.file("tray.pem"), PemOf(TestCa()));
        WriteWholeFile(pins.file("other.pem"), PemOf(OtherTestCa()));
        pinPath = pins.file("tray.pem");
    }
    void TearDown() override
    {
        if (client) {
            client->Finalize(true);
            WaitUntil([&] { return client->RunningIoThreads() == 0; });
        }
        CapturedLogTest::TearDown();
    }

    std::shared_ptr<CWebsocketTrayClient> MakeClient()
    {
        TrayClientSettings settings;
        settings.trayPort = [this](const std::wstring&) { return trayPort.load(); };
        settings.certificatePath = [this] { return pinPath; };
        settings.verifyKey = [] { return std::string("VK-1"); };
        settings.onMessage = [this](const std::wstring&, std::uint64_t link, const std::string& message) {
            std::lock_guard<std::mutex> lock(observed.mutex);
            observed.messages.emplace_back(link, message);
        };
        settings.onLinkEnded = [this](const std::wstring&, std::uint64_t link) {
            std::lock_guard<std::mutex> lock(observed.mutex);
            observed.endedLinks.push_back(link);
        };
        settings.onTrayGone = [this] {
            std::lock_guard<std::mutex> lock(observed.mutex);
            ++observed.trayGone;
        };
        client = std::make_shared<CWebsocketTrayClient>(settings);
        return client;
    }

    TempDir pins;
    std::string pinPath;
    std::atomic<int> trayPort{0};
    Observed observed;
    std::shared_ptr<CWebsocketTrayClient> client;
};

TEST_F(TrayProcessClientTest, OneShotExchangeWithThePinnedCertificate)
{
    FakeTrayPeer tray;
    const int port = tray.WaitForPort();
    ASSERT_NE(port, 0);
    WriteWholeFile(tray.folder.file("script/reply.sendImage"), std::string("\x89PNG\0\x01", 6));

    struct Case {
        const char* name;
        std::string message;
        bool bytes;
        std::string expectedReply;
        std::string userAgentSuffix;
    };
    const std::vector<Case> cases = {
        {"text reply", "{\"action\":\"version\"}", false, "true", " quandrel"},
        {"picture bytes", "{\"action\":\"sendImage\",\"id\":\"x\"}", true, std::string("\x89PNG\0\x01", 6),
         " websocket-client-coro"},
    };
    for (const Case& c : cases) {
        TrayExchangeOptions options;
        options.unlimitedReply = c.bytes;
        options.userAgentSuffix = c.userAgentSuffix.c_str();
        std::string reply;
        EXPECT_TRUE(TrayExchange(port, pinPath, c.message, reply, options)) << c.name;
        EXPECT_EQ(reply, c.expectedReply) << c.name;
        EXPECT_EQ(tray.Count(c.message), 1) << c.name;
        EXPECT_EQ(tray.Count(c.userAgentSuffix), 1) << c.name;
    }
    EXPECT_EQ(tray.Count("UA Boost.Beast/"), 2);

    // A tray presenting another certificate, a missing pin, nothing listening.
    std::string reply;
    EXPECT_FALSE(TrayExchange(port, pins.file("other.pem"), "{\"action\":\"version\"}", reply));
    EXPECT_FALSE(TrayExchange(port, pins.file("missing.pem"), "{\"action\":\"version\"}", reply));
    EXPECT_EQ(tray.Count("{\"action\":\"version\"}"), 1);
}

TEST_F(TrayProcessClientTest, LongLivedConnectionCarriesLateAnswersAndHandsOverTheVerifyKey)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    MakeClient();

    tray.Script("u-1", "u-1#{\"files\":[\"a#b\"]}\nu-1#second\n");
    std::uint64_t link = 0;
    ASSERT_TRUE(client->Write(L"", "{\"action\":\"openFileDialog\",\"uuid\":\"u-1\"}", &link));
    EXPECT_NE(link, 0u);
    ASSERT_TRUE(WaitUntil([&] { return observed.MessageCount() == 3; }));
    {
        std::lock_guard<std::mutex> lock(observed.mutex);
        // The immediate reply, then the late answers in order.
        EXPECT_EQ(observed.messages[0].second, "true");
        EXPECT_EQ(observed.messages[1].second, "u-1#{\"files\":[\"a#b\"]}");
        EXPECT_EQ(observed.messages[2].second, "u-1#second");
        for (const auto& message : observed.messages)
            EXPECT_EQ(message.first, link);
    }
    ASSERT_TRUE(WaitUntil([&] { return tray.Count("\"getVerifyKey\",\"verifyKey\":\"VK-1\"") == 1; }));
    EXPECT_EQ(tray.Count("{\"action\":\"getVerifyKey\",\"verifyKey\":\"VK-1\"}"), 1);
    EXPECT_EQ(tray.Count("UA quandrel"), 1);

    // Same port, open connection: no new connection, no new hand-over.
    std::uint64_t again = 0;
    ASSERT_TRUE(client->Write(L"", "{\"action\":\"hideDropZone\",\"uuid\":\"u-2\"}", &again));
    EXPECT_EQ(again, link);
    ASSERT_TRUE(WaitUntil([&] { return tray.Count("hideDropZone") == 1; }));
    EXPECT_EQ(tray.Count("UA quandrel"), 1);
    EXPECT_EQ(tray.Count("getVerifyKey"), 1);
    EXPECT_FALSE(observed.Ended(link));
}

TEST_F(TrayProcessClientTest, PortChangeOpensOneNewConnectionAndEndsTheOld)
{
    FakeTrayPeer first;
    FakeTrayPeer second;
    trayPort = first.WaitForPort();
    const int secondPort = second.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    ASSERT_NE(secondPort, 0);
    MakeClient();

    std::uint64_t firstLink = 0;
    ASSERT_TRUE(client->Write(L"", "{\"action\":\"executeFile\"}", &firstLink));
    trayPort = secondPort;
    client->Run(L"");
    std::uint64_t secondLink = 0;
    ASSERT_TRUE(client->Write(L"", "{\"action\":\"executeFile\"}", &secondLink));
    EXPECT_NE(secondLink, firstLink);
    EXPECT_EQ(client->GetPort(L""), secondPort);
    ASSERT_TRUE(WaitUntil([&] { return observed.Ended(firstLink); }));
    ASSERT_TRUE(WaitUntil([&] { return second.Count("executeFile") == 1; }));
    EXPECT_EQ(second.Count("UA quandrel"), 1);
    ASSERT_TRUE(WaitUntil([&] { return second.Count("getVerifyKey") == 1; }));
    EXPECT_EQ(first.Count("UA quandrel"), 1);
    EXPECT_EQ(first.Count("getVerifyKey"), 1);
    EXPECT_FALSE(observed.Ended(secondLink));
    // The close handshake of the old connection completed: the tray's
    // commands are dropped, whoever started it.
    EXPECT_EQ(observed.Gone(), 1);
}

TEST_F(TrayProcessClientTest, PortsOutsideTheBoundGiveNoConnection)
{
    MakeClient();
    struct Case {
        const char* name;
        int port;
    };
    const std::vector<Case> cases = {{"no port", 0}, {"above the bound", 65535}, {"negative", -1}};
    for (const Case& c : cases) {
        trayPort = c.port;
        EXPECT_FALSE(client->Write(L"", "{\"action\":\"executeFile\"}")) << c.name;
        EXPECT_FALSE(client->IsOpen(L"")) << c.name;
        std::string reply;
        EXPECT_FALSE(client->WriteSync(L"", std::string("{\"action\":\"version\"}"), reply)) << c.name;
        EXPECT_TRUE(reply.empty()) << c.name;
    }
    // The highest port accepted.
    FakeTrayPeer tray("65534");
    ASSERT_EQ(tray.WaitForPort(), 65534);
    trayPort = 65534;
    EXPECT_TRUE(client->Write(L"", "{\"action\":\"executeFile\"}"));
    ASSERT_TRUE(WaitUntil([&] { return tray.Count("executeFile") == 1; }));
}

TEST_F(TrayProcessClientTest, TraysEndOfTheConnectionIsReported)
{
    struct Case {
        const char* name;
        const char* cue;
    };
    // After a reset the kernel may drop what was not read yet: only the
    // close handshake surely delivers the last answer.
    const std::vector<Case> cases = {{"close handshake", "!close"}, {"reset", "!reset"}};
    for (const Case& c : cases) {
        FakeTrayPeer tray;
        trayPort = tray.WaitForPort();
        ASSERT_NE(trayPort.load(), 0) << c.name;
        {
            std::lock_guard<std::mutex> lock(observed.mutex);
            observed.messages.clear();
            observed.endedLinks.clear();
            observed.trayGone = 0;
        }
        MakeClient();
        const int goneBefore = observed.Gone();
        tray.Script("u-end", std::string("u-end#last\n") + c.cue + "\n");
        std::uint64_t link = 0;
        ASSERT_TRUE(client->Write(L"", "{\"action\":\"dirDialog\",\"uuid\":\"u-end\"}", &link)) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return observed.Ended(link); })) << c.name;
        EXPECT_EQ(observed.Gone(), goneBefore + 1) << c.name;
        EXPECT_FALSE(client->IsOpen(L"")) << c.name;
        if (std::string(c.cue) == "!close") {
            std::lock_guard<std::mutex> lock(observed.mutex);
            ASSERT_FALSE(observed.messages.empty());
            EXPECT_EQ(observed.messages.back().second, "u-end#last") << c.name;
        }
        client->Finalize(true);
        ASSERT_TRUE(WaitUntil([&] { return client->RunningIoThreads() == 0; })) << c.name;
    }
}

TEST_F(TrayProcessClientTest, AfterFinalizeOnlyTheOneShotExchangeWorks)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    MakeClient();
    std::uint64_t link = 0;
    ASSERT_TRUE(client->Write(L"", "{\"action\":\"executeFile\"}", &link));

    client->Finalize(true);
    ASSERT_TRUE(WaitUntil([&] { return observed.Ended(link); }));
    EXPECT_FALSE(client->Write(L"", "{\"action\":\"executeFile\"}"));
    std::wstring reply;
    EXPECT_TRUE(client->WriteSync(L"", std::wstring(L"{\"action\":\"version\"}"), reply));
    EXPECT_EQ(reply, L"true");
    EXPECT_EQ(tray.Count("UA quandrel"), 1);
}

TEST_F(TrayProcessClientTest, FinalizeEndsAndJoinsTheLinkThreadWhateverItsTrayDoes)
{
    struct Case {
        const char* name;
        // Stopped before the link is opened: it is left in its TLS handshake.
        bool stoppedBeforeOpen;
        // Stopped once the link is open: the close handshake is never answered.
        bool stoppedOnceOpen;
    };
    const std::vector<Case> cases = {{"tray answers the close", false, false},
                                     {"tray never answers the close", false, true},
                                     {"tray never answers the TLS handshake", true, false}};
    for (const Case& c : cases) {
        FakeTrayPeer tray;
        trayPort = tray.WaitForPort();
        ASSERT_NE(trayPort.load(), 0) << c.name;
        MakeClient();
        if (c.stoppedBeforeOpen)
            ::kill(tray.pid, SIGSTOP);
        std::uint64_t link = 0;
        EXPECT_EQ(client->Write(L"", "{\"action\":\"executeFile\"}", &link), !c.stoppedBeforeOpen) << c.name;
        if (c.stoppedOnceOpen) {
            ASSERT_TRUE(WaitUntil([&] { return tray.Count("executeFile") == 1; })) << c.name;
            ::kill(tray.pid, SIGSTOP);
        }
        client->Finalize(true);
        // Joined before the finalize returns: no thread of the client is
        // left to use the TLS library once the agent goes on to its exit.
        EXPECT_EQ(client->RunningIoThreads(), 0) << c.name;
        EXPECT_FALSE(client->IsOpen(L"")) << c.name;
    }
}

TEST_F(TrayProcessClientTest, AnotherCertificateFailsTheHandshakeWithOneLogLine)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    pinPath = pins.file("other.pem");
    MakeClient();
    EXPECT_FALSE(client->Write(L"", "{\"action\":\"executeFile\"}"));
    ASSERT_TRUE(WaitUntil([&] { return ErrorLog().find("OnSslHandshake ") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return client->RunningIoThreads() == 0; }));
    const std::string log = ErrorLog();
    EXPECT_EQ(log.find("OnSslHandshake "), log.rfind("OnSslHandshake ")) << log;
    EXPECT_EQ(tray.Count("executeFile"), 0);
}

TrayLaunchSettings g_linkSettings;
TrayLaunchSettings LinkSettings()
{
    return g_linkSettings;
}

TEST_F(TrayProcessClientTest, FreeInstanceTerminatesEveryTrayWithAKnownPort)
{
    FakeTrayPeer tray;
    const int port = tray.WaitForPort();
    ASSERT_NE(port, 0);
    g_linkSettings = TrayLaunchSettings();
    g_linkSettings.agentFolder = tray.folder.path();
    g_linkSettings.trayCertificate = pinPath;
    std::shared_ptr<CTolvtrayManager> manager = CTolvtrayManager::Instance();
    // The client learns its ports from the manager, as the agent's does.
    TrayClientSettings settings;
    settings.trayPort = [](const std::wstring& user) {
        return CTolvtrayManager::Instance()->GetTolvtrayPort(user, false);
    };
    settings.certificatePath = [this] { return pinPath; };
    settings.stopped = [] { return CTolvtrayManager::WaitsEnded(); };
    client = std::make_shared<CWebsocketTrayClient>(settings);
    auto channel = std::make_shared<CTrayProcessChannel>(LinkSettings);
    channel->SetClient(client);
    manager->SetTrayChannel(channel);
    manager->SetTolvtrayPort(L"", std::to_wstring(port));
    manager->SetTolvtrayPort(L"bob", L"0");
    // Ends the waits of requests first, as the agent's stop does.
    CTolvtrayManager::EndWaits();
    manager.reset();

    CTolvtrayManager::FreeInstance();
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(tray.pid, &status, WNOHANG) == tray.pid; }));
    tray.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tray.Count("{\"action\":\"terminate\"}"), 1);
    EXPECT_EQ(tray.Count("terminated"), 1);
}

TEST_F(TrayProcessClientTest, TerminateGoesToTheClientsPortNotTheGivenOne)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    MakeClient();
    g_linkSettings = TrayLaunchSettings();
    g_linkSettings.agentFolder = tray.folder.path();
    g_linkSettings.trayCertificate = pinPath;
    auto channel = std::make_shared<CTrayProcessChannel>(LinkSettings);
    channel->SetClient(client);
    auto manager = std::make_shared<CTolvtrayManager>();
    manager->SetTrayChannel(channel);

    // 0 sends nothing; any other port only says one is known.
    EXPECT_FALSE(manager->SendTerminate(L"", 0));
    EXPECT_EQ(tray.Count("terminate"), 0);
    const int elsewhere = trayPort.load() == 65000 ? 65001 : 65000;
    EXPECT_TRUE(manager->SendTerminate(L"", elsewhere));
    EXPECT_EQ(client->GetPort(L""), trayPort.load());
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(tray.pid, &status, WNOHANG) == tray.pid; }));
    tray.pid = -1;
    EXPECT_EQ(tray.Count("{\"action\":\"terminate\"}"), 1);
}

TEST_F(TrayProcessClientTest, LateAnswersGoOnlyToRequestsOfTheLinkTheyArriveOn)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    g_linkSettings = TrayLaunchSettings();
    g_linkSettings.agentFolder = tray.folder.path();
    g_linkSettings.trayCertificate = pinPath;
    // The agent's wiring, around a manager of this test: two users, two
    // links to the same tray.
    auto manager = std::make_shared<CTolvtrayManager>();
    TrayClientSettings settings;
    settings.trayPort = [this](const std::wstring&) { return trayPort.load(); };
    settings.certificatePath = [this] { return pinPath; };
    client = std::make_shared<CWebsocketTrayClient>(settings);
    auto channel = std::make_shared<CTrayProcessChannel>(LinkSettings);
    channel->SetClient(client);
    manager->SetTrayChannel(channel);
    manager->SetTolvtrayPort(L"a", std::to_wstring(trayPort.load()));
    manager->SetTolvtrayPort(L"b", std::to_wstring(trayPort.load()));
    auto pageA = std::make_shared<PageRecorder>();
    auto pageB = std::make_shared<PageRecorder>();
    auto send = [&](const std::wstring& user, const std::shared_ptr<PageRecorder>& page,
                    const std::string& uuid) {
        TrayPageWaiter waiter;
        waiter.session = page;
        waiter.action = "openFileDialog";
        return manager->SendPageCommand(user, waiter, Utf8ToWide(uuid),
                                        "{\"action\":\"openFileDialog\",\"uuid\":\"" + uuid + "\"}", false);
    };
    auto answered = [](const std::shared_ptr<PageRecorder>& page, const std::string& uuid,
                       const std::string& value) {
        for (const std::string& text : page->Written()) {
            if (text.find("\"uuid\":\"" + uuid + "\"") != std::string::npos &&
                text.find("\"value\":\"" + value + "\"") != std::string::npos)
                return true;
        }
        return false;
    };

    // Both links wait under the same uuid.
    ASSERT_TRUE(send(L"a", pageA, "same"));
    ASSERT_TRUE(send(L"b", pageB, "same"));
    // On b's link: the answer for "same" reaches b's page only; "done"
    // arrives after it on the same link.
    tray.Script("tb", "same#to-b\ntb#done\n");
    ASSERT_TRUE(send(L"b", pageB, "tb"));
    ASSERT_TRUE(WaitUntil([&] { return answered(pageB, "tb", "done"); }));
    EXPECT_TRUE(answered(pageB, "same", "to-b"));
    EXPECT_TRUE(pageA->Written().empty());
    // b's entry is answered: a second answer on b's link is dropped, while
    // a's still waits for its own link's answer.
    tray.Script("tb2", "same#again\ntb2#done\n");
    ASSERT_TRUE(send(L"b", pageB, "tb2"));
    ASSERT_TRUE(WaitUntil([&] { return answered(pageB, "tb2", "done"); }));
    EXPECT_FALSE(answered(pageB, "same", "again"));
    EXPECT_TRUE(pageA->Written().empty());
    tray.Script("ta", "same#to-a\nta#done\n");
    ASSERT_TRUE(send(L"a", pageA, "ta"));
    ASSERT_TRUE(WaitUntil([&] { return answered(pageA, "ta", "done"); }));
    EXPECT_TRUE(answered(pageA, "same", "to-a"));
    EXPECT_EQ(pageB->Written().size(), 3u);
}

// The local servers of the agent with the real tray link to a stand-in tray.
class TrayProcessPageLinkTest : public PageServerTest {
protected:
    void SetUp() override
    {
        PageServerTest::SetUp();
        if (HasFatalFailure())
            return;
        fake = std::make_unique<FakeTrayPeer>();
        port = fake->WaitForPort();
        ASSERT_NE(port, 0);
        g_linkSettings = TrayLaunchSettings();
        g_linkSettings.agentFolder = fake->folder.path();
        g_linkSettings.trayCertificate = fake->folder.file("tray.pem");
        TrayClientSettings settings;
        settings.trayPort = [this](const std::wstring&) { return port; };
        settings.certificatePath = [this] { return fake->folder.file("tray.pem"); };
        settings.verifyKey = [] { return std::string(); };
        client = std::make_shared<CWebsocketTrayClient>(settings);
        auto channel = std::make_shared<CTrayProcessChannel>(LinkSettings);
        channel->SetClient(client);
        CTolvtrayManager::Instance()->SetTrayChannel(channel);
        CTolvtrayManager::Instance()->SetTolvtrayPort(L"", std::to_wstring(port));
    }
    void TearDown() override
    {
        if (client) {
            client->Finalize(true);
            WaitUntil([&] { return client->RunningIoThreads() == 0; });
        }
        PageServerTest::TearDown();
        fake.reset();
    }

    std::unique_ptr<FakeTrayPeer> fake;
    int port = 0;
    std::shared_ptr<CWebsocketTrayClient> client;
};

TEST_F(TrayProcessPageLinkTest, LateAnswersReachTheWaitingPageOnceAndAnEndedLinkFailsThem)
{
    struct Case {
        const char* name;
        std::string uuid;
        std::string script;
        std::string expected; // the answer's start and body
    };
    const std::vector<Case> cases = {
        {"file list", "h1", "h1#{\"value\":[\"/a#b\"]}\n", "HTTP/1.1 200 OK|{\"value\":[\"/a#b\"]}"},
        {"a bare true", "h2", "h2#true\n", "HTTP/1.1 200 OK|true"},
        {"answer of another uuid first", "h3", "other#x\nh3#false\n", "HTTP/1.1 200 OK|false"},
        {"the tray closes the link", "h4", "!close\n", "HTTP/1.1 500|"},
        {"a new link after the close", "h5", "h5#{}\n", "HTTP/1.1 200 OK|{}"},
        {"the tray resets the link", "h6", "!reset\n", "HTTP/1.1 500|"},
    };
    for (const Case& c : cases) {
        fake->Script(c.uuid, c.script);
        RawConnection page(PeerHttpPort());
        ASSERT_TRUE(page.Send(
            WebpagePost("openFileDialog", "{\"uuid\":\"" + c.uuid + "\",\"action\":\"openFileDialog\"}")))
            << c.name;
        const std::string answer = page.ReadAnswer(60000);
        const std::string::size_type bar = c.expected.find('|');
        EXPECT_EQ(answer.compare(0, bar, c.expected.substr(0, bar)), 0) << c.name << "\n" << answer;
        EXPECT_EQ(AnswerBody(answer), c.expected.substr(bar + 1)) << c.name;
        // Exactly one answer: the connection has nothing more to read.
        EXPECT_EQ(page.ReadAnswer(200), "") << c.name;
        EXPECT_FALSE(client->ExistCommand(L"", Utf8ToWide(c.uuid))) << c.name;
    }
}

TEST_F(TrayProcessPageLinkTest, PageSessionGetsTheLateAnswerOrOneFailureWhenTheLinkEnds)
{
    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(PeerWsPort(), "http://127.0.0.1:3000"));
    fake->Script("w1", "w1#{\"value\":[]}\n");
    fake->Script("w2", "!close\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"w1",
         R"({"uuid":"w1","action":"openFileDialog","result":{"success":true,"value":"{\"value\":[]}"}})"},
        {"w2", R"({"uuid":"w2","action":"openFileDialog","result":{"success":false}})"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(page.Send("{\"uuid\":\"" + c.first + "\",\"action\":\"openFileDialog\"}"));
        const WebsocketMessage reply = page.Read(std::chrono::seconds(60));
        ASSERT_TRUE(reply.ok) << c.first;
        EXPECT_EQ(reply.data, c.second);
    }
    // Nothing more comes for either request.
    ASSERT_TRUE(page.Send(R"({"uuid":"sentinel","action":"version"})"));
    const WebsocketMessage next = page.Read(std::chrono::seconds(60));
    EXPECT_NE(next.data.find("\"sentinel\""), std::string::npos) << next.data;
}

TEST_F(TrayProcessPageLinkTest, HidingTheDropZoneEndsOnlyThePageSessionsWaitOnTheLink)
{
    // A page session and a "/webpage" request wait under one uuid on the
    // user's link.
    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(PeerWsPort(), "http://127.0.0.1:3000"));
    ASSERT_TRUE(page.Send(R"({"uuid":"z","action":"showDropZone"})"));
    ASSERT_TRUE(WaitUntil([&] { return fake->Count("\"showDropZone\",\"uuid\":\"z\"") == 1; }));
    RawConnection held(PeerHttpPort());
    ASSERT_TRUE(held.Send(WebpagePost("showDropZone", R"({"uuid":"z","action":"showDropZone"})")));
    ASSERT_TRUE(WaitUntil([&] { return client->ExistCommand(L"", L"z"); }));

    ASSERT_TRUE(page.Send(R"({"uuid":"z","action":"hideDropZone"})"));
    const WebsocketMessage hidden = page.Read(std::chrono::seconds(60));
    ASSERT_TRUE(hidden.ok);
    EXPECT_EQ(hidden.data, R"({"uuid":"z","action":"hideDropZone","result":{"success":true}})");
    EXPECT_TRUE(client->ExistCommand(L"", L"z"));

    // The first answer for "z" goes to the held request; the second finds no
    // page waiting any more, so the page's next message is the answer to q.
    fake->Script("q", "z#{\"value\":[]}\nz#late\nq#true\n");
    ASSERT_TRUE(page.Send(R"({"uuid":"q","action":"directoryDialog"})"));
    const WebsocketMessage next = page.Read(std::chrono::seconds(60));
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.data, R"({"uuid":"q","action":"directoryDialog","result":{"success":true}})");
    const std::string answer = held.ReadAnswer(60000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    EXPECT_EQ(AnswerBody(answer), "{\"value\":[]}");
    EXPECT_FALSE(client->ExistCommand(L"", L"z"));
}

TEST_F(TrayProcessClientTest, AskResumeAnswerOnTheLinkGoesToItsSinkOnce)
{
    FakeTrayPeer tray;
    trayPort = tray.WaitForPort();
    ASSERT_NE(trayPort.load(), 0);
    // Kept by the client beyond this body: shared.
    struct Payloads {
        std::mutex mutex;
        std::vector<std::string> list;
    };
    auto payloads = std::make_shared<Payloads>();
    TrayClientSettings settings;
    settings.trayPort = [this](const std::wstring&) { return trayPort.load(); };
    settings.certificatePath = [this] { return pinPath; };
    settings.askResume = [payloads](const std::string& payload) {
        std::lock_guard<std::mutex> lock(payloads->mutex);
        payloads->list.push_back(payload);
    };
    client = std::make_shared<CWebsocketTrayClient>(settings);

    // A page waits under "mark", whose answer the tray sends last.
    ASSERT_TRUE(client->Write(L"", std::string("{\"action\":\"executeFile\"}")));
    std::shared_ptr<CWebsocketTrayClientSession> session = client->GetWebsocketTrayClientSession(L"");
    ASSERT_TRUE(session);
    auto page = std::make_shared<PageRecorder>();
    ASSERT_TRUE(session->PushCommand(L"mark", "existDropZone", page));
    // The question is registered with nobody waiting; its second answer
    // finds nothing.
    tray.Script("ask-1", "ask-1#T9#over#write\nask-1#T9#again\nmark#true\n");
    ASSERT_TRUE(client->Write(L"", L"ask-1", L"openAskResumeDialog",
                              L"{\"action\":\"openAskResumeDialog\",\"uuid\":\"ask-1\"}"));
    ASSERT_TRUE(WaitUntil([&] { return !page->Written().empty(); }));
    EXPECT_EQ(session->GetAction("ask-1"), "");
    std::lock_guard<std::mutex> lock(payloads->mutex);
    EXPECT_EQ(payloads->list, std::vector<std::string>{"T9#over#write"});
}

} // namespace
