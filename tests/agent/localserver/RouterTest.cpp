// The local HTTP server end to end on real sockets: the exact answer forms,
// route guards by peer and TLS, the page-origin rule, "/info" with a tray
// stand-in, "/response" and answers that the cloud client writes later.
#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/httpkit/OriginPolicy.h"
#include "agent/localserver/MongooseServer.h"
#include "agent/traylink/TolvtrayManager.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FakeCloud.h"
#include "tests/agent/support/FakeConnection.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingInstall.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <thread>
#include <unistd.h>

using namespace tolv::test;

namespace {

const std::string kPHead200 =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";
const std::string kPFailure =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";
const std::string kGCrossOrigin =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: "
    "true\r\nAccess-Control-Allow-Methods: GET\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";
const std::string kRouteNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found";
const std::string kRouteForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

std::string PForm(const std::string& body)
{
    return kPHead200 + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string GetRoute(const std::string& path, const std::string& headers = std::string())
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string MultipartPost(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& field : fields)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    body += "--b0--\r\n";
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A tray reached without a tray program: a port, and a scripted reply.
class FakeTray : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return runningPort; }
    // A launched tray runs from then on.
    bool IsTrayRunning(const std::wstring&) override { return launched || runningPort != 0; }
    bool LaunchTray(const std::wstring&) override
    {
        ++launches;
        if (launchable)
            launched = true;
        return launchable;
    }
    bool SendCommand(int port, const std::string& command, std::string& reply) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::to_string(port) + " " + command);
        reply = this->reply;
        return answers;
    }
    std::atomic<int> runningPort{0};
    std::atomic<bool> launchable{false};
    std::atomic<bool> launched{false};
    std::atomic<int> launches{0};
    bool answers = true;
    std::string reply;
    std::mutex mutex;
    std::vector<std::string> commands;
};

class RouterTest : public LocalServerTest {
protected:
    std::string ExtraServerConf() const override
    {
        return R"("allowed_origins": ["https://intranet.example.com"])";
    }
};

