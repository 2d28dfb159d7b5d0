// How often and how far apart a failing page upload asks the server again,
// through the agent program: the page starts an upload of one file over the
// page WebSocket, the test transfer server fails one verb of it as the row
// scripts (an error status, one with a Retry-After, a connection closed
// mid-request or without a reply, a reply cut short or empty, a relay's
// "wait"), and the page polls until the state is final. Whatever the number
// of sessions, the failing verb is asked at most "retryCount" + 1 times,
// "retryDelay" apart or as long as Retry-After asks (within the retries'
// budget), and the end is an error that names the file, with
// "stopRetrying", whatever step failed. One row per case: add rows, not tests.
#include "tests/agent/pagejob/PageEndChecks.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

constexpr std::uint64_t kSliceSize = 65536;

std::string UploadPattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('u' + (i * 11) % 239);
    return bytes;
}

struct UploadRetryRow {
    const char* name;
    // The query that scripts the server's answers.
    const char* query;
    // The verb the script fails, whose requests are counted.
    const char* verb;
    int sessions;
    std::uint64_t fileSize;
    int retryCount;
    std::string finalState;
    // At most this many requests of the verb reach the server.
    std::size_t mostRequests;
    // The least gap, in seconds, between the verb's first request and its
    // second (0: not looked at).
    int leastFirstGap;
    // The least time, in milliseconds, from the verb's first request to its
    // last (0: not looked at).
    int leastSpanMs = 0;
    // The low-speed time-out of the agent's transfer settings (0: theirs).
    int lowSpeedTimeoutSeconds = 0;
    // The failed file's "errorCode" (empty: any).
    std::string errorCode = {};
};

void PrintTo(const UploadRetryRow& row, std::ostream* out)
{
    *out << row.name;
}

