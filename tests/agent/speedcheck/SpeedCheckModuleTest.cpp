// "/speedcheck" on the agent's local server against the test transfer
// server, which reads and writes at a set rate.
#include "engine/config/TolvagentConfig.h"

#include "common/util/TextConversion.h"

#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>

namespace tolv::test {
namespace {

// Posts speed check requests to the agent's local server and checks the raw HTTP answer, its JSON
// body and the value saved in the configuration. Each request names its action twice, in the form
// field and inside the JSON parameter, and the first test covers what happens when these disagree,
// are malformed or name an unreachable server. The second test measures a real download from the
// throttled transfer server.
class SpeedCheckModuleTest : public LocalServerTest {
protected:
    std::string Check(const std::string& action, const std::string& parameters)
    {
        return RawExchange(httpPort,
                           MultipartPost("/speedcheck", {{"_action", action}, {"_param", parameters}}));
    }
    TransferTestServer server;
};

TEST_F(SpeedCheckModuleTest, RequestsThatRunNoProbe)
{
    const std::string emptyOk = "HTTP/1.1 200 OK\r\n";
    // A known action whose JSON names another action, or none, gets an empty 200. A parameter that
    // is no JSON object gets a 500, and so does an unknown action, even when both places agree on
    // it.
    const struct {
        std::string action, parameters;
        std::string answerStart, body;
    } cases[] = {
        {"uploadSpeedCheck", R"({"action":"downloadSpeedCheck"})", "HTTP/1.1 200 OK\r\n", ""},
        {"downloadSpeedCheck", R"({"url":"http://127.0.0.1:1/"})", "HTTP/1.1 200 OK\r\n", ""},
        {"uploadSpeedCheck", "[1]", "HTTP/1.1 500 ", ""},
        {"uploadSpeedCheck", "not json", "HTTP/1.1 500 ", ""},
        {"speedCheck", R"({"action":"speedCheck"})", "HTTP/1.1 500 ", ""},
        {"", R"({"action":"uploadSpeedCheck"})", "HTTP/1.1 500 ", ""},
        // A probe that reaches nothing.
        {"uploadSpeedCheck",
         R"({"action":"uploadSpeedCheck","url":"http://127.0.0.1:1/up","speedCheckTime":300})",
         "HTTP/1.1 200 OK\r\n", R"({"value":false,"error":10})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.parameters);
        const std::string answer = Check(c.action, c.parameters);
        // rfind with position 0 tests for a prefix only, so the rows with "HTTP/1.1 500 " leave
        // the reason text open.
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
        EXPECT_EQ(AnswerBody(answer), c.body);
    }
}

TEST_F(SpeedCheckModuleTest, MeasuredSpeedIsAnsweredAndSavedForTheFirstUrl)
{
    // 8 * 1024 * 1024 is 8388608, the fileSize sent in the request.
    WriteWholeFile(server.root().file("probe.bin"), std::string(8 * 1024 * 1024, 'p'));
    const std::string first = server.NarrowUrl("/probe.bin?throttle=2621440");
    // Names the same file, but as a different URL, so a value saved for it would be found apart
    // from the first one's.
    const std::string second = server.NarrowUrl("/probe.bin?throttle=2621440&other=1");
    const std::string answer =
        Check("downloadSpeedCheck", R"({"action":"downloadSpeedCheck","url":[")" + first + R"(",")" + second +
                                        R"("],"fileSize":8388608,"sessionCount":500,"speedCheckTime":1000,)"
                                        R"("isSave":true})");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    rapidjson::Document reply;
    ASSERT_FALSE(reply.Parse(AnswerBody(answer).c_str()).HasParseError()) << answer;
    ASSERT_TRUE(reply.IsObject());
    // The iterator walks the members in the order they were written, so their order is checked as
    // well as their names. The count is asserted before the iterator moves on.
    auto member = reply.MemberBegin();
    ASSERT_EQ(reply.MemberCount(), 3u);
    EXPECT_STREQ(member->name.GetString(), "mbytePerSecond");
    const double megabytes = member->value.GetDouble();
    EXPECT_STREQ((++member)->name.GetString(), "mbitePerSecond");
    // Bits are eight times the bytes: 2.5 megabytes per second must come with 20 megabits.
    EXPECT_DOUBLE_EQ(member->value.GetDouble(), megabytes * 8);
    EXPECT_STREQ((++member)->name.GetString(), "responseTime");
    EXPECT_TRUE(member->value.IsInt());
    EXPECT_GT(megabytes, 0.0);
    // The reply carries the rate as a decimal text of megabytes: back in
    // bytes it may differ from the saved whole number by its rounding.
    EXPECT_NEAR(static_cast<double>(CTolvagentConfig::Instance()->GetSpeedCheckValue(Utf8ToWide(first))),
                megabytes * 1024 * 1024, 1.0);
    // Zero shows that nothing was saved for the second URL, although it was in the same request.
    EXPECT_EQ(CTolvagentConfig::Instance()->GetSpeedCheckValue(Utf8ToWide(second)), 0u);
}

} // namespace
} // namespace tolv::test
