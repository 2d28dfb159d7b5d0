// The speed-check commands of both forms against the test transfer server,
// over HTTP and over HTTPS with the tests' authority.
#include "agent/command/SpeedCheckRunner.h"

#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>

namespace tolv::test {
namespace {

std::string Socket(const std::string& action, const std::string& parameters)
{
    WDocument document;
    EXPECT_TRUE(ParseJson(document, Utf8ToWide(parameters))) << parameters;
    if (action == "uploadSpeedCheck" || action == "downloadSpeedCheck")
        return speedcheckcommand::SocketSpeedCheck(document, action == "uploadSpeedCheck");
    return speedcheckcommand::SocketTimedSpeedCheck(document, action == "uploadSpeedCheckV2");
}

// The member names of a JSON object in order, and the document.
std::vector<std::string> Keys(const std::string& text, rapidjson::Document& document)
{
    std::vector<std::string> keys;
    if (document.Parse(text.c_str()).HasParseError() || !document.IsObject())
        return keys;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member)
        keys.push_back(member->name.GetString());
    return keys;
}

class SpeedCheckCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        WriteWholeFile(server.root().file("probe.bin"), std::string(4 * 1024 * 1024, 'p'));
    }

    std::string Url(const std::string& path, bool tls = false) const { return server.NarrowUrl(path, tls); }
    long Count(const std::string& action) const
    {
        const std::vector<RecordedRequest> records = server.Records();
        return std::count_if(records.begin(), records.end(),
                             [&action](const RecordedRequest& r) { return r.Field("_action") == action; });
    }

    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TransferTestServer server;
};

TEST_F(SpeedCheckCommandTest, FailuresOfTheSocketForms)
{
    const std::string dead = "http://127.0.0.1:1/speed";
    const struct {
        std::string action, parameters, result;
    } cases[] = {
        {"uploadSpeedCheck", R"({"sessionCount":2})",
         R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        {"downloadSpeedCheck", R"({"url":""})",
         R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        {"uploadSpeedCheckV2", "[1]", R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        {"downloadSpeedCheckV2", "{}", R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})"},
        {"uploadSpeedCheck", R"({"url":")" + dead + R"(","speedCheckTime":300})",
         R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_FAILED"})"},
        {"downloadSpeedCheck", R"({"url":")" + Url("/status/404") + R"(","speedCheckTime":300})",
         R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_FAILED"})"},
        {"uploadSpeedCheckV2",
         R"({"url":")" + Url("/v2?getServerInfo.code=1") + R"(","sliceCount":2,"sliceSize":10})",
         R"({"value":false})"},
        {"downloadSpeedCheckV2", R"({"url":")" + dead + R"(","sliceCount":2,"sliceSize":10})",
         R"({"value":false})"},
        // More slices than sessions a check may run.
        {"downloadSpeedCheckV2", R"({"url":")" + Url("/dl") + R"(","sliceCount":65,"sliceSize":10})",
         R"({"value":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.parameters);
        EXPECT_EQ(Socket(c.action, c.parameters), c.result);
    }
}

TEST_F(SpeedCheckCommandTest, FirstGenerationMeasuresWithBoundedSessions)
{
    const struct {
        std::string action, parameters;
    } cases[] = {
        {"uploadSpeedCheck",
         R"({"url":")" + Url("/speed?throttle=2000000") +
             R"(","sessionCount":0,"speedCheckTime":1500,"calculateTransferSpeedTime":50})"},
        {"uploadSpeedCheck",
         R"({"url":")" + Url("/speed", true) + R"(","sessionCount":-3,"speedCheckTime":1500})"},
        {"downloadSpeedCheck", R"({"url":")" + Url("/probe.bin?throttle=2000000") +
                                   R"(","fileSize":4194304,"sessionCount":500,"speedCheckTime":1500})"},
        {"downloadSpeedCheck", R"({"url":")" + Url("/probe.bin", true) +
                                   R"(","fileSize":4194304,"isStream":true,"speedCheckTime":1500})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.parameters);
        rapidjson::Document answer;
        const std::string text = Socket(c.action, c.parameters);
        ASSERT_EQ(Keys(text, answer),
                  (std::vector<std::string>{"value", "mbytePerSecond", "mbitPerSecond", "responseTime"}))
            << text;
        EXPECT_TRUE(answer["value"].GetBool());
        EXPECT_GT(answer["mbytePerSecond"].GetDouble(), 0.0);
        EXPECT_DOUBLE_EQ(answer["mbitPerSecond"].GetDouble(), answer["mbytePerSecond"].GetDouble() * 8);
        EXPECT_TRUE(answer["responseTime"].IsInt());
    }
    // A stream check asks for byte ranges by query.
    const std::vector<RecordedRequest> records = server.Records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const RecordedRequest& r) {
        return r.path == "/probe.bin" && r.scheme == "https" && r.query.count("_StartOffset") > 0;
    }));
}

