// The stores of a page transfer, through the agent program: a job that has
// ended holds none of its stores open, whether or not the page has read its
// final state. Each store open is three descriptors (the file, its log and
// its index), so jobs that ended without letting go of theirs ran the agent
// out of descriptors.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolv::test {
namespace {

// What the agent holds open in the transfer's own store folder.
std::vector<std::string> StoresOpen(const AgentProgram& agent, const std::string& transferId)
{
    std::vector<std::string> open;
    for (const std::string& path : FilesOpenBelow(agent.pid(), agent.folder().path()))
        if (path.find("/" + transferId + "/") != std::string::npos)
            open.push_back(path);
    return open;
}

TEST(PageJobStoresTest, AJobThatEndedHoldsNoStoreOpenWhetherOrNotItsEndWasRead)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(local.file("source.bin"), std::string(100000, 's'));
    const std::string download = R"("mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
                                 R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":0,)"
                                 R"("files":[{"downloadUrl":)" +
                                 JsonQuoted(server.NarrowUrl("/status/404")) +
                                 R"(,"printFileName":"missing.bin","fileSize":1000}])";
    const std::string upload = R"("mode":"NVU","sliceSize":65536,"sessionCount":1,"lastFiles":true,"retryCount":0,)"
                               R"("transferServer":)" +
                               JsonQuoted(server.NarrowUrl("/status/500")) + R"(,"files":[{"filePath":)" +
                               JsonQuoted(local.file("source.bin")) + "}]";
    struct Case {
        const char* kind;
        const std::string& members;
        bool endRead;  // the page polls until it reads the final state
    } cases[] = {
        {"download", download, true},
        {"download", download, false},
        {"upload", upload, true},
        {"upload", upload, false},
    };
    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    int number = 0;
    for (const Case& c : cases) {
        const std::string id = std::string("stores-") + c.kind + "-" + std::to_string(++number);
        SCOPED_TRACE(id);
        ASSERT_EQ(page.Ask(R"({"uuid":"go","action":")" + std::string(c.kind) + R"(","transferID":)" +
                           JsonQuoted(id) + "," + c.members + "}"),
                  R"({"uuid":"go","action":")" + std::string(c.kind) + R"(","result":{"success":true}})");
        if (c.endRead) {
            EXPECT_EQ(page.FinalState(c.kind, id), "Error");
        } else {
            // The failure is logged while the job still runs.
            ASSERT_TRUE(WaitUntil([&] { return agent.ErrorLog().find(id) != std::string::npos; }))
                << agent.ErrorLog();
        }
        EXPECT_TRUE(WaitUntil([&] { return StoresOpen(agent, id).empty(); }))
            << "still open:\n" << JoinLines(StoresOpen(agent, id));
    }
}

} // namespace
} // namespace tolv::test
