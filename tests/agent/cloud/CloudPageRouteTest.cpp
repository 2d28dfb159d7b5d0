// The pages' cloud routes through the local server and the agent's cloud
// client to the cloud service on 127.0.0.2 and back: each answer is the
// service's value as its exact bytes, "/getObjectStorage" sealed with the
// page's key; a session that ends, or a service that is down, gives the
// failure answer.
#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/traylink/TolvtrayManager.h"
#include "common/crypto/Encryption.h"
#include "engine/config/TolvagentConfig.h"
#include "tests/agent/cloud/CloudService.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <thread>

namespace tolv::test {
namespace {

std::string RouteMember(const std::string& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(name) && document[name].IsString()
               ? document[name].GetString()
               : std::string();
}

// The service's reply packet to a page request.
std::string ReplyPacket(const std::string& uuid, const std::string& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    writer.StartObject();
    writer.Key("statusCode");
    writer.Int(200);
    writer.Key("headers");
    writer.StartObject();
    writer.EndObject();
    writer.Key("body");
    writer.StartObject();
    writer.Key("uuid");
    writer.String(uuid.c_str());
    writer.Key("value");
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndObject();
    writer.EndObject();
    writer.EndArray();
    return std::string("430") + buffer.GetString();
}

std::string Body(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A tray that is there and takes every frame.
class QuietTrayChannel : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return 4242; }
    bool LaunchTray(const std::wstring&) override { return false; }
    bool SendCommand(int, const std::string&, std::string& reply) override
    {
        reply = "true";
        return true;
    }
};

class CloudPageRouteTest : public LocalServerTest {
protected:
    void SetUp() override
    {
        LocalServerTest::SetUp();
        CTolvtrayManager::Instance()->SetTrayChannel(std::make_shared<QuietTrayChannel>());
        service = std::make_unique<CloudService>(false, CloudService::Script());
        ASSERT_TRUE(service->Started()) << service->Error();
        CTolvagentConfig::Instance()->SetHost(service->Url());
        CTolvagentConfig::Instance()->SetUniqueId("dev-7");
        // Connected and announced, as the agent is from its start.
        std::shared_ptr<CWebsocketSailsClient> client = CWebsocketSailsClient::Instance();
        ASSERT_TRUE(client->Run());
        ASSERT_TRUE(client->SendFirstCommand());
        ASSERT_TRUE(service->WaitFor([&] { return client->Connection()->IsReady(); }));
    }
    void TearDown() override
    {
        LocalServerTest::TearDown();
        service.reset();
    }

    // The page's request, asked on a thread of its own.
    struct Page {
        std::string answer;
        std::thread thread;
        ~Page() { Wait(); }
        void Wait()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    std::unique_ptr<Page> Ask(const std::string& route, const std::vector<std::string>& fields)
    {
        auto page = std::make_unique<Page>();
        std::vector<std::string> arguments{"-i", "--raw"};
        for (const std::string& field : fields) {
            arguments.push_back("-F");
            arguments.push_back(field);
        }
        arguments.push_back(HttpsUrl(route));
        Page* raw = page.get();
        page->thread = std::thread([this, raw, arguments] { raw->answer = Curl(arguments); });
        return page;
    }
    // The uuid of the count-th request of that event at the service.
    std::string WaitForEvent(const std::string& event, std::size_t count)
    {
        std::vector<std::string> events;
        EXPECT_TRUE(service->WaitFor([&] { return (events = service->Events(event)).size() >= count; }))
            << event;
        return events.size() >= count ? RouteMember(events[count - 1], "uuid") : std::string();
    }

