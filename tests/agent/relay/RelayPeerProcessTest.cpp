// The built agent program (root) relaying for a peer on another machine
// (a network namespace of the test's own): "/viatransfer" answers any
// address, so its destination is only ever another machine, never a route
// or a service of this one.
#include "engine/http/UrlText.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/MissingTool.h"
#include "tests/support/OtherHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

class RelayPeerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the agent runs as root and the other machine is a namespace";
        if (!host.ready())
            TOLV_MISSING_TOOL(host.failure());
        ASSERT_TRUE(server.started());
        ASSERT_EQ(agent.Start(), "");
        fs::create_directories(place.file("closed"));
        ::chmod(place.file("closed").c_str(), 0700);
        WriteWholeFile(server.root().file("served.bin"), std::string(1000, 's'));
    }

    // A relay step sent from the other machine to the agent's address on
    // the link; the answer's body and status.
    std::string FromOtherMachine(const std::string& action, const std::string& destination)
    {
        std::vector<std::string> command = host.Launcher();
        command.insert(
            command.end(),
            {"curl", "-s", "-m", "20", "-w", "\n%{http_code}", "--form-string", "_action=" + action,
             "--form-string", "_destination=" + destination, "--form-string", "_transferId=R1",
             "--form-string", "_startOffset=0", "--form-string", "_endOffset=99",
             "http://" + host.LinkAddress(0) + ":" + std::to_string(agent.httpPort()) + "/viatransfer"});
        const std::string program = command.front();
        command.erase(command.begin());
        return RunProgram(program, command).output;
    }

    // A "/webpage" download into the folder only root may enter, as a URL.
    std::string InnerDownload(const std::string& address, const std::string& id) const
    {
        const std::string param =
            R"({"action":"download","transferID":")" + id + R"(","mode":"web","downloadPath":")" +
            place.file("closed/" + id) + R"(","retryCount":0,"files":[{"downloadUrl":")" +
            server.NarrowUrl("/served.bin") + R"(","printFileName":"served.bin","fileSize":1000}]})";
        return "http://" + address + ":" + std::to_string(agent.httpPort()) +
               "/webpage?_action=download&_param=" + UrlEscape(param);
    }

    // Whether the agent holds a page download of that id (asked by root on
    // its loopback).
    bool AgentHoldsDownload(const std::string& id)
    {
        const std::string state =
            RunProgram("/usr/bin/curl",
                       {"-s", "-m", "20", "--data",
                        "_action=downloadState&_param=" +
                            UrlEscape(R"({"action":"downloadState","transferID":")" + id + R"("})"),
                        "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/webpage"})
                .output;
        return state.find(R"("transferID":")" + id + "\"") != std::string::npos;
    }

    OtherHost host;
    TransferTestServer server{host};
    AgentProgram agent;
    TempDir place;
};

TEST_F(RelayPeerProcessTest, ADestinationOnThisMachineIsRefusedBeforeItIsReached)
{
    LocalTestServer localService([](const LocalTestServer::Request&) {
        return LocalTestServer::Reply{200, "<file_code>0</file_code>\n"};
    });
    const std::string service = "http://127.0.0.1:" + std::to_string(localService.port()) + "/secret";
    struct Case {
        const char* label;
        std::string action;
        std::string destination;
        std::string innerId; // the download the destination would start
    } cases[] = {
        {"the agent's own page route, slice fetch", "getFileSlice", InnerDownload("127.0.0.1", "inner-1"),
         "inner-1"},
        {"the agent's own page route, file information", "downloadFileInfo",
         InnerDownload("127.0.0.1", "inner-2"), "inner-2"},
        {"the agent at its address on the link", "getFileSlice",
         InnerDownload(host.LinkAddress(0), "inner-3"), "inner-3"},
        {"another service of this machine", "getFileSlice", service, ""},
        {"another service, by name", "getServerInfo",
         "http://localhost:" + std::to_string(localService.port()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FromOtherMachine(c.action, c.destination);
        if (!c.innerId.empty()) {
            EXPECT_FALSE(AgentHoldsDownload(c.innerId)) << "the relay ran the agent's own route";
        }
    }
    EXPECT_TRUE(localService.requests().empty()) << "the relay reached a service of this machine";
    EXPECT_TRUE(fs::is_empty(place.file("closed"))) << "a root-only folder was written for a network peer";
    EXPECT_NE(agent.ErrorLog().find("Refused: the URL's address is this machine's own"), std::string::npos);

    // A transfer server on the other machine is the relay's to reach.
    const std::string answer = FromOtherMachine("getServerInfo", server.NarrowUrl("/up/files"));
    EXPECT_NE(answer.find("<file_code>"), std::string::npos) << answer;
}

} // namespace
} // namespace tolv::test