TEST_F(SpeedCheckCommandTest, SecondGenerationTimesEachStep)
{
    rapidjson::Document answer;
    const std::string upload = Socket("uploadSpeedCheckV2", R"({"url":")" + Url("/v2", true) + R"("})");
    ASSERT_EQ(Keys(upload, answer), (std::vector<std::string>{"value", "getServerInfo", "getFileInfo",
                                                              "attachFile", "attachFileCompleted"}))
        << upload;
    EXPECT_TRUE(answer["value"].GetBool());
    for (const char* step : {"getServerInfo", "getFileInfo", "attachFile", "attachFileCompleted"})
        EXPECT_TRUE(answer[step].IsInt64()) << step;
    // Without "sliceCount" and "sliceSize": 16 slices of 2 MiB.
    EXPECT_EQ(Count("attachFile"), 16);
    for (const RecordedRequest& request : server.Records())
        if (request.Field("_action") == "getFileInfo") {
            EXPECT_EQ(request.Field("_filesize"), "33554432");
        }

    const std::string download =
        Socket("downloadSpeedCheckV2", R"({"url":")" + Url("/dl") + R"(","sliceCount":3,"sliceSize":1000})");
    ASSERT_EQ(Keys(download, answer), (std::vector<std::string>{"value", "getFileSlice"})) << download;
    EXPECT_TRUE(answer["value"].GetBool());
    EXPECT_TRUE(answer["getFileSlice"].IsInt64());
}

TEST_F(SpeedCheckCommandTest, HttpForms)
{
    std::string body = "unchanged";
    EXPECT_FALSE(speedcheckcommand::HttpUploadSpeedCheck(L"{\"action\":", body));
    for (const std::wstring parameters : {L"[1]", L"{\"action\":\"uploadSpeedCheckV2\"}"}) {
        body = "unchanged";
        EXPECT_TRUE(speedcheckcommand::HttpUploadSpeedCheck(parameters, body));
        EXPECT_EQ(body, "");
    }
    EXPECT_TRUE(speedcheckcommand::HttpUploadSpeedCheck(
        L"{\"action\":\"uploadSpeedCheck\",\"url\":\"http://127.0.0.1:1/\",\"speedCheckTime\":300}", body));
    EXPECT_EQ(body, R"({"value":false,"error":10})");

    ASSERT_TRUE(speedcheckcommand::HttpUploadSpeedCheck(
        Utf8ToWide(R"({"action":"uploadSpeedCheck","speedCheckTime":1500,"url":")" + Url("/speed", true) +
                   R"("})"),
        body));
    rapidjson::Document answer;
    ASSERT_EQ(Keys(body, answer),
              (std::vector<std::string>{"mbytePerSecond", "mbitePerSecond", "responseTime"}))
        << body;

    const std::wstring v2 = Utf8ToWide(R"(,"url":")" + Url("/v2") + R"(","sliceCount":2,"sliceSize":100})");
    const std::wstring dl = Utf8ToWide(R"(,"url":")" + Url("/dl") + R"(","sliceCount":2,"sliceSize":100})");
    const struct {
        std::wstring parameters;
        bool upload;
        std::vector<std::string> keys; // empty: a failure (the module's 500)
    } cases[] = {
        {L"not json", true, {}},
        {L"{\"action\":\"downloadSpeedCheckV2\"" + v2, true, {}},
        {L"{\"action\":\"uploadSpeedCheckV2\"}", true, {}},
        {L"{\"action\":\"uploadSpeedCheckV2\",\"url\":\"http://127.0.0.1:1/\"}", true, {}},
        {L"{\"action\":\"uploadSpeedCheckV2\"" + v2,
         true,
         {"value", "getServerInfo", "getFileInfo", "attachFile", "attachFileCompleted"}},
        {L"{\"action\":\"downloadSpeedCheckV2\"" + dl, false, {"value", "getFileSlice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.parameters));
        const std::optional<std::string> reply =
            speedcheckcommand::HttpTimedSpeedCheck(c.parameters, c.upload);
        ASSERT_EQ(reply.has_value(), !c.keys.empty());
        if (reply) {
            EXPECT_EQ(Keys(*reply, answer), c.keys);
            EXPECT_TRUE(answer["value"].GetBool());
        }
    }
}

TEST(SpeedCheckTimeout, MeasuringTimeStretchesTheTimeout)
{
    const struct {
        std::int32_t checkTimeMs, timeoutBefore, timeoutAfter;
    } cases[] = {{1500, 2, 2}, {1999, 2, 2}, {2000, 2, 3}, {5500, 2, 6}, {5500, 10, 10}, {10000, 10, 11}};
    for (const auto& c : cases) {
        CPropertyDataBase settings;
        settings.SetSpeedCheckTimeoutSecond(c.timeoutBefore);
        speedcheckcommand::ApplyCheckTime(settings, c.checkTimeMs);
        EXPECT_EQ(settings.GetSpeedCheckTime(), c.checkTimeMs);
        EXPECT_EQ(settings.GetSpeedCheckTimeoutSecond(), c.timeoutAfter)
            << c.checkTimeMs << " " << c.timeoutBefore;
    }
}

} // namespace
} // namespace tolv::test
