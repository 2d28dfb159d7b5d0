// The agent's cloud client against a cloud service on 127.0.0.2: a remote
// command runs in the management commands' executor, answers over the same
// connection (readable with the service's key) and then leaves the command
// map; the status frames and the verify key reach the user's tray through
// the tray manager.
#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/traylink/TolvtrayManager.h"
#include "engine/config/TolvagentConfig.h"
#include "tests/agent/cloud/CloudService.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdlib>
#include <mutex>

namespace tolv::test {
namespace {

std::string ClientMember(const std::string& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(name) && document[name].IsString()
               ? document[name].GetString()
               : std::string();
}

// The user's tray on a port, answering "true" to every command it records.
class RecordingTrayChannel : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return 4242; }
    bool LaunchTray(const std::wstring&) override { return false; }
    bool SendCommand(int, const std::string& command, std::string& reply) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(command);
        reply = "true";
        return true;
    }
    bool Has(const std::string& command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& seen : m_commands)
            if (seen == command)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

class CloudClientTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        WriteWholeFile(std::string(std::getenv("TOLVANE_CONFIG_DIR")) + "/tolvagent.conf",
                       R"({"tolvagent_path": ")" + agent.path() + R"(", "dest_path": ")" + dest.path() +
                           R"(", "orig_path": ")" + agent.path() + R"(", "logPath": ")" + m_logs.path() +
                           R"("})");
        config = CTolvagentConfig::Instance();
        ASSERT_TRUE(config->Parse());
        config->SetUniqueId("dev-1");
        service = std::make_unique<CloudService>(false, CloudService::Script());
        ASSERT_TRUE(service->Started()) << service->Error();
        config->SetHost(service->Url());
        CTolvtrayManager::Instance()->SetTrayChannel(tray);
    }
    void TearDown() override
    {
        CWebsocketSailsClient::FreeInstance();
        CTolvtrayManager::FreeInstance();
        service.reset();
        CTolvagentConfig::FreeInstance();
        CapturedLogTest::TearDown();
    }
    // The "data" object of the first message that answers the uuid.
    std::string AnswerOf(const std::string& uuid)
    {
        for (const std::string& message : service->Messages()) {
            const std::string data = EnvelopeData(message);
            if (ClientMember(data, "uuid") == uuid)
                return data;
        }
        return std::string();
    }

    TempDir agent;
    TempDir dest;
    std::shared_ptr<CTolvagentConfig> config;
    std::unique_ptr<CloudService> service;
    std::shared_ptr<RecordingTrayChannel> tray = std::make_shared<RecordingTrayChannel>();
};

TEST_F(CloudClientTest, ACommandRunsInTheExecutorAndItsResultOpensWithTheServiceKey)
{
    std::shared_ptr<CWebsocketSailsClient> client = CWebsocketSailsClient::Instance();
    ASSERT_TRUE(client->Run());
    ASSERT_TRUE(client->SendFirstCommand());
    ASSERT_TRUE(service->WaitFor([&] { return client->Connection()->IsReady(); }));
    const std::string agentKey = client->GetPublicKeyString();

    const std::string command =
        R"({"uuid":"r1","action":"getDefaultPathOfTarget","deviceId":"dev-1","param":"{}"})";
    service->Emit("dev-1", service->EncryptFor(agentKey, command));
    ASSERT_TRUE(service->WaitFor([&] { return !AnswerOf("r1").empty(); }));
    bool failed = true;
    const std::string envelope = service->Decrypt(ClientMember(AnswerOf("r1"), "data"), failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(ClientMember(envelope, "uuid"), "r1");
    EXPECT_EQ(ClientMember(envelope, "deviceId"), "dev-1");
    EXPECT_EQ(ClientMember(envelope, "action"), "getDefaultPathOfTarget");
    EXPECT_EQ(ClientMember(envelope, "result"), dest.path());
    // The ended command took itself out of the map.
    ASSERT_TRUE(service->WaitFor([&] { return client->Connection()->RunningCommandCount() == 0; }));
}

TEST_F(CloudClientTest, FramesAndTheVerifyKeyReachTheTrayThroughTheTrayManager)
{
    std::shared_ptr<CWebsocketSailsClient> client = CWebsocketSailsClient::Instance();
    ASSERT_TRUE(client->Run());
    ASSERT_TRUE(client->SendFirstCommand());
    ASSERT_TRUE(service->WaitFor([&] { return client->Connection()->IsReady(); }));
    service->Send(
        "430[{\"statusCode\":200,\"body\":{\"success\":true,\"uniqueId\":\"dev-1\",\"url\":\"https://t/2\","
        "\"veri_key\":\"vk-1\"}}]");
    ASSERT_TRUE(
        service->WaitFor([&] { return tray->Has(R"({"action":"getVerifyKey","verifyKey":"vk-1"})"); }));
    ASSERT_TRUE(service->WaitFor(
        [&] { return tray->Has(R"({"action":"showRegistered","url":"https://t/2","isShow":true})"); }));
    client->RunSendTaskbarFrameThread(CWebsocketSailsClient::FRAME_DISCONNECTED);
    ASSERT_TRUE(service->WaitFor([&] { return tray->Has(R"({"action":"showDisconnectServer"})"); }));
}

} // namespace
} // namespace tolv::test
