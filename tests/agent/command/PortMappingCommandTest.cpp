// "addPortMapping" against a fake gateway on 127.0.0.1, reached through its
// description URL (nothing is discovered), with the agent's local server
// running and deleting every mapping when it stops.
#include "agent/command/PortMapper.h"

#include "agent/localserver/MongooseServer.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include "tests/agent/support/FakeGateway.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

namespace tolv::test {
namespace {

constexpr const char* kMachineAddress = "10.20.30.40";

class PortMappingCommandTest : public LocalServerTest {
protected:
    std::string ExtraAgentConf() const override { return R"(, "developerMode": true)"; }

    void SetUp() override
    {
        LocalServerTest::SetUp();
        const std::string url = gateway.DescriptionUrl();
        CMongooseServer::Instance()->SetGatewayAccess(
            GatewayAccess{[] {
                              return std::set<std::wstring>{Utf8ToWide(kMachineAddress), L"192.168.7.9"};
                          },
                          [this, url] {
                              ++gatewaysFound;
                              return InternetGatewayAt(url);
                          }});
    }

    static std::string Map(const std::string& parameters)
    {
        WDocument document;
        EXPECT_TRUE(ParseJson(document, Utf8ToWide(parameters)));
        return portmappingcommand::AddPortMapping(document);
    }

    static std::string Mapped(const std::string& externalPort)
    {
        return R"({"value":true,"externalIp":"203.0.113.7","externalPort":")" + externalPort + R"("})";
    }

    void UseSsl()
    {
        WriteWholeFile(agent.file("host.conf"), R"({"host": "", "useSsl": true})");
        ASSERT_TRUE(CTolvagentConfig::Instance()->Parse());
        ASSERT_TRUE(CTolvagentConfig::Instance()->IsSsl());
    }

    FakeGateway gateway;
    int gatewaysFound = 0;
};

TEST_F(PortMappingCommandTest, AddressesTheMachineDoesNotCarrySendNothing)
{
    for (const char* parameters : {R"({"ip":"127.0.0.1"})", R"({"ip":"0.0.0.0"})", R"({"ip":"10.20.30.41"})",
                                   R"({"ip":""})", R"({})", R"({"ip":["10.20.30.40"]})"}) {
        SCOPED_TRACE(parameters);
        EXPECT_EQ(Map(parameters), R"({"value":false})");
    }
    EXPECT_EQ(gatewaysFound, 0);
    EXPECT_TRUE(gateway.Calls().empty());
}

TEST_F(PortMappingCommandTest, MapsTheServerPortAndDeletesEveryMappingAtStop)
{
    const std::string httpPort = std::to_string(this->httpPort);
    const std::string httpsPort = std::to_string(this->httpsPort);
    ASSERT_EQ(Map(R"({"ip":"10.20.30.40"})"), Mapped(httpPort));
    EXPECT_EQ(gateway.Actions(), (std::vector<std::string>{"GetExternalIPAddress", "AddAnyPortMapping",
                                                           "GetSpecificPortMappingEntry"}));
    const FakeGateway::Call add = gateway.Calls()[1];
    EXPECT_EQ(add.args, (std::map<std::string, std::string>{{"NewExternalPort", httpPort},
                                                            {"NewInternalPort", httpPort},
                                                            {"NewInternalClient", kMachineAddress},
                                                            {"NewProtocol", "TCP"},
                                                            {"NewPortMappingDescription", "TOLVANE NV"},
                                                            {"NewEnabled", "1"},
                                                            {"NewRemoteHost", ""},
                                                            {"NewLeaseDuration", "0"}}));

    // With "useSsl" the HTTPS server is mapped; a port the gateway holds
    // already makes it reserve another, which is the one answered and
    // remembered.
    UseSsl();
    gateway.TakePort(httpsPort, "40001");
    ASSERT_EQ(Map(R"({"ip":"192.168.7.9"})"), Mapped("40001"));
    const auto mappings = gateway.Mappings();
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings.at("40001").internalPort, httpsPort);
    EXPECT_EQ(mappings.at("40001").internalClient, "192.168.7.9");
    EXPECT_EQ(CMongooseServer::Instance()->GetExternalPorts(), (std::vector<std::string>{httpPort, "40001"}));

    CMongooseServer::FreeInstance();
    EXPECT_TRUE(gateway.Mappings().empty());
    std::vector<std::string> deleted;
    for (const FakeGateway::Call& call : gateway.Calls())
        if (call.action == "DeletePortMapping") {
            deleted.push_back(call.args.at("NewExternalPort"));
            EXPECT_EQ(call.args.at("NewProtocol"), "TCP");
        }
    EXPECT_EQ(deleted, (std::vector<std::string>{httpPort, "40001"}));
}

TEST_F(PortMappingCommandTest, GatewayRefusalsAnswerFalseAndLeaveNoMapping)
{
    const struct {
        const char* name;
        std::function<void(FakeGateway&)> arrange;
        std::vector<std::string> actions;
    } cases[] = {
        {"no external address", [](FakeGateway& g) { g.SetExternalIp(""); }, {"GetExternalIPAddress"}},
        {"mapping refused",
         [](FakeGateway& g) { g.RefuseMapping(true); },
         {"GetExternalIPAddress", "AddAnyPortMapping"}},
        // Added but not read back: deleted at once, not remembered.
        {"read-back fails",
         [](FakeGateway& g) { g.FailReadBack(true); },
         {"GetExternalIPAddress", "AddAnyPortMapping", "GetSpecificPortMappingEntry", "DeletePortMapping"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway own;
        c.arrange(own);
        const std::string url = own.DescriptionUrl();
        CMongooseServer::Instance()->SetGatewayAccess(
            GatewayAccess{[] { return std::set<std::wstring>{Utf8ToWide(kMachineAddress)}; },
                          [url] { return InternetGatewayAt(url); }});
        EXPECT_EQ(Map(R"({"ip":"10.20.30.40"})"), R"({"value":false})");
        EXPECT_EQ(own.Actions(), c.actions);
        EXPECT_TRUE(own.Mappings().empty());
        EXPECT_TRUE(CMongooseServer::Instance()->GetExternalPorts().empty());
    }

    // No gateway at all.
    CMongooseServer::Instance()->SetGatewayAccess(
        GatewayAccess{[] { return std::set<std::wstring>{Utf8ToWide(kMachineAddress)}; },
                      [] { return std::unique_ptr<CInternetGateway>(); }});
    EXPECT_EQ(Map(R"({"ip":"10.20.30.40"})"), R"({"value":false})");
}

} // namespace
} // namespace tolv::test
