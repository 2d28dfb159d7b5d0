// What a "/command" transfer tells the addresses its request names, through
// the agent program and the test transfer server. Its callback receiver
// fails for a moment or answers nothing: the result reports get through
// all the same, their tries spaced by the retry delay, each report after
// the one before; a start report that gets no answer holds the transfer
// one time-out at most and is sent on beside it. A safe relay transfer's
// file list that its receiver refuses is logged as the tray logs it. One
// row per case: add rows, not tests.
#include "engine/http/TolvCURL.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

const AgentProgram::Settings kCommandAgent{"4", "", R"("use_commandUrl": true)"};

// A "/command" upload of one small file to the test server, with what
// `more` adds to its request (a slice transfer: the agent has no verify key
// without a cloud service).
std::string UploadCommand(const TransferTestServer& server, const std::string& id, const std::string& path,
                          const std::string& more)
{
    return R"({"action":"upload","transferID":)" + JsonQuoted(id) +
           R"(,"isSliceTransfer":true,"transferServer":)" + JsonQuoted(server.NarrowUrl("/up/files")) +
           R"(,"serverInfoUrl":)" + JsonQuoted(server.NarrowUrl("/up/info")) +
           R"(,"sessionCount":1,"files":[)" + JsonQuoted(path) + "]" + more + "}";
}

enum class Job { Upload, Download, FailingUpload };

struct ReportRow {
    const char* name;
    Job job;
    // The receiver's answers in turn, and an outage of 500s from the
    // request of this number on (0: none) for this long.
    std::vector<int> answers;
    std::size_t outageFrom;
    int outageMs;
    // The report that ends the transfer.
    std::string endReport;
    // The transfer's first data request reaches the server before the start
    // report's attempt of this number (0: not looked at).
    std::size_t dataBeforeStartAttempt = 0;
};

void PrintTo(const ReportRow& row, std::ostream* out)
{
    *out << row.name;
}

constexpr int kNoAnswer = CallbackReceiver::kNoAnswer;

// "retryDelay" 1 and a socket time-out of two seconds throughout: a report's
// tries come 1, 2, 4 and 8 seconds apart after the one before ended.
const ReportRow kReportRows[] = {
    {"AnUploadsEndReportOutlivesAnOutageOfASecondAndAHalf", Job::Upload, {200}, 2, 1500, "transferCompleted"},
    {"ADownloadsEndReportOutlivesAnOutageOfASecondAndAHalf",
     Job::Download,
     {200},
     2,
     1500,
     "transferCompleted"},
    {"AnErrorReportOutlivesAnOutageOfASecondAndAHalf", Job::FailingUpload, {200}, 2, 1500, "transferError"},
    {"AStartReportOutlivesAnOutageOfASecondAndAHalf", Job::Upload, {200}, 1, 1500, "transferCompleted"},
    // Its first try given up after the time-out, the upload goes on while
    // the report is tried again a second later, and again.
    {"AnUploadIsHeldOneTimeOutByAStartReportThatGetsNoAnswer",
     Job::Upload,
     {kNoAnswer, kNoAnswer, 200},
     0,
     0,
     "transferCompleted",
     3},
    {"ADownloadIsHeldOneTimeOutByAStartReportThatGetsNoAnswer",
     Job::Download,
     {kNoAnswer, kNoAnswer, 200},
     0,
     0,
     "transferCompleted",
     3},
};

std::string DownloadCommand(const TransferTestServer& server, const std::string& id,
                            const std::string& folder, const std::string& more)
{
    return R"({"action":"download","transferID":)" + JsonQuoted(id) + R"(,"rootpath":)" + JsonQuoted(folder) +
           R"(,"files":[{"downloadUrl":)" + JsonQuoted(server.NarrowUrl("/served.bin")) +
           R"(,"printFileName":"served.bin","fileSize":5000}])" + more + "}";
}

