// The proxy walk of the HTTP client through a real tinyproxy. The default
// no-proxy list holds 127.0.0.1 and localhost, so the server listens on
// 127.0.0.2; refused proxies are closed ports of 127.0.0.1.
#include "tests/engine/http/HttpClientTestSupport.h"

#include "engine/http/OwnAddresses.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TinyProxy.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

using tolv::test::Exchange;
using tolv::test::RecordedRequest;

namespace {

class ProxyExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tolv::test::TinyProxyProgram().empty())
            TOLV_MISSING_TOOL("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        ASSERT_TRUE(proxy.started());
        ASSERT_TRUE(server.started());
    }

    // An exchange whose proxies come from the list.
    std::unique_ptr<Exchange> Through(const std::vector<std::wstring>& proxies, const std::wstring& url)
    {
        auto exchange = std::make_unique<Exchange>(url, true, 30, true);
        exchange->client.SetProxyUrlListCallback([proxies](const std::wstring&) { return proxies; });
        return exchange;
    }

    // A proxy that refuses: a port held closed for the whole test.
    std::wstring Refused()
    {
        refused.push_back(std::make_unique<tolv::test::RefusingLoopbackPort>());
        return L"http://127.0.0.1:" + std::to_wstring(refused.back()->port());
    }

    RecordedRequest Last() const { return server.WaitForRecords(1).back(); }

    std::vector<std::unique_ptr<tolv::test::RefusingLoopbackPort>> refused;
    tolv::test::TrustTestCa trust;
    tolv::test::TinyProxy proxy;
    tolv::test::TransferTestServer server{"127.0.0.2"};
};

TEST_F(ProxyExchangeTest, OneProxyCarriesTheRequest)
{
    auto exchange = Through({proxy.Url()}, server.Url("/body/5"));
    ASSERT_EQ(exchange->client.Perform(), CURLE_OK);
    EXPECT_EQ(exchange->client.GetExchangeCount(), 1);
    EXPECT_EQ(exchange->response.GetResponseData(), L"abcde");
    EXPECT_NE(Last().Header("Via").find("tinyproxy"), std::string::npos);
}

TEST_F(ProxyExchangeTest, ARefusedProxyMovesOnToTheNext)
{
    auto exchange = Through({Refused(), proxy.Url()}, server.Url("/status/200"));
    ASSERT_EQ(exchange->client.Perform(), CURLE_OK);
    EXPECT_EQ(exchange->client.GetExchangeCount(), 2);
    EXPECT_NE(Last().Header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(server.Records().size(), 1u);
}

TEST_F(ProxyExchangeTest, WhenEveryProxyFailsTheLastAttemptIsDirect)
{
    auto exchange = Through({Refused(), Refused(), Refused()}, server.Url("/status/200"));
    ASSERT_EQ(exchange->client.Perform(), CURLE_OK);
    EXPECT_EQ(exchange->client.GetExchangeCount(), 4);
    EXPECT_FALSE(Last().HasHeader("Via"));
    EXPECT_EQ(Last().peer, "127.0.0.1");
}

// A proxy would connect to the URL's host for the client: a host of this
// machine on a port of the process's own servers is refused before any
// proxy is asked.
TEST_F(ProxyExchangeTest, NoProxyIsAskedForTheProcesssOwnServer)
{
    InstallOwnServerPorts({static_cast<std::uint16_t>(server.port())});
    auto exchange = Through({proxy.Url()}, server.Url("/status/200"));
    EXPECT_EQ(exchange->client.Perform(), CTolvCURL::OWN_ADDRESS_REFUSED);
    InstallOwnServerPorts({});
    EXPECT_EQ(exchange->client.GetExchangeCount(), 0);
    EXPECT_TRUE(server.Records().empty());
    EXPECT_EQ(proxy.Log().find(std::to_string(server.port())), std::string::npos) << proxy.Log();
}

TEST_F(ProxyExchangeTest, AHostOnlyEntryTakesThePortOfTheRequestsScheme)
{
    // With nothing on 80 and 443 of 127.0.0.1 the entry is tried there,
    // fails, and the direct attempt follows.
    if (tolv::test::LoopbackPortAccepts(80) || tolv::test::LoopbackPortAccepts(443))
        GTEST_SKIP() << "this machine serves on 127.0.0.1 port 80 or 443";
    for (bool tls : {false, true}) {
        auto exchange = Through({L"127.0.0.1"}, server.Url("/status/200", tls));
        ASSERT_EQ(exchange->client.Perform(), CURLE_OK) << tls;
        EXPECT_EQ(exchange->client.GetExchangeCount(), 2) << tls;
    }
}

TEST_F(ProxyExchangeTest, HttpsThroughConnectReportsTheServersStatus)
{
    auto exchange = Through({proxy.Url()}, server.Url("/status/404", true));
    ASSERT_EQ(exchange->client.Perform(), CURLE_OK);
    EXPECT_EQ(exchange->client.GetExchangeCount(), 1);
    EXPECT_EQ(exchange->response.GetStatusCode(), 404);
    EXPECT_NE(exchange->response.GetResponseMessage().find(L"200"), std::wstring::npos);
    EXPECT_EQ(Last().scheme, "https");
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos);
}

TEST_F(ProxyExchangeTest, NoProxyWithoutTheFlagAnEmptyListOrANoProxyHost)
{
    Exchange noFlag(server.Url("/status/200"));
    noFlag.client.SetProxyUrlListCallback(
        [this](const std::wstring&) { return std::vector<std::wstring>{proxy.Url()}; });
    ASSERT_EQ(noFlag.client.Perform(), CURLE_OK);
    EXPECT_EQ(noFlag.client.GetExchangeCount(), 1);
    EXPECT_FALSE(Last().HasHeader("Via"));

    auto emptyList = Through({}, server.Url("/status/200"));
    ASSERT_EQ(emptyList->client.Perform(), CURLE_OK);
    EXPECT_EQ(emptyList->client.GetExchangeCount(), 1);

    // With the flag and no call-back the configuration of this platform
    // names no proxy.
    Exchange noCallback(server.Url("/status/200"), true, 30, true);
    ASSERT_EQ(noCallback.client.Perform(), CURLE_OK);
    EXPECT_EQ(noCallback.client.GetExchangeCount(), 1);

    auto listed = Through({proxy.Url()}, server.Url("/status/200"));
    listed->client.SetNoProxyDomain("127.0.0.2");
    ASSERT_EQ(listed->client.Perform(), CURLE_OK);
    EXPECT_EQ(server.WaitForRecords(4).size(), 4u);
    for (const RecordedRequest& request : server.Records())
        EXPECT_FALSE(request.HasHeader("Via")) << request.target;
}

} // namespace