    std::unique_ptr<CloudService> service;
};

TEST_F(CloudPageRouteTest, EachRouteAnswersWithTheServicesValueAsItsExactBytes)
{
    const struct {
        const char* route;
        std::vector<std::string> fields;
        const char* event;
        std::string value;
    } cases[] = {
        {"/getUploadUrl",
         {"_group=g1", "_name=n1"},
         "get_uploadurl",
         "https://up.example/a?b=1&c=\"2\" \xc3\xa9"},
        {"/getDevices", {}, "get_devices", "[{\"id\":\"d1\"},{\"id\":\"d2\"}]"},
        {"/checkDevice", {"_user=kim", "_password=pw"}, "check_device", "true"},
        {"/getUploadUrl", {"_group=g2", "_name=n2"}, "get_uploadurl", ""},
    };
    std::map<std::string, std::size_t> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        std::unique_ptr<Page> page = Ask(c.route, c.fields);
        const std::string uuid = WaitForEvent(c.event, ++seen[c.event]);
        service->Send(ReplyPacket(uuid, c.value));
        page->Wait();
        EXPECT_EQ(page->answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_NE(page->answer.find("\r\nContent-Length: " + std::to_string(c.value.size()) + "\r\n\r\n"),
                  std::string::npos);
        EXPECT_EQ(Body(page->answer), c.value);
    }
    const std::vector<std::string> uploads = service->Events("get_uploadurl");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(RouteMember(uploads[0], "group"), "g1");
    EXPECT_EQ(RouteMember(uploads[0], "name"), "n1");
    EXPECT_EQ(RouteMember(service->Events("check_device")[0], "user"), "kim");
    EXPECT_EQ(CWebsocketSailsClient::Instance()->WaitingRequestCount(), 0u);
}

TEST_F(CloudPageRouteTest, ObjectStorageAnswersOpenWithThePagesKey)
{
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    ASSERT_TRUE(encryption.CreateRSAKey(privateKey, publicKey));
    const std::string value = "{\"bucket\":\"b\",\"token\":\"" + std::string(300, 't') + "\"}";
    std::unique_ptr<Page> page =
        Ask("/getObjectStorage",
            {"_group=g", "_name=n", "_publicKey=" + encryption.RSAPublicKeyToString(publicKey)});
    service->Send(ReplyPacket(WaitForEvent("get_objectstorage", 1), value));
    page->Wait();
    ASSERT_EQ(page->answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    bool failed = false;
    EXPECT_EQ(encryption.RSAStringDecrypt(encryption.StringDecryptBase64(Body(page->answer)), privateKey,
                                          false, failed),
              value);
    EXPECT_FALSE(failed);
}

// Two pages at once: two whole requests reach the service, and each page
// gets its own answer.
TEST_F(CloudPageRouteTest, TwoPagesAtOnceEachGetTheirOwnAnswer)
{
    std::unique_ptr<Page> first = Ask("/getUploadUrl", {"_group=g", "_name=first"});
    std::unique_ptr<Page> second = Ask("/getUploadUrl", {"_group=g", "_name=second"});
    WaitForEvent("get_uploadurl", 2);
    const std::vector<std::string> events = service->Events("get_uploadurl");
    ASSERT_EQ(events.size(), 2u);
    for (const std::string& event : events)
        service->Send(ReplyPacket(RouteMember(event, "uuid"), "url-of-" + RouteMember(event, "name")));
    first->Wait();
    second->Wait();
    EXPECT_EQ(Body(first->answer), "url-of-first");
    EXPECT_EQ(Body(second->answer), "url-of-second");
}

// The connection ends while a page waits: the page gets the failure answer,
// once; with the service gone, a page gets it at once.
TEST_F(CloudPageRouteTest, ASessionThatEndsOrAServiceThatIsDownGivesTheFailure)
{
    std::unique_ptr<Page> page = Ask("/getDevices", {});
    const std::string uuid = WaitForEvent("get_devices", 1);
    service->CloseNewest();
    page->Wait();
    EXPECT_EQ(page->answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_NE(page->answer.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
    EXPECT_EQ(Body(page->answer), "");
    EXPECT_FALSE(CWebsocketSailsClient::Instance()->AnswerRequest(uuid, "late"));

    service.reset();
    std::unique_ptr<Page> down = Ask("/getDevices", {});
    down->Wait();
    EXPECT_EQ(down->answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(CWebsocketSailsClient::Instance()->WaitingRequestCount(), 0u);
}

} // namespace
} // namespace tolv::test
