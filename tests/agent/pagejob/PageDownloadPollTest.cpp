// Page jobs through the agent program, polled by their pages. Several page
// downloads at once: every state question gets its answer while the others
// run and end, however slowly the transfer server serves them. A job while
// the whole agent is frozen (SIGSTOP, then SIGCONT: what a laptop's suspend
// does to it) for at least the page's check time, while the page polls
// every second: the page's next polls keep the job, which ends as it would
// have without the freeze. The check time is the request's own, short
// enough for a test; the freeze must reach it, since only a stall that long
// counts as one.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
        boost::filesystem::resize_file(served, kPollFileSize); // sparse: zeros, no disk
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
                R"({"uuid":"go","action":"download","transferID":")" + id +
                R"(","mode":"NVD","downloadPath":")" + local.path() +
                R"(","sliceSize":65536,"sessionCount":4,"resumeType":"overwrite","resume":true,"files":[{"downloadUrl":")" +
                url + R"(","printFileName":")" + name + R"(","fileSize":)" + std::to_string(kPollFileSize) +
                "}]}";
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

// The agent stopped by its pid for the object's life.
class FrozenAgent {
public:
    explicit FrozenAgent(pid_t agent) : agent_(agent) { stopped_ = ::kill(agent_, SIGSTOP) == 0; }
    ~FrozenAgent()
    {
        if (stopped_)
            ::kill(agent_, SIGCONT);
    }
    FrozenAgent(const FrozenAgent&) = delete;
    FrozenAgent& operator=(const FrozenAgent&) = delete;
    bool stopped() const { return stopped_; }

private:
    pid_t agent_;
    bool stopped_ = false;
};

// A page that asks for the transfer's state every second on a connection
// of its own, until the state is final or the page is told to stop.
class PollingPage {
public:
    PollingPage(int wsPort, std::string kind, std::string id)
        : socket_(wsPort), kind_(std::move(kind)), id_(std::move(id)), thread_([this] { Run(); })
    {
    }
    ~PollingPage()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    PollingPage(const PollingPage&) = delete;
    PollingPage& operator=(const PollingPage&) = delete;

    // The number of answers read so far, and the last state they read.
    std::size_t Answers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    std::string LastState()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    // True once an answer after the first `after` read that state; false
    // when the state became final otherwise.
    bool WaitForState(const std::string& state, std::size_t after = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto read = [&] { return answers_ > after && PageSocket::TransferState(last_) == state; };
        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return read() || final_; });
        return read();
    }
    // True once `count` answers came after `answers`, or the state is final.
    bool WaitForAnswers(std::size_t after, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120),
                                 [&] { return answers_ >= after + count || final_; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && !final_) {
            lock.unlock();
            const std::string document = socket_.State(kind_, id_);
            lock.lock();
            if (!document.empty()) {
                ++answers_;
                last_ = document;
                const std::string state = PageSocket::TransferState(document);
                final_ = state == "Complete" || state == "Cancel" || state == "Error";
            }
            changed_.notify_all();
            // The page's pace: one question a second.
            changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
        }
    }

    PageSocket socket_;
    const std::string kind_;
    const std::string id_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool final_ = false;
    std::size_t answers_ = 0;
    std::string last_;
    std::thread thread_;
};

struct FreezeRow {
    const char* name;
    bool download;
    unsigned checkSeconds;  // the request's "browserCheckTime"
    unsigned frozenSeconds; // how long the agent is stopped
    // The page's answers before the freeze: 1 freezes a job whose engine
    // may not have ticked yet, more one that runs.
    std::size_t answersBefore;
};

void PrintTo(const FreezeRow& row, std::ostream* out)
{
    *out << row.name;
}

// A check time above the ten seconds that a stall leaves the page to poll
// again; the freezes reach it or pass it.
const FreezeRow kFreezeRows[] = {
    {"ADownloadFrozenAsItStarts", true, 11, 11, 1},
    {"ADownloadFrozenForItsCheckTime", true, 11, 11, 4},
    {"ADownloadFrozenLongerThanItsCheckTime", true, 11, 16, 4},
    {"AnUploadFrozenAsItStarts", false, 11, 11, 1},
    {"AnUploadFrozenForItsCheckTime", false, 11, 11, 4},
};

class PageJobFreezeTest : public ::testing::TestWithParam<FreezeRow> {};

TEST_P(PageJobFreezeTest, ThePagesPollsAfterTheFreezeKeepTheJob)
{
    const FreezeRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    const std::string bytes(1000, 'f');
    std::string members;
    if (row.download) {
        WriteWholeFile(server.root().file("frozen.bin"), bytes);
        members = R"("mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
                  R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                  JsonQuoted(server.NarrowUrl("/frozen.bin?slice.hold=frozen")) +
                  R"(,"printFileName":"frozen.bin","fileSize":1000}])";
    } else {
        WriteWholeFile(local.file("frozen.bin"), bytes);
        members = R"("mode":"NVU","sliceSize":65536,"sessionCount":1,"lastFiles":true,"transferServer":)" +
                  JsonQuoted(server.NarrowUrl("/up/files?attachFile.hold=frozen")) +
                  R"(,"files":[{"filePath":)" + JsonQuoted(local.file("frozen.bin")) + "}]";
    }
    members += ",\"browserCheckTime\":" + std::to_string(row.checkSeconds);

    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket starter(agent.wsPort());
    ASSERT_TRUE(starter.connected());
    const std::string kind = row.download ? "download" : "upload";
    const std::string id = std::string("freeze-") + row.name;
    ASSERT_EQ(starter.Ask(R"({"uuid":"go","action":")" + kind + R"(","transferID":)" + JsonQuoted(id) + "," +
                          members + "}"),
              R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
    // The transfer waits at the server for its bytes while the page polls.
    ASSERT_TRUE(server.WaitForHold("frozen"));
    PollingPage page(agent.wsPort(), kind, id);
    ASSERT_TRUE(page.WaitForState("Transferring"));
    ASSERT_TRUE(page.WaitForAnswers(0, row.answersBefore));
    ASSERT_EQ(PageSocket::TransferState(page.LastState()), "Transferring") << page.LastState();

    {
        FrozenAgent frozen(agent.pid());
        ASSERT_TRUE(frozen.stopped());
        // The freeze itself: the time the agent does not run.
        std::this_thread::sleep_for(std::chrono::seconds(row.frozenSeconds));
    }
    // The page goes on asking; the transfer is held until its polls after
    // the freeze have spanned the check time, so that a watchdog that
    // cancels after the freeze has had its ticks to do so.
    const std::size_t thawed = page.Answers();
    EXPECT_TRUE(page.WaitForAnswers(thawed, row.checkSeconds + 2));
    EXPECT_NE(PageSocket::TransferState(page.LastState()), "Cancel") << page.LastState();
    server.Release("frozen");
    ASSERT_TRUE(page.WaitForState("Complete", thawed)) << page.LastState() << "\n" << agent.ErrorLog();
    if (row.download) {
        EXPECT_TRUE(ReadWholeFile(local.file("frozen.bin")) == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageJobFreezeTest, ::testing::ValuesIn(kFreezeRows),
                         [](const ::testing::TestParamInfo<FreezeRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
