// The cloud client's connection against a cloud service on 127.0.0.2, over
// WebSocket and over TLS, scripted per case.
#include "agent/cloud/CloudConnection.h"
#include "agent/cloud/CloudProtocol.h"
#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/OwnAddresses.h"
#include "tests/agent/cloud/CloudService.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <mutex>

namespace tolv::test {
namespace {

class RecordingTray : public CCloudTray {
public:
    bool SendShowNumberFrame(const std::wstring&, const std::wstring& url, const std::string& code,
                             bool show) override
    {
        Record("number " + WideToUtf8(url) + " " + code + (show ? " show" : " hide"));
        return true;
    }
    bool SendShowRegistered(const std::wstring&, const std::wstring& url) override
    {
        Record("registered " + WideToUtf8(url));
        return true;
    }
    bool SendShowDisconnectServer(const std::wstring&) override
    {
        Record("disconnected");
        return true;
    }
    void GetVerifyKey(const std::wstring&, const std::string& key) override { Record("verify " + key); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool Has(const std::string& call)
    {
        for (const std::string& seen : Calls())
            if (seen == call)
                return true;
        return false;
    }

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class RecordingCommands : public CCloudCommandRunner {
public:
    struct Command : CCloudCommand {
        bool tray = false;
        bool IsTrayCommand() override { return tray; }
    };
    std::shared_ptr<CCloudCommand> Start(const std::wstring&, const std::wstring& command,
                                         std::function<void(const std::string&)>) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back(WideToUtf8(command));
        return std::make_shared<Command>();
    }
    std::vector<std::string> Started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_started;
};

std::string ConnectionMember(const std::string& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(name) && document[name].IsString()
               ? document[name].GetString()
               : std::string();
}

class CloudConnectionTest : public CapturedLogTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        config = CTolvagentConfig::Instance();
        config->SetUniqueId(std::string());
        config->SetUniqueCode(std::string());
        config->SetHost(std::string());
    }
    void TearDown() override
    {
        if (connection)
            connection->Terminate();
        connection.reset();
        config->SetHost(std::string());
        config->SetUniqueId(std::string());
        CapturedLogTest::TearDown();
    }

    bool Tls() const { return GetParam(); }

    void Start(CloudService::Script script)
    {
        CloudService::Options options;
        options.script = std::move(script);
        Start(options);
    }
    void Start(CloudService::Options options)
    {
        options.tls = Tls();
        service = std::make_unique<CloudService>(options);
        config->SetHost(service->Url());
        CCloudConnection::Hooks hooks;
        hooks.localPort = [](bool) { return std::string("8080"); };
        hooks.answer = [this](const std::string& uuid, const std::string& value) {
            std::lock_guard<std::mutex> lock(answersMutex);
            answers.emplace_back(uuid, value);
        };
        connection = std::make_shared<CCloudConnection>(hooks, tray, commands);
        ASSERT_TRUE(service->Started()) << service->Error();
    }
    // Connected and announced, with the service's key received.
    void Ready()
    {
        ASSERT_TRUE(connection->Run());
        ASSERT_TRUE(connection->SendFirstCommand());
        ASSERT_TRUE(service->WaitFor([&] { return connection->IsReady(); }));
    }
    std::string AgentKey() { return connection->GetPublicKeyString(); }
    // The service shortens the keep-alive period once the connection is
    // ready (a short period from the start would race the announcement).
    void KeepAliveEvery(int milliseconds)
    {
        service->Send("0{\"pingInterval\":" + std::to_string(milliseconds) + "}");
        ASSERT_TRUE(service->WaitFor([&] { return connection->GetWaitTime() == milliseconds; }));
        connection->Notify();
    }

