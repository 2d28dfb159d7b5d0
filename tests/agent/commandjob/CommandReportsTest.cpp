// What a "/command" transfer tells the addresses its request names, through
// the agent program and the test transfer server: a safe relay transfer's
// file list that its receiver refuses is logged as the tray logs it. One row
// per case: add rows, not tests.
#include "engine/http/TolvCURL.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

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
    EXPECT_EQ(lines, 5u) << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandRelayLineTest, ::testing::ValuesIn(kRelayLineRows),
                         [](const ::testing::TestParamInfo<RelayLineRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
