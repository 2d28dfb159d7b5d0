// The results of socket commands: the encrypted socket answer (checked with
// the openssl command line) and the posts to "resultUrl".
#include "tests/agent/command/CommandTestSupport.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenSslCli.h"

#include <boost/filesystem.hpp>

#include <sys/socket.h>

using namespace tolv::test;

namespace {

class CommandResultTest : public CommandTest {
protected:
    std::shared_ptr<CExecuteCommandThread> Held(const std::string& extra = std::string(),
                                                bool socketReply = true)
    {
        return std::make_shared<CExecuteCommandThread>(
            L"tester",
            Utf8ToWide(R"({"action":"getKey2","uuid":"u-7","deviceId":"ignored","param":"{}")" + extra + "}"),
            socketReply);
    }
    std::string ResultUrl(int port)
    {
        return R"(,"resultUrl":"http://127.0.0.1:)" + std::to_string(port) + "/r\"";
    }
};

rapidjson::Document Parsed(const std::string& text)
{
    rapidjson::Document document;
    EXPECT_TRUE(ParseJson(document, text)) << text;
    return document;
}

TEST_F(CommandResultTest, SocketAnswerDecryptsBlockByBlockWithOpenSsl)
{
    SetIds("Dev-1", "T-2");
    TempDir keys;
    cloud->encryption.RSAPrivateKeySave(keys.file("server.der"), cloud->privateKey);
    const std::size_t k = cloud->publicKey.GetModulus().ByteCount();
    struct Case {
        std::string result;
        std::size_t blocks;
    };
    const Case cases[] = {
        {R"({"value":true,"x":"short"})", 1},
        {std::string(k - 42, 'a'), 2}, // the envelope around it is longer than one block
        {std::string(3 * k, 'b'), 4},
    };
    auto command = Held();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.size());
        ASSERT_TRUE(command->SendResult(Utf8ToWide(c.result)));
        const rapidjson::Document answer = Parsed(cloud->Writes().back());
        ASSERT_TRUE(answer.IsObject());
        EXPECT_STREQ(answer.MemberBegin()->name.GetString(), "uuid");
        EXPECT_STREQ(answer["uuid"].GetString(), "u-7");
        ASSERT_TRUE(answer.HasMember("data"));
        EXPECT_FALSE(answer.HasMember("error"));
        const std::string data = answer["data"].GetString();
        EXPECT_EQ(data.find('\n'), std::string::npos);
        const std::string cipher = cloud->encryption.StringDecryptBase64(data);
        ASSERT_EQ(cipher.size(), c.blocks * k);
        std::string plain;
        for (std::size_t at = 0; at < cipher.size(); at += k) {
            WriteWholeFile(keys.file("block"), cipher.substr(at, k));
            ASSERT_EQ(0, RunOpenSsl("pkeyutl -decrypt -keyform DER -inkey " + Quote(keys.file("server.der")) +
                                    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt "
                                    "rsa_mgf1_md:sha1 -in " +
                                    Quote(keys.file("block")) + " -out " + Quote(keys.file("plain"))));
            plain += ReadWholeFile(keys.file("plain"));
        }
        rapidjson::Document expected(rapidjson::kObjectType);
        auto& allocator = expected.GetAllocator();
        expected.AddMember("uuid", "u-7", allocator);
        expected.AddMember("deviceId", "Dev-1", allocator);
        expected.AddMember("action", "getKey2", allocator);
        expected.AddMember("result", rapidjson::Value(c.result, allocator), allocator);
        EXPECT_EQ(plain, WriteJson(expected)) << "the result travels as a string, not as an object";
    }
    // Fresh padding each time: the same envelope twice differs on the wire.
    ASSERT_TRUE(command->SendResult(L"same"));
    ASSERT_TRUE(command->SendResult(L"same"));
    const std::vector<std::string> writes = cloud->Writes();
    EXPECT_NE(writes[writes.size() - 1], writes[writes.size() - 2]);
    EXPECT_EQ(cloud->Envelope(writes[writes.size() - 1]), cloud->Envelope(writes[writes.size() - 2]));
}

TEST_F(CommandResultTest, EnvelopeCarriesTheAgentsIdAndTheResultText)
{
    auto command = Held();
    struct Case {
        const char* uniqueId;
        const char* tempId;
        bool success;
        const char* deviceId;
    };
    const Case cases[] = {{"Dev-1", "T-2", true, "Dev-1"}, {"", "T-2", false, "T-2"}, {"", "", true, ""}};
    for (const Case& c : cases) {
        SetIds(c.uniqueId, c.tempId);
        ASSERT_TRUE(command->SendResult(c.success));
        const rapidjson::Document envelope = Parsed(cloud->Envelope(cloud->Writes().back()));
        EXPECT_STREQ(envelope["deviceId"].GetString(), c.deviceId);
        EXPECT_STREQ(envelope["result"].GetString(), c.success ? "true" : "false");
    }
}

TEST_F(CommandResultTest, WithoutAUsableServerKeyTheAnswerSaysInvalidKey)
{
    SetIds("Dev-1", "");
    auto command = Held();
    cloud->hasKey = false;
    EXPECT_TRUE(command->SendResult(L"r"));
    EXPECT_EQ(cloud->Writes().back(), R"({"uuid":"u-7","error":"invalid key"})");
    // A key that is no RSA key (even modulus) is refused as well.
    cloud->hasKey = true;
    cloud->publicKey.SetModulus(CryptoPP::Integer(1000));
    cloud->connected = false;
    EXPECT_FALSE(command->SendResult(L"r")) << "what the cloud write returned";
    EXPECT_EQ(cloud->Writes().back(), R"({"uuid":"u-7","error":"invalid key"})");
}

