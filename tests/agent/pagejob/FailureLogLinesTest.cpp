// The transfer-error log as an operator reads it after a page transfer
// failed, through the agent program and the test transfer server: each
// failed file or step has one line, a text from outside (a server's reply, a
// name) stays on that line, and the system's reason is the one of the call
// that failed. One row per case: add rows, not tests.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// Every line of the agent's error logs, the transfer-error logs among them.
std::vector<std::string> ErrorLines(const std::string& logRoot)
{
    std::vector<std::string> lines;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(logRoot, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find("ERROR") == std::string::npos)
            continue;
        std::istringstream text(ReadWholeFile(it->path().string()));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line.rfind("=====", 0) != 0)
                lines.push_back(line);
        }
    }
    return lines;
}

struct Scene {
    TransferTestServer& server;
    TempDir& local;
};

struct LogRow {
    const char* name;
    const char* kind; // "download" or "upload"
    // The start message's members after "transferID".
    std::function<std::string(Scene&)> prepare;
    // Exactly one line holds this text ...
    std::string once;
    // ... and it holds these as well.
    std::vector<std::string> alsoOnIt;
    // No line holds these.
    std::vector<std::string> never;
};

void PrintTo(const LogRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string DownloadFrom(Scene& scene, const std::string& folder, const std::string& path,
                         const std::string& name)
{
    return R"("mode":"NVD","downloadPath":)" + JsonQuoted(folder) +
           R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":0,"files":[{"downloadUrl":)" +
           JsonQuoted(scene.server.NarrowUrl(path)) + R"(,"printFileName":)" + JsonQuoted(name) +
           R"(,"fileSize":1000}])";
}

std::string UploadTo(const std::string& source, const std::string& serverUrl)
{
    return R"("mode":"NVU","sliceSize":65536,"sessionCount":1,"lastFiles":true,"retryCount":0,"transferServer":)" +
           JsonQuoted(serverUrl) + R"(,"files":[{"filePath":)" + JsonQuoted(source) + "}]";
}

const LogRow kRows[] = {
    {"AFailedDownloadFileHasOneLine",
     "download",
     [](Scene& scene) { return DownloadFrom(scene, scene.local.path(), "/status/404", "missing.bin"); },
     "missing.bin",
     {"HTTP 404"},
     {}},
    {"AServersReplyStaysOnTheFilesLine",
     "download",
     [](Scene& scene) {
         return DownloadFrom(scene, scene.local.path(), "/status/404?body=fault%20404%0AFAKE%09line",
                             "faulty.bin");
     },
     "faulty.bin",
     {"fault 404\\x0AFAKE\\x09line"},
     {"FAKE\tline"}},
    {"AFolderBelowARegularFileTellsWhyItCannotBeMade",
     "download",
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("blocker"), "a file where a folder goes");
         return DownloadFrom(scene, scene.local.file("blocker/inner"), "/served.bin", "under.bin");
     },
     "under.bin",
     {"Not a directory"},
     {"Invalid cross-device link"}},
    {"AnUploadTheServerRefusesHasOneLine",
     "upload",
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("rejected.bin"), std::string(1000, 'r'));
         return UploadTo(scene.local.file("rejected.bin"), scene.server.NarrowUrl("/status/500"));
     },
     "HTTP 500",
     {},
     {}},
    {"AnUploadOfAMissingSourceHasOneLine",
     "upload",
     [](Scene& scene) {
         return UploadTo(scene.local.file("absent.bin"), scene.server.NarrowUrl("/up/files"));
     },
     "absent.bin",
     {"No such file or directory"},
     {}},
};

class FailureLogLinesTest : public ::testing::TestWithParam<LogRow> {};

TEST_P(FailureLogLinesTest, EachFailureHasOneTrueLine)
{
    const LogRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    WriteWholeFile(server.root().file("served.bin"), std::string(1000, 's'));
    TempDir local;
    Scene scene{server, local};
    const std::string members = row.prepare(scene);

    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string id = std::string("log-") + row.name;
    const std::string kind = row.kind;
    ASSERT_EQ(page.Ask(R"({"uuid":"go","action":")" + kind + R"(","transferID":)" + JsonQuoted(id) + "," +
                       members + "}"),
              R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
    EXPECT_EQ(page.FinalState(kind, id), "Error");
    agent.Stop();

    const std::vector<std::string> lines = ErrorLines(agent.folder().file("log"));
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    std::vector<std::string> holding;
    for (const std::string& line : lines)
        if (line.find(row.once) != std::string::npos)
            holding.push_back(line);
    ASSERT_EQ(holding.size(), 1u) << "lines holding " << row.once << ":\n" << all;
    EXPECT_NE(holding.front().find(id), std::string::npos) << holding.front();
    for (const std::string& text : row.alsoOnIt)
        EXPECT_NE(holding.front().find(text), std::string::npos) << text << " not on " << holding.front();
    for (const std::string& text : row.never)
        EXPECT_EQ(all.find(text), std::string::npos) << text << " in:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureLogLinesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<LogRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