TEST_F(RouterTest, AnswerFormsByteForByte)
{
    CTolvagentConfig::Instance()->SetUniqueCode("A1B2C3");
    CTolvagentConfig::Instance()->SetUniqueId("dev-7");
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/code")), PForm("A1B2C3"));
    EXPECT_EQ(RawExchange(httpPort, GetRoute("//code?x=1")), PForm("A1B2C3")) << "the kit cleans the path";
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/deviceId")), PForm("dev-7"));
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/codex")), kRouteNotFound);
    EXPECT_EQ(RawExchange(httpPort, "DELETE /code HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    RawConnection preflight(httpPort);
    preflight.Send("OPTIONS /upload HTTP/1.1\r\nHost: x\r\nOrigin: https://far.example\r\n\r\n");
    EXPECT_EQ(preflight.ReadAnswer(), kPHead200 + "\r\n") << "no Content-Length, no body; the close ends it";
    // Requests these modules cannot take fail as a module does.
    for (const char* path : {"/webpage", "/speedcheck", "/trayTransferResult", "/command"})
        EXPECT_EQ(RawExchange(httpPort, GetRoute(path)), kPFailure) << path;

    // A text file in the receive folder: no picture, but a preview.
    WriteWholeFile(dest.file("note.txt"), "hello note");
    const std::string id = CEncryption().StringEncryptBase64(dest.file("note.txt"));
    std::string encoded;
    for (char c : id)
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/image?id=" + encoded)),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n" + kGCrossOrigin +
                  "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(RawExchange(PeerHttpPort(), GetRoute("/preview?id=" + encoded)),
              "HTTP/1.1 200 OK\r\n" + kGCrossOrigin +
                  "Accept-Range: bytes\r\nConnection: close\r\nCache-Control: no-cache, private\r\nPragma: "
                  "no-cache\r\n"
                  "Content-Type: text/plain\r\nContent-Length: 10\r\n\r\nhello note");
}

TEST_F(RouterTest, PicturesOutsideTheAgentFoldersComeFromTheTray)
{
    auto tray = std::make_shared<FakeTray>();
    tray->runningPort = 40123;
    tray->reply = "PNGBYTES";
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    TempDir elsewhere;
    WriteWholeFile(elsewhere.file("p.png"), "\x89PNG\r\n\x1a\nrealpng");
    const std::string id = CEncryption().StringEncryptBase64(elsewhere.file("p.png"));
    std::string encoded;
    for (char c : id)
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    const std::string answer = RawExchange(PeerHttpPort(), GetRoute("/image?id=" + encoded));
    EXPECT_EQ(AnswerBody(answer), "PNGBYTES") << "the agent does not read it even though it could";
    EXPECT_NE(answer.find("Content-Type: image/png\r\nContent-Length: 8\r\n"), std::string::npos) << answer;
    ASSERT_EQ(tray->commands.size(), 1u);
    EXPECT_EQ(tray->commands[0], R"(40123 {"action":"sendImage","id":")" + id + R"("})");

    tray->answers = false;
    EXPECT_EQ(RawExchange(PeerHttpPort(), GetRoute("/preview?id=" + encoded)).substr(0, 36),
              "HTTP/1.1 500 Internal Server Error\r\n");
    CTolvtrayManager::Instance()->SetTrayChannel(nullptr);
    {
        ExpectMissingInstall noChannel("tray channel");
        const std::string noTray = RawExchange(PeerHttpPort(), GetRoute("/preview?id=" + encoded));
        EXPECT_EQ(noTray.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n")
            << "exactly one answer without a tray";
    }
    // The tray whose port is known hears the agent's stop.
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
}

// A picture another local user asks for is never asked of a tray that runs
// for someone else (here the test's own user, root): that user's request
// fails, root's is served as before.
TEST_F(RouterTest, AnotherUsersPictureIsNeverAskedOfThisUsersTray)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send a request as another user";
    const int trayPort = ClosedLoopbackPort();
    BusyPort trayServer(trayPort); // the tray's command server, owned by root
    ASSERT_TRUE(trayServer.held());
    auto tray = std::make_shared<FakeTray>();
    tray->runningPort = trayPort;
    tray->reply = "PNGBYTES";
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    TempDir elsewhere;
    MakeReachableForOthers(elsewhere.path());
    WriteWholeFile(elsewhere.file("p.png"), "\x89PNG\r\n\x1a\nrealpng");
    const std::string id = CEncryption().StringEncryptBase64(elsewhere.file("p.png"));
    std::string encoded;
    for (char c : id)
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    const ProgramResult asNobody =
        RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s",
                                        "-i", HttpUrl("/image?id=" + encoded)});
    EXPECT_EQ(asNobody.output.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n") << asNobody.output;
    EXPECT_TRUE(tray->commands.empty()) << "the tray was asked for another user's file";
    EXPECT_EQ(AnswerBody(RawExchange(PeerHttpPort(), GetRoute("/image?id=" + encoded))), "PNGBYTES");
    EXPECT_EQ(tray->commands.size(), 1u);
}

TEST_F(RouterTest, StoppingServerAnswersEveryRequestWithThePFailure)
{
    for (const char* uri : {"/code", "/nothing"}) {
        FakeConnection connection("GET", uri);
        CMongooseServer::Instance()->Stop();
        EXPECT_EQ(CMongooseServer::begin_request_handler(&connection), 1);
        EXPECT_EQ(connection.written(), kPFailure) << uri;
    }
    CMongooseServer::FreeInstance();
    FakeConnection noServer("GET", "/code");
    EXPECT_EQ(CMongooseServer::begin_request_handler(&noServer), 1);
    EXPECT_EQ(noServer.written(), kPFailure);
}