TEST_F(CommandResultTest, ResultPostsAreTriedFourteenTimesUntilOneIsTaken)
{
    SetIds("Dev-1", "");
    struct Case {
        int okOnAttempt; // 0: never
        std::size_t posts;
        bool sent;
    };
    const Case cases[] = {{0, 14, false}, {3, 3, true}, {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.okOnAttempt);
        std::atomic<int> seen{0};
        LocalTestServer server([&](const LocalTestServer::Request&) {
            const int attempt = ++seen;
            LocalTestServer::Reply reply;
            reply.status = attempt == c.okOnAttempt ? 200 : 500;
            reply.body = "answer " + std::to_string(attempt);
            return reply;
        });
        auto command = Held(ResultUrl(server.port()), false);
        std::wstring reply = L"untouched";
        EXPECT_EQ(command->SendResult(L"{\"value\":true}", &reply), c.sent);
        const std::vector<LocalTestServer::Request> requests = server.requests();
        ASSERT_EQ(requests.size(), c.posts);
        EXPECT_EQ(requests[0].method, "POST");
        const rapidjson::Document envelope = Parsed(MultipartField(requests[0].body, "param"));
        EXPECT_STREQ(envelope["uuid"].GetString(), "u-7");
        EXPECT_STREQ(envelope["result"].GetString(), "{\"value\":true}");
        EXPECT_EQ(reply, c.sent ? L"answer " + std::to_wstring(c.okOnAttempt) : L"untouched");
    }
    EXPECT_TRUE(cloud->Writes().empty()) << "nothing went to the socket";
}

TEST_F(CommandResultTest, OneChannelOnly)
{
    SetIds("Dev-1", "");
    LocalTestServer server([](const LocalTestServer::Request&) { return LocalTestServer::Reply{}; });
    // Over the socket a "resultUrl" is not contacted.
    EXPECT_TRUE(Held(ResultUrl(server.port()), true)->SendResult(L"r"));
    EXPECT_EQ(cloud->Writes().size(), 1u);
    // Without the socket and without "resultUrl" nothing is sent at all.
    EXPECT_FALSE(Held(std::string(), false)->SendResult(L"r"));
    EXPECT_EQ(cloud->Writes().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
    // A refused connection is a transfer error: logged, and tried again.
    const int closedPort = ClosedLoopbackPort();
    EXPECT_FALSE(Held(ResultUrl(closedPort), false)->SendResult(L"r"));
    EXPECT_NE(ErrorLog().find("SendResult\t"), std::string::npos);
    EXPECT_NE(ErrorLog().find("\t Failed\r\n"), std::string::npos);
}

TEST_F(CommandResultTest, JsonBuilders)
{
    EXPECT_EQ(CExecuteCommandThread::GetJsonResult(false, 10), R"({"value":false,"error":10})");
    EXPECT_EQ(CExecuteCommandThread::GetJsonResult(true, 0), R"({"value":true})");
    EXPECT_EQ(CExecuteCommandThread::GetJsonResult(false, "errorMessage", "x\"y"),
              R"({"value":false,"errorMessage":"x\"y"})");
}

TEST_F(CommandResultTest, ResultPostCarriesItsHeadersAndOneFormField)
{
    SetIds("Dev-1", "");
    std::mutex mutex;
    std::string request;
    LoopbackServer server([&](int fd) {
        std::string seen;
        char buffer[4096];
        for (;;) {
            const std::size_t head = seen.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t at = seen.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(seen.substr(at + 16));
                if (seen.size() >= head + 4 + length)
                    break;
            }
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            seen.append(buffer, static_cast<std::size_t>(count));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            request = seen;
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    std::wstring reply;
    ASSERT_TRUE(Held(ResultUrl(server.port()), false)->SendResult(L"done", &reply));
    EXPECT_EQ(reply, L"ok");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(request.rfind("POST /r HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find(
                  "\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                  "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
                  "application/msword, */*\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << request;
    EXPECT_EQ(MultipartField(request.substr(request.find("\r\n\r\n") + 4), "param"),
              R"({"uuid":"u-7","deviceId":"Dev-1","action":"getKey2","result":"done"})");
}

TEST_F(CommandResultTest, DebugLogShowsTheEnvelopeButNoKeyStoreValue)
{
    SetIds("Dev-1", "");
    WriteWholeFile(agent.file("property.conf"), R"({"debugLog": true})");
    const auto held = [](const std::string& action) {
        return std::make_shared<CExecuteCommandThread>(
            L"tester", Utf8ToWide(R"({"action":")" + action + R"(","uuid":"u-8","param":"{}"})"), true);
    };
    ASSERT_TRUE(held("getKey")->SendResult(L"{\"value\":true,\"info\":\"s3cret\"}"));
    ASSERT_TRUE(held("other")->SendResult(L"{\"value\":true,\"info\":\"plain\"}"));
    EXPECT_NE(cloud->Envelope(cloud->Writes()[0]).find("s3cret"), std::string::npos) << "the service gets it";
    std::string logs;
    for (boost::filesystem::recursive_directory_iterator it(agent.file("log")), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->path()))
            logs += ReadWholeFile(it->path().string());
    }
    EXPECT_EQ(logs.find("s3cret"), std::string::npos) << logs;
    EXPECT_NE(logs.find(R"("action":"getKey","result":"{\"value\":true,\"info\":\"***\"}"})"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find(R"(\"info\":\"plain\")"), std::string::npos) << logs;
}

} // namespace
