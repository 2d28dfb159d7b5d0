// The speed-check, update, key-store and port-mapping commands reached
// through the command thread (cloud socket) and through "/command".
#include "agent/keystore/LocalKeyDBManager.h"

#include "tests/agent/command/CommandTestSupport.h"
#include "tests/support/TransferTestServer.h"

namespace tolv::test {
namespace {

class NetworkCommandFormsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(server.started());
        CLocalKeyDBManager::Instance()->SetSqlitePath(agent.path());
        ASSERT_TRUE(CLocalKeyDBManager::Instance()->CreateLocalKeyTable());
        SetIds("U-1", "");
    }
    void TearDown() override
    {
        CLocalKeyDBManager::FreeInstance();
        CommandTest::TearDown();
    }

    // The result of one socket command ("" when it sent none).
    std::string Socket(const std::string& action, const std::string& param)
    {
        const std::size_t before = cloud->Results().size();
        EXPECT_TRUE(RunCommand(Command(action, "U-1", param)));
        const std::vector<std::string> results = cloud->Results();
        return results.size() > before ? results.back() : std::string();
    }

    TransferTestServer server;
};

TEST_F(NetworkCommandFormsTest, OverTheSocket)
{
    const std::string v2 = R"({"url":")" + server.NarrowUrl("/v2") + R"(","sliceCount":2,"sliceSize":10})";
    const struct {
        std::string action, param, resultStart;
    } cases[] = {
        {"insertKey", R"({"name":"k","info":"secret value"})", R"({"value":true})"},
        {"getKey", R"({"name":"k"})", R"({"value":true,"info":"secret value"})"},
        {"removeKey", R"({"name":"k"})", R"({"value":true})"},
        {"getKey", R"({"name":"k"})", R"({"value":false,"errorMessage":"not found name"})"},
        {"addPortMapping", R"({"ip":"127.0.0.1"})", R"({"value":false})"},
        {"uploadSpeedCheck", "{}", R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        {"downloadSpeedCheck", R"({"url":"http://127.0.0.1:1/","speedCheckTime":300})",
         R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_FAILED"})"},
        {"uploadSpeedCheckV2", v2, R"({"value":true,"getServerInfo":)"},
        {"downloadSpeedCheckV2", "{}", R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        // An update over plain http asks nothing of the server.
        {"updateAgent",
         R"({"info":[{"name":"tolvagent.bin","url":")" + server.NarrowUrl("/tolvagent.bin") +
             R"(","checksum":"0"}]})",
         R"({"value":false,"errorMessage":"update error"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.param);
        const std::string result = Socket(c.action, c.param);
        EXPECT_EQ(result.rfind(c.resultStart, 0), 0u) << result;
    }
    for (const RecordedRequest& request : server.Records())
        EXPECT_NE(request.path, "/tolvagent.bin");
    // The value stored is never written to a log.
    EXPECT_EQ(ErrorLog().find("secret value"), std::string::npos);
}

TEST_F(NetworkCommandFormsTest, OverCommandRoute)
{
    const std::string v2 = R"(","url":")" + server.NarrowUrl("/v2") + R"(","sliceCount":2,"sliceSize":10})";
    const std::string dl = R"(","url":")" + server.NarrowUrl("/dl") + R"(","sliceCount":2,"sliceSize":10})";
    const struct {
        std::string action, param, bodyStart;
    } cases[] = {
        {"uploadSpeedCheck", "not json", "500"},
        {"uploadSpeedCheck", R"({"action":"uploadSpeedCheckV2"})", ""},
        {"uploadSpeedCheck",
         R"({"action":"uploadSpeedCheck","url":"http://127.0.0.1:1/","speedCheckTime":300})",
         R"({"value":false,"error":10})"},
        {"uploadSpeedCheckV2", R"({"action":"uploadSpeedCheckV2"})", "500"},
        {"uploadSpeedCheckV2", R"({"action":"uploadSpeedCheckV2)" + v2, R"({"value":true,"getServerInfo":)"},
        {"downloadSpeedCheckV2", R"({"action":"downloadSpeedCheckV2)" + dl,
         R"({"value":true,"getFileSlice":)"},
        {"downloadSpeedCheckV2", R"({"action":"uploadSpeedCheckV2)" + dl, "500"},
        {"downloadSpeedCheck", R"({"action":"downloadSpeedCheck","url":"http://127.0.0.1:1/"})", "500"},
        {"updateAgent", "{", "false"},
        {"updateAgent", R"({"action":"download"})", "true"},
        {"updateAgent", R"({"action":"updateAgent","info":[]})", "false"},
        {"insertKey", R"({"name":"k","info":"v"})", "500"},
        {"getKey", R"({"name":"k"})", "500"},
        {"addPortMapping", R"({"ip":"127.0.0.1"})", "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.param);
        const std::string body = HttpCommand(c.action, c.param);
        if (c.bodyStart.empty())
            EXPECT_EQ(body, "");
        else
            EXPECT_EQ(body.rfind(c.bodyStart, 0), 0u) << body;
    }
    EXPECT_EQ(CLocalKeyDBManager::Instance()->SelectLocalKey("k"), "");
}

} // namespace
} // namespace tolv::test