TEST_F(RouterTest, GuardsByPeerAndTls)
{
    const std::string upload = MultipartPost("/upload", {{"_action", "getServerInfo"}});
    struct Case {
        std::string request;
        bool servedFromOtherPeer;
    } cases[] = {
        {GetRoute("/code"), false},       {GetRoute("/deviceId"), false},
        {GetRoute("/info"), false},       {GetRoute("/webpage"), false},
        {GetRoute("/image"), false},      {MultipartPost("/response", {}), false},
        {GetRoute("/viatransfer"), true}, {upload, true},
    };
    for (const Case& c : cases) {
        const std::string local = RawExchange(httpPort, c.request);
        const std::string other = RawExchange(httpPort, c.request, "127.0.0.2");
        EXPECT_NE(local, kRouteNotFound) << c.request;
        EXPECT_EQ(other == kRouteNotFound, !c.servedFromOtherPeer) << c.request;
    }
    EXPECT_EQ(AnswerBody(RawExchange(httpPort, upload, "127.0.0.2")),
              "<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n");

    // TLS-only routes are unknown over plain HTTP and served over HTTPS.
    for (const char* route :
         {"/verifyKey", "/checkDevice", "/getDevices", "/getUploadUrl", "/getObjectStorage"}) {
        EXPECT_EQ(RawExchange(httpPort, MultipartPost(route, {})), kRouteNotFound) << route;
        const std::string overTls = Curl({"-i", "--raw", "-X", "POST", HttpsUrl(route)});
        EXPECT_EQ(overTls.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n") << route;
    }
    const std::string tlsCode = Curl({"-i", "--raw", HttpsUrl("/code")});
    EXPECT_EQ(tlsCode.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(RouterTest, VerifyKeyAnswersForThePagesKey)
{
    CTolvagentConfig::Instance()->SetUniqueId("sender-1");
    CTolvagentConfig::Instance()->SetVerifyKey("vk-42");
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    ASSERT_TRUE(encryption.CreateRSAKey(privateKey, publicKey));
    const std::string answer =
        Curl({"-F", "_publicKey=" + encryption.RSAPublicKeyToString(publicKey), HttpsUrl("/verifyKey")});
    bool failed = false;
    EXPECT_EQ(encryption.RSAStringDecrypt(encryption.StringDecryptBase64(answer), privateKey, false, failed),
              R"({"senderId":"sender-1","verifyKey":"vk-42"})");
    EXPECT_FALSE(failed);
    const std::string bad = Curl({"-i", "--raw", "-F", "_publicKey=notakey", HttpsUrl("/verifyKey")});
    EXPECT_EQ(bad.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
}

TEST_F(RouterTest, PageOrigins)
{
    CTolvagentConfig::Instance()->SetOriginCallbackUrl(L"https://partner.example.com:8443/callback/done");
    struct Case {
        std::string headers;
        bool allowed;
    } cases[] = {
        {"", true},
        {"Origin: http://127.0.0.1:8080\r\n", true},
        {"Origin: https://LOCALHOST\r\n", true},
        {"Origin: http://[::1]:3000\r\n", true},
        {"Origin: https://partner.example.com:8443\r\n", true},
        {"Origin: https://partner.example.com\r\n", false},
        {"Origin: https://intranet.example.com:443\r\n", true},
        {"Origin: http://intranet.example.com\r\n", false},
        {"Origin: https://evil.example\r\n", false},
        {"Origin: null\r\n", false},
        {"Referer: https://evil.example/page.html\r\n", false},
        {"Referer: http://localhost:5000/app/index.html\r\n", true},
        {"Origin: https://evil.example\r\nReferer: http://127.0.0.1/\r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", false},
        {"Sec-Fetch-Site: none\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:9\r\n", true},
    };
    CTolvagentConfig::Instance()->SetUniqueCode("C0DE");
    for (const Case& c : cases) {
        const std::string answer = RawExchange(httpPort, GetRoute("/code", c.headers));
        EXPECT_EQ(answer, c.allowed ? PForm("C0DE") : kRouteForbidden) << c.headers;
    }
    EXPECT_NE(ErrorLog().find("GET /code refused: page origin not allowed: https://evil.example"),
              std::string::npos)
        << ErrorLog();
    // Uploads from other agents carry no page; their origin is not checked.
    const std::string upload = MultipartPost("/upload", {{"_action", "getServerInfo"}});
    const std::string withOrigin = upload.substr(0, upload.find("\r\n") + 2) +
                                   "Origin: https://evil.example\r\n" +
                                   upload.substr(upload.find("\r\n") + 2);
    EXPECT_EQ(RawExchange(httpPort, withOrigin).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The preflight is answered before the rule.
    EXPECT_EQ(
        RawExchange(httpPort, "OPTIONS /code HTTP/1.1\r\nHost: x\r\nOrigin: https://evil.example\r\n\r\n"),
        kPHead200 + "\r\n");
}

class OpenOriginRouterTest : public LocalServerTest {
protected:
    std::string ExtraServerConf() const override { return R"("allowed_origins": ["*"])"; }
};

TEST_F(OpenOriginRouterTest, StarAllowsEveryOrigin)
{
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/code", "Origin: https://evil.example\r\n")), PForm(""));
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/code", "Sec-Fetch-Site: cross-site\r\n")), PForm(""));
    EXPECT_EQ(RawExchange(httpPort, "GET /code HTTP/1.1\r\nHost: evil.example\r\n\r\n"), PForm(""))
        << "every host is an allowed origin's host";
}

TEST(OriginPolicyTest, RefererFronts)
{
    EXPECT_EQ(COriginPolicy::OriginOfReferer("http://h:8080/a/b?c"), "http://h:8080");
    EXPECT_EQ(COriginPolicy::OriginOfReferer("http://h"), "http://h");
    EXPECT_EQ(COriginPolicy::OriginOfReferer("h/x"), "h");
    EXPECT_EQ(COriginPolicy::OriginOfReferer("plain"), "plain");
}

TEST_F(RouterTest, InfoWithATrayThatAnswersOrNot)
{
    auto tray = std::make_shared<FakeTray>();
    tray->runningPort = 40123;
    tray->reply = R"({"value": "1.2 \"q\" \u00e9"})";
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    const std::string path = WideToUtf8(CTolvtrayManager::Instance()->GetTolvtrayPath());
    const std::string five =
        "{\n    \"tolvagent_version\": \"2.3.4.544\",\n    \"tolvtray_path\": \"" + path +
        "\",\n    \"tolvtray_port\": \"40123\",\n    \"tolvtray_version\": \"1.2 \\\"q\\\" \xc3\xa9\",\n"
        "    \"tolvtray_connection\": \"Succeeded\"\n}";
    EXPECT_EQ(RawExchange(PeerHttpPort(), GetRoute("/info")), PForm(five));
    EXPECT_EQ(tray->commands.back(), R"(40123 {"action":"version"})");

    tray->reply = R"({"other": 1})";
    const std::string six =
        "{\n    \"tolvagent_version\": \"2.3.4.544\",\n    \"tolvtray_path\": \"" + path +
        "\",\n    \"tolvtray_port\": \"40123\",\n    \"tolvtray_version\": \"\",\n"
        "    \"tolvtray_error\": \"info parsing failed\",\n    \"tolvtray_connection\": \"Failed\"\n}";
    EXPECT_EQ(RawExchange(PeerHttpPort(), MultipartPost("/info", {{"x", "y"}})), PForm(six));
}

TEST_F(RouterTest, LaunchedTrayReportsItsPortThroughResponse)
{
    auto tray = std::make_shared<FakeTray>();
    tray->launchable = true;
    tray->reply = R"({"value": "9"})";
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    std::string info;
    const int peerPort = PeerHttpPort();
    std::thread asker([&] { info = AnswerBody(RawExchange(peerPort, GetRoute("/info"))); });
    ASSERT_TRUE(WaitUntil([&] { return tray->launches == 1; }));
    const std::string reply = RawExchange(peerPort, MultipartPost("/response", {{"_action", "port"},
                                                                                {"_userName", ""},
                                                                                {"_inputUserName", "anna"},
                                                                                {"_port", "40200"}}));
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    asker.join();
    EXPECT_NE(info.find("\"tolvtray_port\": \"40200\""), std::string::npos) << info;
    EXPECT_NE(info.find("Succeeded"), std::string::npos) << info;
    EXPECT_EQ(CTolvtrayManager::Instance()->GetTolvtrayPort(L"anna", true), 40200);

    RawExchange(peerPort,
                MultipartPost("/response", {{"_action", "port"}, {"_userName", "bob"}, {"_port", "abc"}}));
    EXPECT_EQ(CTolvtrayManager::Instance()->GetTolvtrayPort(L"bob", true), 0);
}

TEST_F(RouterTest, ResponseActions)
{
    std::mutex mutex;
    std::string delivered;
    CTolvtrayManager::Instance()->RememberPendingRequest(L"u-1", [&](const std::string& result) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered = result;
    });
    // The answers come from another process of the agent's user, as the
    // agent's own side posts them.
    const int peerPort = PeerHttpPort();
    RawExchange(peerPort, MultipartPost("/response", {{"_action", "downloadPath"},
                                                      {"_id", "u-1"},
                                                      {"_result", "/home/\xed\x95\x9c/x"}}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(delivered, "/home/\xed\x95\x9c/x");
    }
    const std::string plainOk = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
    EXPECT_EQ(
        RawExchange(httpPort, MultipartPost("/response", {{"_action", "newfile"}, {"_scheduleId", "s1"}})),
        plainOk + "5\r\n\r\nfalse")
        << "no cloud session";
    EXPECT_EQ(RawExchange(httpPort, GetRoute("/response?_action=port&_port=1")), plainOk + "0\r\n\r\n");
    EXPECT_EQ(RawExchange(httpPort, MultipartPost("/response", {{"_action", "unknown"}})),
              plainOk + "0\r\n\r\n");
    // Without a unique id there is nothing to disconnect: answered at once.
    EXPECT_EQ(RawExchange(peerPort, MultipartPost("/response", {{"_action", "disconnectDevice"}})),
              plainOk + "4\r\n\r\ntrue");
}

TEST_F(RouterTest, CloudAnswersReachTheWaitingRequestLater)
{
    auto cloud = std::make_shared<FakeCloud>();
    CWebsocketSailsClient::Instance()->SetCloudSession(cloud);
    CTolvagentConfig::Instance()->SetUniqueId("dev-9");

    std::string answer;
    std::thread page([&] {
        answer = Curl({"-i", "--raw", "-F", "_user=u", "-F", "_password=p", HttpsUrl("/checkDevice")});
    });
    // The request waits before its event goes out: both are awaited.
    ASSERT_TRUE(WaitUntil([&] {
        return CWebsocketSailsClient::Instance()->WaitingRequestCount() == 1 &&
               cloud->Last().name == "check_device";
    }));
    FakeCloud::Event event = cloud->Last();
    EXPECT_EQ(event.data.at("user"), "u");
    EXPECT_TRUE(CWebsocketSailsClient::Instance()->AnswerRequest(event.requestId, "[\"d1\"]"));
    page.join();
    EXPECT_EQ(answer, PForm("[\"d1\"]"));
    EXPECT_FALSE(CWebsocketSailsClient::Instance()->AnswerRequest(event.requestId, "again"));

    // The tray's disconnect is answered by the cloud's reply, not by "/response".
    std::string disconnected;
    const int peerPort = PeerHttpPort();
    std::thread tray([&] {
        disconnected = RawExchange(peerPort, MultipartPost("/response", {{"_action", "disconnectDevice"}}));
    });
    ASSERT_TRUE(WaitUntil([&] {
        return CWebsocketSailsClient::Instance()->WaitingRequestCount() == 1 &&
               cloud->Last().name == "disconnect";
    }));
    CWebsocketSailsClient::Instance()->AnswerRequest(cloud->Last().requestId, "true");
    tray.join();
    EXPECT_EQ(disconnected, PForm("true"));

    cloud->sends = false;
    EXPECT_EQ(Curl({"-i", "--raw", "-X", "POST", HttpsUrl("/getDevices")}).substr(0, 36),
              "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(CWebsocketSailsClient::Instance()->WaitingRequestCount(), 0u);
}

TEST_F(RouterTest, RegisterHandsTheDecryptedAccountToTheCloud)
{
    auto cloud = std::make_shared<FakeCloud>();
    CWebsocketSailsClient::Instance()->SetCloudSession(cloud);
    CTolvagentConfig::Instance()->SetUniqueCode("CODE-1");
    const std::string key = Curl({HttpsUrl("/register")});
    EXPECT_EQ(key, cloud->GetPublicKeyString());

    CEncryption encryption;
    const std::string param = encryption.StringEncryptBase64(encryption.RSAStringEncrypt(
        std::string(R"({"id":"a@b.c","password":"H"})"), encryption.RSAPublicKeyFromString(key), false));
    EXPECT_EQ(AnswerBody(RawExchange(httpPort, MultipartPost("/register", {{"_param", param}}))), "true");
    const FakeCloud::Event event = cloud->Last();
    EXPECT_EQ(event.name, "register");
    EXPECT_EQ(event.data, (std::map<std::string, std::string>{
                              {"id", "a@b.c"}, {"password", "H"}, {"uniqueCode", "CODE-1"}}));
    EXPECT_EQ(CWebsocketSailsClient::Instance()->WaitingRequestCount(), 0u) << "answered at once";

    EXPECT_EQ(RawExchange(httpPort, MultipartPost("/register", {{"_param", "garbage"}})), kPFailure);
    EXPECT_EQ(RawExchange(httpPort, "PUT /register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"),
              kPFailure);
}

} // namespace
