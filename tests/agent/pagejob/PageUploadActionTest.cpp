// A page upload driven as a page drives it: "upload", "addUploadFiles" and
// "uploadState" over the page WebSocket, reaching a real dispatcher with the
// page jobs, which uploads to the test transfer server.
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/pagejob/PageJobFactory.h"
#include "agent/webpage/PageTransferActions.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace tolv::test;

namespace {

class PageUploadActionTest : public PageServerTest {
protected:
    void SetUp() override
    {
        PageServerTest::SetUp();
        if (HasFatalFailure())
            return;
        std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
        database->SetSqlitePath(databaseFolder.path());
        ASSERT_TRUE(database->CreateTable());
        pageJobs = std::make_shared<CActivateTransferManagerThread>(
            IdleDispatcherEnvironment(std::make_shared<CPageJobFactory>(
                CPageJobFactory::NoCommandJobs{}, std::make_shared<IdleMonitoringOutbox>())));
        InstallPageTransferDispatcher(pageJobs);
        ws = std::make_unique<TlsWebsocketClient>(false);
        ASSERT_TRUE(ws->Connect(PeerWsPort(), "http://127.0.0.1:3000"));
    }
    void TearDown() override
    {
        ws.reset();
        PageServerTest::TearDown();
        pageJobs.reset();
        CTransferInfoDBManager::FreeInstance();
    }

    // The page's reply to one message.
    std::string Ask(const std::string& message)
    {
        EXPECT_TRUE(ws->Send(message));
        const WebsocketMessage reply = ws->Read();
        EXPECT_TRUE(reply.ok);
        return reply.data;
    }

    // The state document of the transfer, polled over the WebSocket until
    // its state is final (or the job is gone: an empty text).
    std::string PollUntilFinal(const std::string& id)
    {
        std::string last;
        WaitUntil([&] {
            const std::string reply =
                Ask(R"({"uuid":"s","action":"uploadState","transferID":)" + JsonQuoted(id) + "}");
            if (reply.find(R"("success":true)") == std::string::npos)
                return true;
            last = reply;
            for (const char* word : {"Complete", "Cancel", "Error"})
                if (reply.find(std::string("\\\"transferState\\\":\\\"") + word + "\\\"") !=
                    std::string::npos)
                    return true;
            return false;
        });
        return last;
    }

    std::string Source(const std::string& name, std::size_t size, char seed)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(seed + (i * 13) % 241);
        const std::string path = sources.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    TempDir databaseFolder;
    TempDir sources;
    TransferTestServer server;
    std::shared_ptr<CActivateTransferManagerThread> pageJobs;
    std::unique_ptr<TlsWebsocketClient> ws;
};

TEST_F(PageUploadActionTest, AnUploadFedByAddedBatchesDeliversEveryFileAndLeavesAfterTheFinalRead)
{
    const std::string a = Source("a.bin", 150000, 'a');
    const std::string b = Source("b.bin", 3000, 'b');
    const std::string c = Source("c.bin", 70000, 'c');
    const std::string start =
        R"({"uuid":"u","action":"upload","mode":"NVU","transferID":"page-up","sessionCount":2,)"
        R"("sliceSize":65536,"lastFiles":false,"transferServer":)" +
        JsonQuoted(server.NarrowUrl("/up/files")) + R"(,"files":[{"filePath":)" + JsonQuoted(a) + "}]}";
    EXPECT_EQ(Ask(start), R"({"uuid":"u","action":"upload","result":{"success":true}})");
    // The start is queued: the batches are taken once the job is there.
    std::string added;
    const std::string first =
        R"({"uuid":"f","action":"addUploadFiles","transferID":"page-up","files":[{"filePath":)" +
        JsonQuoted(b) + "}]}";
    WaitUntil([&] { return (added = Ask(first)).find(R"("success":true)") != std::string::npos; });
    EXPECT_EQ(added, R"({"uuid":"f","action":"addUploadFiles","result":{"success":true}})");
    EXPECT_EQ(
        Ask(R"({"uuid":"g","action":"addUploadFiles","transferID":"page-up","lastFiles":true,"files":[{"filePath":)" +
            JsonQuoted(c) + "}]}"),
        R"({"uuid":"g","action":"addUploadFiles","result":{"success":true}})");

    const std::string final = PollUntilFinal("page-up");
    ASSERT_NE(final.find(R"(\"transferState\":\"Complete\")"), std::string::npos) << final;
    // Every file arrived whole.
    std::map<std::string, std::string> names;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "page-up" && event.verb == "getFileInfo")
            names[event.fileId] = event.Value("name");
    std::map<std::string, std::string> arrived;
    for (const auto& file : names) {
        std::ifstream in(server.UploadOutput("page-up", file.first), std::ios::binary);
        arrived[file.second].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(arrived.size(), 3u);
    for (const std::string& path : {a, b, c}) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(arrived[path.substr(path.rfind('/') + 1)], bytes) << path;
    }
    EXPECT_TRUE(server.UploadViolations().empty());
    // The final state was read: the job leaves and the page's next poll
    // finds none.
    EXPECT_TRUE(WaitUntil([&] { return !pageJobs->HasWebpageUploadTransferID("page-up"); }));
}

} // namespace