// The report each request of the receiver carried.
std::vector<std::string> ReportNames(CallbackReceiver& receiver)
{
    std::vector<std::string> names;
    for (const std::string& request : receiver.Requests()) {
        const std::string body = BodyOf(request);
        const std::string key = "\"transferResult\":\"";
        const std::size_t at = body.find(key);
        names.push_back(
            at == std::string::npos
                ? std::string()
                : body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size()));
    }
    return names;
}

class CommandReportTest : public ::testing::TestWithParam<ReportRow> {};

TEST_P(CommandReportTest, EveryReportGetsThroughInItsTurn)
{
    const ReportRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(local.file("a.bin"), std::string(1000, 'a'));
    WriteWholeFile(server.root().file("served.bin"), std::string(5000, 's'));
    CallbackReceiver callbacks{row.answers};
    if (row.outageFrom != 0)
        callbacks.SetOutage(row.outageFrom, 500, std::chrono::milliseconds(row.outageMs));
    const std::string more =
        R"(,"retryCount":0,"retryDelay":1,"callbackURL":)" + JsonQuoted(WideToUtf8(callbacks.Url()));
    std::string action = "upload";
    std::string param;
    switch (row.job) {
    case Job::Upload:
        param = UploadCommand(server, "reported", local.file("a.bin"), more);
        break;
    case Job::FailingUpload:
        param = UploadCommand(server, "reported", local.file("a.bin"), more);
        param.replace(param.find("/up/info"), 8, "/up/info?getServerInfo.status=500");
        break;
    case Job::Download:
        action = "download";
        param = DownloadCommand(server, "reported", local.file("in"), more);
        break;
    }
    AgentProgram::Settings settings = kCommandAgent;
    settings.propertyConf = R"({"socketTimeoutSecond": 2})";
    AgentProgram agent{settings};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started = RawPost(agent.httpPort(), "/command", {{"_action", action}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;

    // The end report answered 2xx.
    const auto delivered = [&](const std::string& report) {
        const std::vector<std::string> names = ReportNames(callbacks);
        const std::vector<int> answers = callbacks.Answers();
        for (std::size_t i = 0; i < names.size() && i < answers.size(); ++i)
            if (names[i] == report && answers[i] / 100 == 2)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return delivered(row.endReport); }, std::chrono::seconds(60)))
        << ::testing::PrintToString(ReportNames(callbacks)) << ::testing::PrintToString(callbacks.Answers())
        << agent.ErrorLog();
    EXPECT_TRUE(delivered("transferStart"));
    // Each report after the one before, at most five tries of each.
    const std::vector<std::string> names = ReportNames(callbacks);
    const std::vector<std::int64_t> arrived = callbacks.ArrivedMs();
    std::vector<std::int64_t> startAttempts;
    std::size_t ends = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "transferStart") {
            EXPECT_EQ(ends, 0u) << "a start report after the end report: " << ::testing::PrintToString(names);
            startAttempts.push_back(arrived[i]);
        } else {
            EXPECT_EQ(names[i], row.endReport);
            ++ends;
        }
    }
    EXPECT_LE(startAttempts.size(), 5u);
    EXPECT_LE(ends, 5u);
    if (row.dataBeforeStartAttempt != 0) {
        ASSERT_GE(startAttempts.size(), row.dataBeforeStartAttempt);
        std::int64_t firstData = -1;
        for (const RecordedRequest& request : server.Records()) {
            const bool data = row.job == Job::Download ? request.path == "/served.bin"
                                                       : request.Decoded("_action") == "attachFile";
            if (data && (firstData < 0 || request.arrivedMs < firstData))
                firstData = request.arrivedMs;
        }
        ASSERT_GE(firstData, 0) << "no data reached the server";
        EXPECT_LT(firstData, startAttempts[row.dataBeforeStartAttempt - 1])
            << "the transfer waited for the start report's tries";
    }
    if (row.job == Job::Download) {
        EXPECT_TRUE(ReadWholeFile(local.file("in/served.bin")) == std::string(5000, 's'));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandReportTest, ::testing::ValuesIn(kReportRows),
                         [](const ::testing::TestParamInfo<ReportRow>& info) {
                             return std::string(info.param.name);
                         });