// "retryDelay" 1 throughout.
const UploadRetryRow kUploadRetryRows[] = {
    {"ASlice500OnOneSessionIsAskedRetryCountPlusOneTimes", "attachFile.status=500", "attachFile", 1,
     4 * kSliceSize, 3, "Error", 3 + 1, 1},
    {"ASlice500OnFourSessionsIsAskedRetryCountPlusOneTimes", "attachFile.status=500", "attachFile", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    {"ASliceTheServerClosesOnIsAskedRetryCountPlusOneTimes", "attachFile.dropAfter=1000", "attachFile", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    {"ASliceWithoutAReplyIsAskedRetryCountPlusOneTimes", "attachFile.noreply=1", "attachFile", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    {"ASliceWithACutReplyIsAskedRetryCountPlusOneTimes", "attachFile.drop=1", "attachFile", 4, 8 * kSliceSize,
     3, "Error", 3 + 1, 1},
    {"ASliceWithAnEmptyReplyIsAskedRetryCountPlusOneTimes", "attachFile.body=", "attachFile", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    {"ACompletion500IsAskedRetryCountPlusOneTimes", "attachFileCompleted.status=500", "attachFileCompleted",
     4, 8 * kSliceSize, 3, "Error", 3 + 1, 1},
    // Once a slice of the file is taken, its other sessions go on.
    {"ASliceThatFailsOnceIsSentAgainAndTheOthersFollow", "attachFile.at=1&attachFile.status=500",
     "attachFile", 4, 8 * kSliceSize, 3, "Complete", 8 + 1, 1},
    {"ARegistration500IsAskedRetryCountPlusOneTimes", "getFileInfo.status=500", "getFileInfo", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    // The job's own first request, before any file: the file fails with it.
    {"AServerInformation500IsAskedRetryCountPlusOneTimes", "getServerInfo.status=500", "getServerInfo", 4,
     8 * kSliceSize, 3, "Error", 3 + 1, 1},
    // A reply's Retry-After is waited out instead of the retry delay, up to
    // the file's retry budget (three retries a second apart: an hour is cut
    // to three seconds).
    {"ASlice503WithRetryAfterIsAskedAgainWhenItSays",
     "attachFile.at=1&attachFile.status=503&attachFile.retryAfter=3", "attachFile", 1, 4 * kSliceSize, 3,
     "Complete", 4 + 1, 3},
    {"ASlice503WithRetryAfterOnFourSessionsIsAskedAgainWhenItSays",
     "attachFile.at=1&attachFile.status=503&attachFile.retryAfter=3", "attachFile", 4, 8 * kSliceSize, 3,
     "Complete", 8 + 1, 3},
    {"ASliceRetryAfterBeyondTheRetryBudgetIsCutToIt",
     "attachFile.at=1&attachFile.status=503&attachFile.retryAfter=3600", "attachFile", 1, 4 * kSliceSize, 3,
     "Complete", 4 + 1, 3},
    {"ARegistration503WithRetryAfterIsAskedAgainWhenItSays",
     "getFileInfo.at=1&getFileInfo.status=503&getFileInfo.retryAfter=3", "getFileInfo", 1, kSliceSize, 3,
     "Complete", 1 + 1, 3},
    {"ACompletion503WithRetryAfterIsAskedAgainWhenItSays",
     "attachFileCompleted.at=1&attachFileCompleted.status=503&attachFileCompleted.retryAfter=3",
     "attachFileCompleted", 1, kSliceSize, 3, "Complete", 1 + 1, 3},
    // A relay's "wait" is no failure, and not counted: it is asked again a
    // tenth of a second later, twice as long after each wait in a row, up
    // to the retry delay (0.1 + 0.2 + 0.4 + 0.8 + 1 + 1 s for six).
    {"ARegistrationToldToWaitIsAskedAgainAtItsPace", "getFileInfo.at=1-6&getFileInfo.code=7", "getFileInfo",
     1, kSliceSize, 3, "Complete", 6 + 1, 0, 3300},
    {"ACompletionToldToWaitIsAskedAgainAtItsPace", "attachFileCompleted.at=1-6&attachFileCompleted.code=7",
     "attachFileCompleted", 1, kSliceSize, 3, "Complete", 6 + 1, 0, 3300},
    // A relay that answers "wait" for longer than the low-speed time-out,
    // with nothing of the file getting through, fails the file with its code
    // and asks no more (0.1 + 0.2 + 0.4 + 0.8 + 1 s pass two seconds).
    {"ARegistrationToldToWaitForEverFailsWithItsCode", "getFileInfo.code=7", "getFileInfo", 1, kSliceSize, 3,
     "Error", 6 + 1, 0, 2000, 2, "40007"},
    {"ACompletionToldToWaitForEverFailsWithItsCode", "attachFileCompleted.code=7", "attachFileCompleted", 1,
     kSliceSize, 3, "Error", 6 + 1, 0, 2000, 2, "60007"},
};

class PageUploadRetryTest : public ::testing::TestWithParam<UploadRetryRow> {};

TEST_P(PageUploadRetryTest, AFailingVerbIsAskedAgainByTheFilesRule)
{
    const UploadRetryRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(local.file("sent.bin"), UploadPattern(row.fileSize));
    AgentProgram::Settings settings;
    if (row.lowSpeedTimeoutSeconds > 0)
        settings.propertyConf =
            R"({"lowSpeedTimeoutSecond": )" + std::to_string(row.lowSpeedTimeoutSeconds) + "}";
    AgentProgram agent{settings};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string start =
        R"({"uuid":"go","action":"upload","transferID":"retried","mode":"NVU","lastFiles":true,"sliceSize":)" +
        std::to_string(kSliceSize) + R"(,"sessionCount":)" + std::to_string(row.sessions) +
        R"(,"retryCount":)" + std::to_string(row.retryCount) + R"(,"retryDelay":1,"transferServer":)" +
        JsonQuoted(server.NarrowUrl(std::string("/up/files?") + row.query)) + R"(,"files":[{"filePath":)" +
        JsonQuoted(local.file("sent.bin")) + "}]}";
    ASSERT_EQ(page.Ask(start), R"({"uuid":"go","action":"upload","result":{"success":true}})");

    std::vector<std::string> states;
    const std::string last = page.PollUntilFinal("upload", "retried", &states);
    std::vector<RecordedRequest> asked;
    for (const RecordedRequest& request : server.Records()) {
        const auto action = request.form.find("_action");
        if (action != request.form.end() && action->second == row.verb)
            asked.push_back(request);
    }
    // For the record of a run (--gtest_output=xml), not a check.
    RecordProperty("requests", static_cast<int>(asked.size()));
    EXPECT_LE(asked.size(), row.mostRequests);
    if (row.leastFirstGap > 0 && asked.size() >= 2) {
        EXPECT_GE(asked[1].arrivedMs - asked[0].arrivedMs, row.leastFirstGap * 1000 - 50);
    }
    if (row.leastSpanMs > 0 && !asked.empty()) {
        EXPECT_GE(asked.back().arrivedMs - asked.front().arrivedMs, row.leastSpanMs);
    }
    rapidjson::Document end;
    ASSERT_NO_FATAL_FAILURE(ReadFinalEnd(last, states, row.finalState, end));
    if (row.finalState == "Error") {
        const rapidjson::Value* file = TheOneFileGivenUp(end, last, "error");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->HasMember("errorCode") && (*file)["errorCode"].IsString() &&
                    (*file)["errorCode"].GetStringLength() != 0)
            << last;
        if (!row.errorCode.empty() && file->HasMember("errorCode") && (*file)["errorCode"].IsString()) {
            EXPECT_EQ((*file)["errorCode"].GetString(), row.errorCode) << last;
        }
    } else {
        std::size_t completions = 0;
        for (const UploadEvent& event : server.UploadEvents())
            completions += event.verb == "attachFileCompleted" && event.Value("code") == "0";
        EXPECT_EQ(completions, 1u);
    }
    for (const UploadViolation& violation : server.UploadViolations())
        ADD_FAILURE() << violation.fileId << ": " << violation.rule;
}

INSTANTIATE_TEST_SUITE_P(Rows, PageUploadRetryTest, ::testing::ValuesIn(kUploadRetryRows),
                         [](const ::testing::TestParamInfo<UploadRetryRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