    ScopedEnv trust{"SSL_CERT_FILE", TestCa().caFile};
    std::shared_ptr<CTolvagentConfig> config;
    std::unique_ptr<CloudService> service;
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    std::shared_ptr<RecordingCommands> commands = std::make_shared<RecordingCommands>();
    std::shared_ptr<CCloudConnection> connection;
    std::mutex answersMutex;
    std::vector<std::pair<std::string, std::string>> answers;
};

TEST_P(CloudConnectionTest, AnnouncesItselfAndKeepsTheConnectionAlive)
{
    Start(CloudService::Script());
    Ready();
    KeepAliveEvery(100);
    EXPECT_EQ(service->UpgradeTarget(), CLOUD_SOCKET_TARGET);
    EXPECT_EQ(service->UpgradeUserAgent(), "pellwick");
    EXPECT_EQ(service->UpgradeHost(), "127.0.0.2:" + std::to_string(service->Port()));
    std::vector<std::string> announcements = service->Events("websocket_connect");
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(ConnectionMember(announcements[0], "key"), AgentKey());
    EXPECT_EQ(ConnectionMember(announcements[0], "port"), "8080");
    EXPECT_EQ(ConnectionMember(announcements[0], "host"), service->Url());
    EXPECT_EQ(connection->GetWaitTime(), 100);
    // One keep-alive per period, each answered.
    ASSERT_TRUE(service->WaitFor([&] { return service->Events("websocket_sync").size() >= 3; }));
    EXPECT_LE(connection->GetSyncCommandCount(), 1);
    EXPECT_FALSE(connection->Run()); // up already: nothing to do
    EXPECT_EQ(service->Connections(), 1);
}

TEST_P(CloudConnectionTest, WithoutTheConnectPacketRunFailsAndWaits)
{
    CloudService::Script script;
    script.connect = false;
    Start(script);
    EXPECT_FALSE(connection->Run());
    ASSERT_TRUE(service->WaitFor([&] { return service->Connections() == 1; }));
    EXPECT_FALSE(connection->Run()); // the attempt is still under way
    EXPECT_EQ(service->Connections(), 1);
}

// A host that leads to one of this process's own servers (here: the
// service's port is installed as one) is never connected to.
TEST_P(CloudConnectionTest, NoServerOfThisProcessIsTakenForTheService)
{
    Start(CloudService::Script());
    InstallOwnServerPorts({static_cast<std::uint16_t>(service->Port())});
    const bool ran = connection->Run();
    InstallOwnServerPorts({});
    EXPECT_FALSE(ran);
    EXPECT_EQ(service->Connections(), 0);
    EXPECT_NE(ErrorLog().find("cloud connection: 127.0.0.2:" + std::to_string(service->Port()) +
                              " is a server of this process, not connected"),
              std::string::npos)
        << ErrorLog();
}

TEST_P(CloudConnectionTest, AnUnacknowledgedAnnouncementIsAbandonedByTheNextRun)
{
    CloudService::Script script;
    script.answerConnect = false;
    Start(script);
    ASSERT_TRUE(connection->Run());
    ASSERT_TRUE(connection->SendFirstCommand());
    EXPECT_FALSE(connection->IsReady());
    ASSERT_TRUE(connection->Run());
    EXPECT_EQ(service->Connections(), 2);
    EXPECT_TRUE(tray->Calls().empty()); // the abandoned session asks for no frame
}

TEST_P(CloudConnectionTest, SixUnansweredKeepAlivesCloseAndReconnectWithANewKey)
{
    config->SetUniqueId("dev-1");
    CloudService::Script script;
    script.answerSync = false;
    Start(script);
    Ready();
    const std::string firstKey = AgentKey();
    KeepAliveEvery(50);
    ASSERT_TRUE(service->WaitFor([&] { return service->Connections() >= 2 && connection->IsReady(); }));
    EXPECT_GE(service->Events("websocket_sync").size(), 6u);
    ASSERT_TRUE(service->WaitFor([&] { return tray->Has("disconnected"); }));
    ASSERT_TRUE(service->WaitFor([&] { return service->Events("websocket_connect").size() >= 2; }));
    EXPECT_NE(ConnectionMember(service->Events("websocket_connect")[1], "key"), firstKey);
    EXPECT_EQ(ConnectionMember(service->Events("websocket_sync")[0], "channel"), "dev-1");
}

TEST_P(CloudConnectionTest, OnlyRepliesWithA2xxStatusAreActedOn)
{
    Start(CloudService::Script());
    Ready();
    for (int status : {199, 300, 200, 299}) {
        const std::string code = "code-" + std::to_string(status);
        service->Send("430[{\"statusCode\":" + std::to_string(status) +
                      ",\"body\":{\"success\":true,\"uniqueCode\":\"" + code +
                      "\",\"url\":\"https://tray.example/" + code + "\"}}]");
        service->Send("430[\"not an object\",{\"statusCode\":200,\"body\":\"text\"}]");
        service->Send("430[{\"statusCode\":200,\"body\":{\"success\":true,\"event\":\"marker-" + code +
                      "\"}}]");
        const bool acted = status == 200 || status == 299;
        ASSERT_TRUE(service->WaitFor([&] { return ErrorLog().find("marker-" + code) != std::string::npos; }));
        EXPECT_EQ(config->GetUniqueCode() == code, acted) << status;
        EXPECT_EQ(tray->Has("number https://tray.example/" + code + " " + code + " hide"), acted) << status;
    }
    // The code is not written to the log in clear.
    EXPECT_EQ(ErrorLog().find("\"uniqueCode\":\"code-200\""), std::string::npos);
}

TEST_P(CloudConnectionTest, LinkingRepliesStoreTheDeviceAndShowTheirFrames)
{
    Start(CloudService::Script());
    Ready();
    service->Send("430[{\"statusCode\":200,\"body\":{\"success\":true,\"uniqueCode\":\"4711\",\"url\":"
                  "\"https://t/1\"}}]");
    ASSERT_TRUE(service->WaitFor([&] { return tray->Has("number https://t/1 4711 show"); }));
    EXPECT_TRUE(tray->Has("number https://t/1 4711 hide"));
    service->Send(
        "430[{\"statusCode\":200,\"body\":{\"success\":true,\"uniqueId\":\"dev-9\",\"url\":\"https://t/2\","
        "\"veri_key\":\"secret-verify\",\"veri_url\":\"https://t/v\",\"key\":\"not a key\"}}]");
    ASSERT_TRUE(service->WaitFor([&] { return tray->Has("registered https://t/2"); }));
    EXPECT_EQ(config->GetUniqueId(), "dev-9");
    EXPECT_EQ(config->GetTrayUrl(), L"https://t/2");
    EXPECT_EQ(config->GetVerifyKeyUrl(), L"https://t/v");
    EXPECT_TRUE(tray->Has("verify secret-verify"));
    EXPECT_EQ(ErrorLog().find("secret-verify"), std::string::npos);
    // The key that does not read leaves the service's key as it was.
    EXPECT_TRUE(connection->IsReady());
    CEncryption encryption;
    EXPECT_TRUE(encryption.ValidateRSAPublicKey(connection->GetServerKey()));
}

TEST_P(CloudConnectionTest, RemoteCommandsRunOnceForTheirChannelAndKey)
{
    config->SetUniqueId("dev-1");
    Start(CloudService::Script());
    Ready();
    const std::string firstKey = AgentKey();
    ASSERT_TRUE(connection->SendFirstCommand()); // a second announcement on the same session
    const std::string secondKey = AgentKey();
    ASSERT_NE(firstKey, secondKey);
    const std::string command = "{\"uuid\":\"c1\",\"action\":\"status\",\"param\":\"secret-param\"}";
    service->Emit("dev-1", service->EncryptFor(secondKey, command));
    service->Emit("dev-1", service->EncryptFor(secondKey, command)); // same uuid: one executor
    service->Emit("AA:BB:CC:DD:EE:FF", service->EncryptFor(secondKey, "{\"uuid\":\"c2\"}"));
    service->Emit("dev-1", service->EncryptFor(firstKey, "{\"uuid\":\"c3\"}")); // the previous key
    ASSERT_TRUE(service->WaitFor([&] { return commands->Started().size() >= 2; }));
    service->Send("430[{\"statusCode\":200,\"body\":{\"success\":true,\"event\":\"end-marker\"}}]");
    ASSERT_TRUE(service->WaitFor([&] { return ErrorLog().find("end-marker") != std::string::npos; }));
    EXPECT_EQ(commands->Started(), (std::vector<std::string>{command, "{\"uuid\":\"c3\"}"}));
    EXPECT_EQ(connection->RunningCommandCount(), 2u);
    EXPECT_EQ(ErrorLog().find("secret-param"), std::string::npos);
    connection->RemoveCommand("c1");
    EXPECT_EQ(connection->RunningCommandCount(), 1u);

    // A text that neither key opens: the connection is lost and closed.
    service->Emit("dev-1", service->EncryptFor(service->PublicKeyText(), "{\"uuid\":\"c4\"}"));
    ASSERT_TRUE(service->WaitFor([&] { return tray->Has("disconnected"); }));
    ASSERT_TRUE(service->WaitFor([&] { return service->Connections() >= 2 && connection->IsReady(); }));
    EXPECT_EQ(commands->Started().size(), 2u);
    // So does a text that is no cipher text at all.
    const int beforeGarbage = service->Connections();
    service->Emit("dev-1", "not a cipher text");
    ASSERT_TRUE(
        service->WaitFor([&] { return service->Connections() > beforeGarbage && connection->IsReady(); }));
    EXPECT_EQ(commands->Started().size(), 2u);
}

// Only the last two announcements' keys open commands: one under an older
// key drops the connection, and nothing runs.
TEST_P(CloudConnectionTest, ACommandUnderAnOlderKeyDropsTheConnection)
{
    config->SetUniqueId("dev-1");
    Start(CloudService::Script());
    Ready();
    const std::string older = AgentKey();
    ASSERT_TRUE(connection->SendFirstCommand());
    ASSERT_TRUE(connection->SendFirstCommand());
    service->Emit("dev-1", service->EncryptFor(older, "{\"uuid\":\"old\"}"));
    ASSERT_TRUE(service->WaitFor([&] { return service->Connections() >= 2 && connection->IsReady(); }));
    EXPECT_TRUE(commands->Started().empty());
}

TEST_P(CloudConnectionTest, PageRequestsAreAnsweredByUuid)
{
    config->SetUniqueId("dev-1");
    Start(CloudService::Script());
    Ready();
    ASSERT_TRUE(connection->SendEvent("get_devices", "r-1", {}));
    ASSERT_TRUE(connection->SendEvent("get_uploadurl", "r-2", {{"group", "g"}, {"name", "n"}}));
    ASSERT_TRUE(service->WaitFor([&] { return service->Events("get_uploadurl").size() == 1; }));
    EXPECT_EQ(service->Events("get_devices")[0],
              "{\"uuid\":\"r-1\",\"channel\":\"dev-1\",\"deviceId\":\"dev-1\",\"event\":\"get_devices\"}");
    // A keep-alive reply and a page answer in one packet, then a repeat.
    service->Send("430[{\"statusCode\":200,\"body\":{\"success\":true,\"event\":\"websocket_sync\"}},"
                  "{\"statusCode\":200,\"body\":{\"uuid\":\"r-2\",\"value\":\"https://up\"}}]");
    service->Send("430[{\"statusCode\":200,\"body\":{\"uuid\":\"r-2\",\"value\":\"again\"}},"
                  "{\"statusCode\":200,\"body\":{\"uuid\":\"r-1\",\"value\":\"[1]\"}}]");
    ASSERT_TRUE(service->WaitFor([&] {
        std::lock_guard<std::mutex> lock(answersMutex);
        return answers.size() >= 2;
    }));
    std::lock_guard<std::mutex> lock(answersMutex);
    EXPECT_EQ(answers,
              (std::vector<std::pair<std::string, std::string>>{{"r-2", "https://up"}, {"r-1", "[1]"}}));
}

TEST_P(CloudConnectionTest, ACloseFrameOrAResetIsFollowedByANewConnection)
{
    config->SetUniqueId("dev-1");
    Start(CloudService::Script());
    Ready();
    KeepAliveEvery(100);
    service->CloseNewest();
    ASSERT_TRUE(service->WaitFor([&] { return service->Connections() >= 2 && connection->IsReady(); }));
    const int afterClose = service->Connections();
    service->ResetNewest();
    ASSERT_TRUE(
        service->WaitFor([&] { return service->Connections() > afterClose && connection->IsReady(); }));
    EXPECT_GE(service->Events("websocket_connect").size(), 3u);
}

// Open packets that Socket.IO never sends, from a bare WebSocket peer: a
// period that is missing, not positive or not a number leaves the keep-alive
// period as it was.
TEST_P(CloudConnectionTest, AnOpenPacketWithoutAPositivePeriodLeavesThePeriod)
{
    CloudService::Options options;
    options.raw = true;
    options.rawOpenPackets = {"0{\"sid\":\"s1\",\"upgrades\":[]}", "0{\"pingInterval\":0}",
                              "0{\"pingInterval\":-5}", "0{\"pingInterval\":\"x\"}", "0not json"};
    Start(options);
    Ready();
    EXPECT_EQ(connection->GetWaitTime(), CCloudConnection::kDefaultWaitMilliseconds);
    // A positive one after them is taken.
    KeepAliveEvery(100);
    ASSERT_TRUE(service->WaitFor([&] { return !service->Events("websocket_sync").empty(); }));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, CloudConnectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tls" : "Plain";
                         });

TEST(CloudConnectionTlsTest, AnUntrustedCertificateEndsTheAttemptWithOneLine)
{
    TempDir logs;
    const std::string previous = CTolvLog::GetLogPath();
    CTolvLog::SetLogPath(logs.path());
    ScopedEnv trust("SSL_CERT_FILE", OtherTestCa().caFile);
    CloudService service(true, CloudService::Script());
    ASSERT_TRUE(service.Started()) << service.Error();
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    config->SetHost(service.Url());
    auto connection = std::make_shared<CCloudConnection>(CCloudConnection::Hooks(), nullptr, nullptr);
    EXPECT_FALSE(connection->Run());
    connection->Terminate();
    config->SetHost(std::string());
    std::string log;
    for (boost::filesystem::recursive_directory_iterator it(logs.path()), end; it != end; ++it)
        if (boost::filesystem::is_regular_file(it->path()))
            log += ReadWholeFile(it->path().string());
    CTolvLog::SetLogPath(previous);
    std::size_t lines = 0;
    for (std::size_t at = log.find("OnSslHandshake"); at != std::string::npos;
         at = log.find("OnSslHandshake", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(service.Connections(), 0);
}

} // namespace
} // namespace tolv::test
