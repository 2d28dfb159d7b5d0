// "/command" as a black box on the agent's local server: the answers of the
// actions the dispatch answers itself, unknown actions, guards and the page
// origin rule; the host taken from Referer or Origin; the file-search list.
#include "agent/command/TolvCommandModule.h"
#include "agent/localserver/MongooseServer.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolv::test;

namespace {

const std::string kHead200 =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";
const std::string kFailure =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

std::string Ok(const std::string& body)
{
    return kHead200 + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& query, const std::string& headers = std::string())
{
    return "GET /command" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string Post(const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& headers = std::string())
{
    std::string body;
    for (const auto& field : fields)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    body += "--b0--\r\n";
    return "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class CommandModuleTest : public LocalServerTest {
protected:
    std::string ExtraAgentConf() const override { return R"(, "use_commandUrl": true)"; }
    std::string ExtraServerConf() const override
    {
        return R"("allowed_origins": ["https://intranet.example.com"])";
    }
};

class CommandRouteOffTest : public LocalServerTest {};

TEST_F(CommandModuleTest, AnswersAsATable)
{
    CTolvagentConfig::Instance()->SetOrigPath(L"/srv/Ördner/é");
    CTolvagentConfig::Instance()->SetDestPath(dest.wpath());
    struct Case {
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {Get("?_action=version"), Ok(R"({"value":"2.3.4.544"})")},
        {Post({{"_action", "version"}, {"_param", "not json"}}), Ok(R"({"value":"2.3.4.544"})")},
        {Get("?_action=deviceId"), Ok("")},
        {Get("?_action=getDefaultPathOfStart"), Ok("/srv/Ördner/é")},
        {Post({{"_action", "getDefaultPathOfTarget"}}), Ok(dest.path())},
        {Get("?_action=IsAlive"), kFailure},
        {Get("?_action=foo"), kFailure},
        {Get(""), kFailure},
        {Post({{"_param", "{}"}}), kFailure},
        {Get("?_action=existdirOrigin"), kFailure}, // a socket-only action
        {Get("?_action=version", "Origin: https://far.example\r\n"), kForbidden},
        {Get("?_action=version", "Origin: https://intranet.example.com\r\n"), Ok(R"({"value":"2.3.4.544"})")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawExchange(httpPort, c.request), c.expected) << c.request;
    // Content-Length counts the bytes of the UTF-8 path, not its letters.
    EXPECT_NE(RawExchange(httpPort, Get("?_action=getDefaultPathOfStart")).find("Content-Length: 15\r\n"),
              std::string::npos);
    CTolvagentConfig::Instance()->SetUniqueId("dev-7");
    EXPECT_EQ(RawExchange(httpPort, Get("?_action=deviceId")), Ok("dev-7"));
    // Only callers on 127.0.0.1 reach the route.
    EXPECT_EQ(RawExchange(httpPort, Get("?_action=version"), "127.0.0.2"), kNotFound);
}

TEST_F(CommandModuleTest, IsAliveTellsTheTimeInSeconds)
{
    // The precise wall clock, as the agent reads it: time() reads a coarse
    // clock that may still show the second before just after a turn.
    const auto seconds = [] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    };
    const long long before = seconds();
    const std::string answer = RawExchange(httpPort, Get("?_action=isalive"));
    const long long after = seconds();
    const std::string body = AnswerBody(answer);
    ASSERT_EQ(body.rfind(R"({"connected":true,"date":)", 0), 0u) << answer;
    const long long date = std::stoll(body.substr(25));
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
    EXPECT_EQ(answer, Ok(body));
}

TEST_F(CommandRouteOffTest, TheRouteIsShutWithoutTheSwitch)
{
    EXPECT_EQ(RawExchange(httpPort, Get("?_action=version")), kFailure);
}

TEST(CommandModuleHost, HostIsSchemeAndAuthorityOfTheHeader)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/app/page.html", "http://127.0.0.1:8080"},
        {"http://localhost", "http://localhost"},
        {"https://intranet.example.com/a/b?c=//d", "https://intranet.example.com"},
        {"null", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        CTolvCommandModule module(0, L"", L"");
        module.SetHost(c.first);
        EXPECT_EQ(module.GetHost(), c.second) << c.first;
    }
}

TEST(CommandModuleFileSearchList, RegisterReplacesAndEraseRemoves)
{
    auto* first = reinterpret_cast<mg_connection*>(0x10);
    auto* second = reinterpret_cast<mg_connection*>(0x20);
    EXPECT_FALSE(CTolvCommandModule::CheckFileSearchCommandList(L"search-1", first));
    EXPECT_TRUE(CTolvCommandModule::CheckFileSearchCommandList(L"search-1", second));
    mg_connection* seen = nullptr;
    EXPECT_TRUE(CTolvCommandModule::WriteFileSearchReply(L"search-1", [&](mg_connection* c) {
        seen = c;
        return true;
    }));
    EXPECT_EQ(seen, second);
    EXPECT_FALSE(CTolvCommandModule::EraseFileSearchCommand(L"search-2"));
    EXPECT_TRUE(CTolvCommandModule::EraseFileSearchCommand(L"search-1"));
    EXPECT_FALSE(CTolvCommandModule::WriteFileSearchReply(L"search-1", [](mg_connection*) { return true; }));
}

} // namespace
