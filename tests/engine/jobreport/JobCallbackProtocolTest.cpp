#include "engine/jobreport/JobCallbackProtocol.h"

#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/LogFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace tolv::test;

namespace {

TEST(JobCallbackProtocolTest, CallbackUrlJoins)
{
    struct Case {
        const wchar_t* callback;
        const wchar_t* origin;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"https://h/cb", L"http://o/", L"https://h/cb"},
        {L"http://h/cb", L"", L"http://h/cb"},
        {L"cb", L"http://o", L"http://o/cb"},
        {L"cb", L"http://o/", L"http://o/cb"},
        {L"/cb", L"http://o", L"http://o/cb"},
        {L"/cb", L"https://o/", L"https://o//cb"},
        {L"HTTP://h/cb", L"http://o", L"http://o/HTTP://h/cb"}, // the scheme prefix is exact
        {L"cb", L"", L"cb"},
        {L"cb", L"ftp://o", L"cb"},
        {L"", L"http://o", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinCallbackUrl(c.callback, c.origin), c.joined) << c.callback << " + " << c.origin;
}

TEST(JobCallbackProtocolTest, ResultDocuments)
{
    const WValue none;
    EXPECT_EQ(MakeTransferResultDocument(L"{\"a\":1}", L"transferStart", "T", nullptr, none),
              L"{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"T\"}");
    EXPECT_EQ(MakeTransferResultDocument(L"{\"transferId\":\"mine\"}", L"transferStart", "T", nullptr, none),
              L"{\"transferId\":\"mine\",\"transferResult\":\"transferStart\",\"transferId\":\"T\"}");
    EXPECT_EQ(MakeTransferResultDocument(L"not json", L"transferError", "T", nullptr, none),
              L"{\"transferResult\":\"transferError\",\"transferId\":\"T\"}");
    EXPECT_EQ(MakeTransferResultDocument(L"[1]", L"transferError", "T", nullptr, none),
              L"{\"transferResult\":\"transferError\",\"transferId\":\"T\"}");

    WDocument files;
    ASSERT_TRUE(ParseJson(files, L"[]"));
    WDocument extra;
    ASSERT_TRUE(ParseJson(extra, L"{\"dept\":\"sales\",\"n\":3}"));
    EXPECT_EQ(MakeTransferResultDocument(L"", L"transferCancel", "T", &files, extra),
              L"{\"transferResult\":\"transferCancel\",\"transferId\":\"T\",\"files\":[],"
              L"\"custom\":{\"dept\":\"sales\",\"n\":\"3\"}}");
    WDocument emptyExtra;
    ASSERT_TRUE(ParseJson(emptyExtra, L"{}"));
    EXPECT_EQ(MakeTransferResultDocument(L"", L"transferStart", "T", nullptr, emptyExtra),
              L"{\"transferResult\":\"transferStart\",\"transferId\":\"T\",\"custom\":{}}");
}

class JobCallbackSendTest : public CapturedLogTest {
protected:
    std::shared_ptr<CPropertyDataBase> settings_ = std::make_shared<CPropertyDataBase>();
};

// The pauses a report's tries asked for, none waited.
struct RecordedPauses {
    std::vector<std::chrono::milliseconds> asked;
    ReportTries Tries()
    {
        ReportTries tries;
        tries.pause = [this](std::chrono::milliseconds pause) {
            asked.push_back(pause);
            return true;
        };
        return tries;
    }
};

TEST_F(JobCallbackSendTest, ResultReportsTryFiveTimesUntilA2xx)
{
    struct Case {
        std::vector<int> statuses;
        bool delivered;
        std::size_t posts;
    };
    const Case cases[] = {
        {{200}, true, 1}, {{204}, true, 1}, {{302}, false, 5}, {{500}, false, 5}, {{500, 500, 200}, true, 3},
    };
    for (const Case& c : cases) {
        CallbackReceiver receiver(c.statuses);
        int built = 0;
        RecordedPauses pauses;
        const bool delivered = SendTransferResultReport(
            settings_, receiver.Url(), L"Callback TransferStart\t",
            [&] {
                ++built;
                return std::wstring(L"{\"a\":\"x y&z\\\"q\",\"transferResult\":\"transferStart\"}");
            },
            pauses.Tries());
        EXPECT_EQ(delivered, c.delivered) << c.statuses.front();
        // The retry delay (5 s unless the request says), doubling.
        std::vector<std::chrono::milliseconds> expected;
        for (std::size_t i = 1; i < c.posts; ++i)
            expected.push_back(std::chrono::seconds(5 << (i - 1)));
        EXPECT_EQ(pauses.asked, expected) << c.statuses.front();
        const auto requests = receiver.Requests();
        ASSERT_EQ(requests.size(), c.posts) << c.statuses.front();
        EXPECT_EQ(built, static_cast<int>(c.posts)) << "the document is built for each attempt";
        for (const std::string& request : requests) {
            EXPECT_EQ(request.rfind("POST /callback HTTP/1.1\r\n", 0), 0u);
            EXPECT_TRUE(HasHeader(request, "Content-Type: application/json")) << request;
            EXPECT_TRUE(HasHeader(request, "Cache-Control: no-cache")) << request;
            EXPECT_TRUE(HasHeader(request, "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                           "application/x-shockwave-flash, application/vnd.ms-excel, "
                                           "application/vnd.ms-powerpoint, application/msword, */*"))
                << request;
            EXPECT_EQ(BodyOf(request), "{\"a\":\"x%20y%26z\\\"q\",\"transferResult\":\"transferStart\"}");
        }
    }
}

TEST_F(JobCallbackSendTest, NothingGoesOutWithoutAnAddress)
{
    int built = 0;
    EXPECT_FALSE(SendTransferResultReport(
        settings_, L"", L"Callback TransferStart\t",
        [&] {
            ++built;
            return std::wstring(L"{}");
        },
        ReportTries()));
    EXPECT_EQ(built, 0);
    SendTransferFormReport(*settings_, L"transferStatus", L"{}"); // no response URL: nothing to reach
    SendExecuteFileRequest(*settings_, L"http://127.0.0.1:1/", L"");
}

TEST_F(JobCallbackSendTest, FormReportsAndTheExecuteRequestGoOnce)
{
    CallbackReceiver receiver({500});
    settings_->SetResponseUrl(receiver.Url("/response"));
    SendTransferFormReport(*settings_, L"transferStatus", L"{\"transferBytes\":5,\"name\":\"a b\"}");
    SendExecuteFileRequest(*settings_, receiver.Url("/server"), L"/run/this & that.sh");
    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 2u);

    EXPECT_EQ(requests[0].rfind("POST /response HTTP/1.1\r\n", 0), 0u);
    EXPECT_FALSE(HasHeader(requests[0], "Content-Type: application/json"));
    EXPECT_EQ(BodyOf(requests[0]), "_action=transferStatus&_param={\"transferBytes\":5,\"name\":\"a%20b\"}");

    EXPECT_EQ(requests[1].rfind("POST /server HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[1].find("Content-Type: multipart/form-data"), std::string::npos);
    const std::string body = BodyOf(requests[1]);
    EXPECT_NE(body.find("name=\"_action\"\r\n\r\nexecute\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"_filepath\"\r\n\r\n/run/this & that.sh\r\n"), std::string::npos) << body;
}

} // namespace
