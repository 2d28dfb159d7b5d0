// A page request that waits for the cloud service's answer through the local
// server: at the end of its wait it gets the failure answer, exactly once.
#include "agent/cloud/WebsocketSailsClient.h"
#include "engine/config/TolvagentConfig.h"
#include "tests/agent/support/FakeCloud.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

using namespace tolv::test;

namespace {

class CloudPageWaitTest : public LocalServerTest {
protected:
    void TearDown() override
    {
        LocalServerTest::TearDown();
        CWebsocketSailsClient::SetAnswerWait(CWebsocketSailsClient::ANSWER_WAIT);
    }
};

TEST_F(CloudPageWaitTest, AWaitThatPassesItsBoundIsAnsweredWithTheFailure)
{
    CWebsocketSailsClient::SetAnswerWait(std::chrono::milliseconds(300));
    auto cloud = std::make_shared<FakeCloud>();
    CWebsocketSailsClient::Instance()->SetCloudSession(cloud);
    CTolvagentConfig::Instance()->SetUniqueId("dev-9");

    for (const char* route : {"/getDevices", "/checkDevice"}) {
        SCOPED_TRACE(route);
        const std::string answer =
            Curl({"-i", "--raw", "-F", "_user=u", "-F", "_password=p", HttpsUrl(route)});
        EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
        EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
        EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n") << "no body";
        EXPECT_EQ(CWebsocketSailsClient::Instance()->WaitingRequestCount(), 0u);
        // The service's answer after the bound is dropped.
        EXPECT_FALSE(CWebsocketSailsClient::Instance()->AnswerRequest(cloud->Last().requestId, "[]"));
    }
}

} // namespace