// An agent that stops tries a running transfer's cancel report once and
// stops: a receiver that fails it held the stop for the report's paced
// tries (minutes at a long retry delay), past the time "stop" waits.
TEST(CommandReportStopTest, AStoppingAgentTriesTheCancelReportOnce)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(server.root().file("served.bin"), std::string(5000, 's'));
    // The start report gets through; every report after it fails.
    CallbackReceiver callbacks{{200, 500}};
    const std::string more =
        R"(,"retryCount":0,"retryDelay":30,"callbackURL":)" + JsonQuoted(WideToUtf8(callbacks.Url()));
    std::string param = DownloadCommand(server, "stopped", local.file("in"), more);
    param.replace(param.find("/served.bin"), 11, "/served.bin?throttle=100");
    AgentProgram agent{kCommandAgent};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started =
        RawPost(agent.httpPort(), "/command", {{"_action", "download"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    ASSERT_TRUE(WaitUntil([&] {
        for (const RecordedRequest& request : server.Records())
            if (request.path == "/served.bin")
                return true;
        return false;
    })) << agent.ErrorLog();

    const ScopedEnv configDir("TOLVANE_CONFIG_DIR", agent.folder().path());
    const ProgramResult stopped = RunProgram(AgentBinaryPath(), {"stop"});
    EXPECT_NE(stopped.output.find("] Stopped"), std::string::npos) << stopped.output << agent.ErrorLog();
    std::vector<std::string> cancels;
    for (const std::string& name : ReportNames(callbacks))
        if (name != "transferStart")
            cancels.push_back(name);
    EXPECT_EQ(cancels, std::vector<std::string>{"transferCancel"});
    agent.Stop();
}

struct RelayLineRow {
    const char* name;
    // The file-list URL, given the receiver's.
    std::function<std::string(const CallbackReceiver&)> fileListUrl;
    // The line of each failed attempt in the error log.
    std::string line;
};

void PrintTo(const RelayLineRow& row, std::ostream* out)
{
    *out << row.name;
}

const RelayLineRow kRelayLineRows[] = {
    {"ARefusedListNamesTheStatusAndTheReplyBody",
     [](const CallbackReceiver& receiver) { return WideToUtf8(receiver.Url("/list")); },
     "SendDownloadFileList\t500\r\nanswer 500 Failed"},
    {"AListNoOneTakesNamesTheLibrarysText", [](const CallbackReceiver&) { return "http://127.0.0.1:1/list"; },
     "SendDownloadFileList\t" + WideToUtf8(CTolvCURL::GetErrorMessage(CURLE_COULDNT_CONNECT)) + "\t Failed"},
};

class CommandRelayLineTest : public ::testing::TestWithParam<RelayLineRow> {};

TEST_P(CommandRelayLineTest, AnUndeliveredFileListIsLoggedOnceAnAttempt)
{
    const RelayLineRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir source;
    WriteWholeFile(source.file("a.bin"), std::string(1000, 'a'));
    CallbackReceiver relay{{500}};
    CallbackReceiver callbacks{{200}};
    const std::string param =
        UploadCommand(server, "relayed", source.file("a.bin"),
                      R"(,"safeRelayTransfer":true,"targetDeviceId":"dev","fileListUrl":)" +
                          JsonQuoted(row.fileListUrl(relay)) + R"(,"callbackURL":)" +
                          JsonQuoted(WideToUtf8(callbacks.Url())));
    AgentProgram agent{kCommandAgent};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started =
        RawPost(agent.httpPort(), "/command", {{"_action", "upload"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    // The start report, then the end report, which follows the list.
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    const std::string log = agent.ErrorLog();
    std::size_t lines = 0;
    for (std::size_t at = log.find(row.line); at != std::string::npos; at = log.find(row.line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u) << log << ::testing::PrintToString(ReportNames(callbacks));
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandRelayLineTest, ::testing::ValuesIn(kRelayLineRows),
                         [](const ::testing::TestParamInfo<RelayLineRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
