// Several page downloads at once through the agent program, each polled by
// its own page: every state question gets its answer while the others run
// and end, however slowly the transfer server serves them.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tolv::test {
namespace {

constexpr int kDownloads = 4;
constexpr std::size_t kPollFileSize = 8 * 1024 * 1024;

std::string StateOf(const std::string& reply)
{
    rapidjson::Document document;
    document.Parse(reply.c_str());
    if (!document.IsObject() || !document.HasMember("result") || !document["result"].IsObject() ||
        !document["result"].HasMember("value") || !document["result"]["value"].IsString())
        return std::string();
    rapidjson::Document state;
    state.Parse(document["result"]["value"].GetString());
    return state.IsObject() && state.HasMember("transferState") && state["transferState"].IsString()
               ? state["transferState"].GetString()
               : std::string();
}

// What one page saw of its download.
struct PageRun {
    bool started = false;
    int polls = 0;
    int unanswered = 0;
    std::string lastState;
};

TEST(PageDownloadPollTest, EveryPollOfSeveralDownloadsAtOnceIsAnswered)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    for (int i = 0; i < kDownloads; ++i) {
        const std::string served = server.root().file("big" + std::to_string(i) + ".bin");
        WriteWholeFile(served, "");
        boost::filesystem::resize_file(served, kPollFileSize);  // sparse: zeros, no disk
    }

    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;

    std::vector<PageRun> runs(kDownloads);
    std::vector<std::thread> pages;
    for (int i = 0; i < kDownloads; ++i) {
        pages.emplace_back([&, i] {
            PageRun& run = runs[i];
            TlsWebsocketClient ws(false);
            if (!ws.Connect(agent.wsPort()))
                return;
            const std::string name = "big" + std::to_string(i) + ".bin";
            const std::string id = "poll-" + std::to_string(i);
            // Slow enough that all four run together for a while, and in
            // slices small enough that their rows keep the stores busy.
            const std::string url = server.NarrowUrl("/" + name + "?throttle=262144");
            const std::string start =
                R"({"uuid":"go","action":"download","transferID":")" + id + R"(","mode":"NVD","downloadPath":")" +
                local.path() +
                R"(","sliceSize":65536,"sessionCount":4,"resumeType":"overwrite","resume":true,"files":[{"downloadUrl":")" +
                url + R"(","printFileName":")" + name + R"(","fileSize":)" + std::to_string(kPollFileSize) + "}]}";
            if (!ws.Send(start) || !ws.Read(std::chrono::seconds(60)).ok)
                return;
            run.started = true;
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(180);
            while (std::chrono::steady_clock::now() < bound) {
                ++run.polls;
                if (!ws.Send(R"({"uuid":"s","action":"downloadState","transferID":")" + id + R"("})"))
                    return;
                // Against a hang only: an answer that does not come in this
                // long is one the page never gets.
                const WebsocketMessage reply = ws.Read(std::chrono::seconds(30));
                if (!reply.ok) {
                    ++run.unanswered;
                    return;
                }
                run.lastState = StateOf(reply.data);
                if (run.lastState == "Complete" || run.lastState == "Error" || run.lastState == "Cancel")
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    for (std::thread& page : pages)
        page.join();

    for (int i = 0; i < kDownloads; ++i) {
        SCOPED_TRACE("download " + std::to_string(i));
        EXPECT_TRUE(runs[i].started);
        EXPECT_EQ(runs[i].unanswered, 0) << "after " << runs[i].polls << " polls";
        EXPECT_EQ(runs[i].lastState, "Complete");
        const std::string name = "big" + std::to_string(i) + ".bin";
        EXPECT_EQ(boost::filesystem::file_size(local.file(name)), kPollFileSize);
    }
}

} // namespace
} // namespace tolv::test
