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

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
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
    const std::string download =
        R"("mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
        R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":0,)"
        R"("files":[{"downloadUrl":)" +
        JsonQuoted(server.NarrowUrl("/status/404")) + R"(,"printFileName":"missing.bin","fileSize":1000}])";
    const std::string upload =
        R"("mode":"NVU","sliceSize":65536,"sessionCount":1,"lastFiles":true,"retryCount":0,)"
        R"("transferServer":)" +
        JsonQuoted(server.NarrowUrl("/status/500")) + R"(,"files":[{"filePath":)" +
        JsonQuoted(local.file("source.bin")) + "}]";
    struct Case {
        const char* kind;
        const std::string& members;
        bool endRead; // the page polls until it reads the final state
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
            << "still open:\n"
            << JoinLines(StoresOpen(agent, id));
    }
}

// Every store's write-ahead log beneath the folder, with its size in bytes.
std::map<std::string, std::uintmax_t> LogsBelow(const std::string& folder)
{
    std::map<std::string, std::uintmax_t> logs;
    boost::system::error_code error;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        if (path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0)
            logs[path] = boost::filesystem::file_size(it->path(), error);
    }
    return logs;
}

// The stores copy their logs back as a job goes: through a job of many small
// files and after it, while the agent still runs, no store's log holds more
// than a few MiB (the job's own stores held over 40 MiB each for its run, and
// the shared ones as much until the agent stopped).
TEST(PageJobStoresTest, TheStoresLogsStaySmallThroughAJobOfManyFiles)
{
    constexpr int kFiles = 10000;
    constexpr std::uintmax_t kLogBound = 16u << 20;
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    std::string files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteWholeFile(server.root().file(name), std::string(100, 'm'));
        files += std::string(i ? "," : "") + R"({"downloadUrl":)" + JsonQuoted(server.NarrowUrl("/" + name)) +
                 R"(,"printFileName":)" + JsonQuoted(name) + R"(,"fileSize":100})";
    }
    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(
        page.Ask(R"({"uuid":"go","action":"download","transferID":"many","mode":"NVD","downloadPath":)" +
                 JsonQuoted(local.path()) + R"(,"sessionCount":4,"resumeType":"overwrite","files":[)" +
                 files + "]}"),
        R"({"uuid":"go","action":"download","result":{"success":true}})");
    // The largest each log grew to, looked at between the polls and once
    // the job has ended.
    std::map<std::string, std::uintmax_t> largest;
    const auto look = [&] {
        for (const auto& [path, size] : LogsBelow(agent.folder().path()))
            largest[path] = std::max(largest[path], size);
    };
    std::string state;
    WaitUntil(
        [&] {
            look();
            state = PageSocket::TransferState(page.State("download", "many"));
            return state == "Complete" || state == "Cancel" || state == "Error";
        },
        std::chrono::seconds(120));
    look();
    EXPECT_EQ(state, "Complete") << agent.ErrorLog();
    for (const auto& [path, size] : largest)
        EXPECT_LE(size, kLogBound) << path;
}

// A store file of the agent's that is no database, or a damaged one, is set
// aside under a dated name at the agent's start, logged in one line, and a
// new store takes its place: the page's transfers go on without the store
// failing at every use, in this run and the next.
TEST(PageJobStoresTest, AnUnreadableStoreIsSetAsideOnceAndMadeAgain)
{
    namespace fs = boost::filesystem;
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(server.root().file("stored.bin"), std::string(100000, 's'));
    AgentProgram agent;
    const auto downloadOnce = [&](const std::string& id) {
        ASSERT_TRUE(agent.Start().empty());
        PageSocket page(agent.wsPort());
        ASSERT_TRUE(page.connected());
        ASSERT_EQ(
            page.Ask(
                R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) +
                R"(,"mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
                R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                JsonQuoted(server.NarrowUrl("/stored.bin")) +
                R"(,"printFileName":"stored.bin","fileSize":100000}]})"),
            R"({"uuid":"go","action":"download","result":{"success":true}})");
        EXPECT_EQ(page.FinalState("download", id), "Complete") << agent.ErrorLog();
        agent.Stop();
    };
    downloadOnce("stores-first");
    ASSERT_FALSE(HasFatalFailure());

    // What each store file becomes while the agent is down.
    const std::string folder = agent.folder().file("agent/transferInfo");
    const std::map<std::string, std::string> spoiled = {
        {"transferInfo", "plain text where the requests were\n"},
        {"downloadResumeFileInfo", std::string("SQLite format 3") + '\0' + std::string(4096, '\x5a')},
        {"domain", std::string(8192, '\0').replace(0, 6, "PK\x03\x04\x14\x00")},
    };
    for (const auto& store : spoiled) {
        ASSERT_TRUE(fs::exists(folder + "/" + store.first)) << store.first;
        WriteWholeFile(folder + "/" + store.first, store.second);
    }
    downloadOnce("stores-second");
    downloadOnce("stores-third");

    // No use of a store failed: the library's reason shows only where a
    // store was set aside.
    const std::string errors = agent.ErrorLog();
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("not a database") != std::string::npos || line.find("malformed") != std::string::npos) {
            EXPECT_NE(line.find(" was unreadable ("), std::string::npos) << line;
        }
    }
    for (const auto& store : spoiled) {
        SCOPED_TRACE(store.first);
        const std::string path = folder + "/" + store.first;
        std::vector<std::string> aside;
        for (fs::directory_iterator it(folder), end; it != end; ++it)
            if (it->path().filename().string().rfind(store.first + ".unreadable-", 0) == 0)
                aside.push_back(it->path().string());
        ASSERT_EQ(aside.size(), 1u) << JoinLines(aside);
        EXPECT_TRUE(ReadWholeFile(aside.front()) == store.second);
        EXPECT_EQ(ReadWholeFile(path).substr(0, 16), std::string("SQLite format 3") + '\0');
        std::size_t lines = 0;
        for (std::size_t at = errors.find(path + " was unreadable"); at != std::string::npos;
             at = errors.find(path + " was unreadable", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << errors;
        EXPECT_NE(errors.find("set aside as " + aside.front()), std::string::npos) << errors;
    }
}

} // namespace
} // namespace tolv::test
