// "code" and "add" of the built program against the agent's own local
// server, with the cloud dispatch service played by the test.
#include "agent/cloud/WebsocketSailsClient.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FakeCloud.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

using namespace tolv::test;

namespace {

class LinkingAgainstServerTest : public LocalServerTest {
protected:
    std::string program = AgentBinaryPath();
};

TEST_F(LinkingAgainstServerTest, CodeAndAddReachTheRunningServer)
{
    if (program.empty() || !boost::filesystem::exists(program))
        GTEST_SKIP() << "the agent program cannot be located";
    auto cloud = std::make_shared<FakeCloud>();
    CWebsocketSailsClient::Instance()->SetCloudSession(cloud);
    CTolvagentConfig::Instance()->SetUniqueCode("LINK-77");

    const ProgramResult code = RunProgram(program, {"code"});
    EXPECT_EQ(code.output, "LINK-77\n");
    EXPECT_EQ(code.exitCode, 0);

    const ProgramResult added = RunProgram(program, {"add"}, "user@example.com\nsecret\n");
    EXPECT_EQ(added.output, "Pellwick account\nYour email : Password : ******\nAdding device\ntrue\n");
    EXPECT_EQ(added.exitCode, 0);
    ASSERT_EQ(cloud->Events().size(), 1u);
    const FakeCloud::Event event = cloud->Last();
    EXPECT_EQ(event.name, "register");
    EXPECT_EQ(event.data, (std::map<std::string, std::string>{{"id", "user@example.com"},
                                                              {"password", CEncryption().MD5String("secret")},
                                                              {"uniqueCode", "LINK-77"}}));
}

} // namespace
