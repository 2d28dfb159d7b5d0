// How often and how far apart a failing page download asks the server again,
// through the agent program: the page starts a download of one file over the
// page WebSocket, the test transfer server fails it as the row scripts (cut
// bodies, short bodies, error statuses, a Range it ignores, Retry-After), and
// the page polls until the state is final. Whatever the number of sessions,
// a file costs at most "retryCount" + 1 requests that bring it no byte (the
// size question of a page that gave no "fileSize" aside), and once the agent
// gives up the page reads "stopRetrying". One row per case: add rows, not
// tests.
#include "tests/agent/pagejob/PageEndChecks.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t kRetriedFileSize = 1024 * 1024;

std::string RetryPattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('r' + (i * 13) % 241);
    return bytes;
}

// An HTTP date `seconds` from now, escaped for a query.
std::string QueryDateIn(int seconds)
{
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", &parts);
    return text;
}

struct RetryRow {
    const char* name;
    // The query that scripts the server's answers for the file.
    std::function<std::string()> query;
    int sessions;
    std::uint64_t sliceSize;
    bool sizeGiven; // the page names "fileSize"
    int retryCount;
    std::string finalState;
    // At most this many GETs of the file reach the server.
    std::size_t mostGets;
    // The least gap, in seconds, between the first GET and the second
    // (0: not looked at).
    int leastFirstGap;
    // The "fileSize" the page names instead of the file's (0: the file's), and
    // texts the failed file's "errorMessage" holds.
    std::uint64_t pageSize = 0;
    std::vector<std::string> errorHolds = {};
    // Makes more files on the server; may be empty.
    std::function<void(TransferTestServer&)> prepare = nullptr;
    // Every GET after the first asks its range If-Range.
    bool ifRangeAfterFirst = false;
    // The byte a "Complete" file is made of, when it is another version
    // than the one first served (0: the first one's bytes).
    char completeFill = 0;
    // The page names the size as provisional ("isTempFileSize"): the file
    // is fetched to its end, wherever that is.
    bool provisional = false;
};

void PrintTo(const RetryRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string RetryQuery(const char* query)
{
    return query;
}

// Another version of the served file, of its size, its time moved by
// `seconds` (so that its Last-Modified differs); with `third`, a third
// version too, its time moved twice as far.
std::function<void(TransferTestServer&)> OtherVersion(int seconds, bool third = false)
{
    return [seconds, third](TransferTestServer& server) {
        const std::string other = server.root().file("other.bin");
        WriteWholeFile(other, std::string(kRetriedFileSize, 'o'));
        fs::last_write_time(other, fs::last_write_time(other) + seconds);
        if (third) {
            const std::string next = server.root().file("third.bin");
            WriteWholeFile(next, std::string(kRetriedFileSize, 't'));
            fs::last_write_time(next, fs::last_write_time(next) + 2 * seconds);
        }
    };
}

// "retryDelay" 1 throughout. Halving a slice of 1 MiB brings bytes 20 times
// before a reply brings none.
const RetryRow kRetryRows[] = {
    {"ABodyCutInHalfEveryTimeFailsOnceNoByteComes", [] { return RetryQuery("slice.cut=half"); }, 1,
     kRetriedFileSize, true, 3, "Error", 20 + 3 + 1, 0},
    // Its bytes written where the asked ones go, the file would be Complete
    // with its first half twice.
    {"ARangeAnsweredFromAnotherStartIsAskedAgain",
     [] { return RetryQuery("slice.start=524288&slice.at=1&slice.rangeFrom=0"); }, 1, 524288, true, 3,
     "Complete", 2 + 1, 0},
    {"ABodyCutJustBeforeItsEndFailsWithinItsRetries", [] { return RetryQuery("slice.cut=4096"); }, 1,
     kRetriedFileSize, true, 3, "Error", 1 + 3 + 1, 0},
    {"ABodyWithoutLengthThatEndsShortFailsWithinItsRetries",
     [] { return RetryQuery("slice.nolength=1&slice.short=4096"); }, 1, kRetriedFileSize, true, 3, "Error",
     1 + 3 + 1, 0},
    {"A404OnOneSessionIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=404"); }, 1, 65536,
     true, 3, "Error", 3 + 1, 1},
    {"A404OnFourSessionsIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=404"); }, 4,
     65536, true, 3, "Error", 3 + 1, 1},
    {"A404WithoutASizeIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=404"); }, 4, 65536,
     false, 3, "Error", 3 + 1, 0},
    {"A403OnFourSessionsIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=403"); }, 4,
     65536, true, 3, "Error", 3 + 1, 1},
    {"A500OnFourSessionsIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=500"); }, 4,
     65536, true, 3, "Error", 3 + 1, 1},
    {"A503OnFourSessionsIsAskedRetryCountPlusOneTimes", [] { return RetryQuery("slice.status=503"); }, 4,
     65536, true, 3, "Error", 3 + 1, 1},
    {"AServerThatIgnoresRangeIsAskedRetryCountPlusOneTimes",
     [] { return RetryQuery("slice.ignoreRange=1&slice.validator=none"); },
     4,
     65536,
     true,
     3,
     "Error",
     3 + 1,
     1,
     0,
     {"the server did not answer the range requested"}},
    // The whole file under the validator the retries ask If-Range: the same
    // version, not a changed file to fetch again from its start.
    {"AServerThatIgnoresRangeUnderItsValidatorHasNotChangedTheFile",
     [] { return RetryQuery("slice.ignoreRange=1&slice.validator=modified"); },
     4,
     65536,
     true,
     3,
     "Error",
     3 + 1,
     1,
     0,
     {"the server did not answer the range requested"}},
    {"RetryAfterInSecondsIsWaitedOut",
     [] { return RetryQuery("slice.status=503&slice.at=1&slice.retryAfter=2"); }, 1, kRetriedFileSize, true,
     3, "Complete", 2, 2},
    {"RetryAfterAsADateIsWaitedOut",
     [] { return "slice.status=503&slice.at=1&slice.retryAfter=" + QueryDateIn(3); }, 1, kRetriedFileSize,
     true, 3, "Complete", 2, 1},
    // Three retries a second apart: an hour is cut to the file's budget.
    {"RetryAfterBeyondTheRetryBudgetIsCutToIt",
     [] { return RetryQuery("slice.status=503&slice.at=1&slice.retryAfter=3600"); }, 1, kRetriedFileSize,
     true, 3, "Complete", 2, 1},
    // A size the server contradicts fails the file at once, naming both.
    {"AFileLargerThanThePageSaysFailsNamingBothSizes",
     [] { return std::string(); },
     1,
     kRetriedFileSize,
     true,
     3,
     "Error",
     1,
     0,
     1000,
     {"1048576", "1000"}},
    {"AFileSmallerThanThePageSaysFailsNamingBothSizes",
     [] { return std::string(); },
     4,
     65536,
     true,
     3,
     "Error",
     1,
     0,
     2 * kRetriedFileSize,
     {"1048576", "2097152"}},
    // A file swapped for another of its size half-way: never two versions
    // joined under "Complete". Changed once, it is fetched again from its
    // start (16 ranges, one asked again, then 16); changed again, it fails.
    {"AFileWhoseETagChangesOnTheWayIsFetchedAgainFromItsStart",
     [] { return RetryQuery("slice.validator=etag&slice.swapAt=524288&slice.swapTo=other.bin"); },
     1,
     65536,
     true,
     3,
     "Complete",
     16 + 1 + 16,
     0,
     0,
     {},
     OtherVersion(0),
     true,
     'o'},
    {"AFileWhoseLastModifiedChangesOnTheWayIsFetchedAgainFromItsStart",
     [] { return RetryQuery("slice.validator=modified&slice.swapAt=524288&slice.swapTo=other.bin"); },
     1,
     65536,
     true,
     3,
     "Complete",
     16 + 1 + 16,
     0,
     0,
     {},
     OtherVersion(-100),
     true,
     'o'},
    {"AFileChangedOnFourSessionsIsFetchedAgainFromItsStart",
     [] { return RetryQuery("slice.validator=etag&slice.swapAt=524288&slice.swapTo=other.bin"); },
     4,
     65536,
     true,
     3,
     "Complete",
     16 + 4 + 16,
     0,
     0,
     {},
     OtherVersion(0),
     true,
     'o'},
    {"AFileWhoseETagKeepsChangingFailsAsChanged",
     [] { return RetryQuery("slice.validator=etag&slice.swapAt=524288&slice.swapTo=other.bin,third.bin"); },
     1,
     65536,
     true,
     3,
     "Error",
     8 + 2,
     0,
     0,
     {"changed"},
     OtherVersion(0, true),
     true},
    {"AFileWhoseLastModifiedKeepsChangingFailsAsChanged",
     [] {
         return RetryQuery("slice.validator=modified&slice.swapAt=524288&slice.swapTo=other.bin,third.bin");
     },
     1,
     65536,
     true,
     3,
     "Error",
     8 + 2,
     0,
     0,
     {"changed"},
     OtherVersion(-100, true),
     true},
    {"AFileUnderAValidatorThatStaysIsCompleteAskingIfRange",
     [] { return RetryQuery("slice.validator=both"); },
     4,
     65536,
     true,
     3,
     "Complete",
     16,
     0,
     0,
     {},
     nullptr,
     true},
    // Of a size the page calls provisional, cut half-way, from a server
    // that sends no validator and answers no range: the rest asked is
    // answered with the whole file, which must not be written after the
    // half already there.
    {"AFileOfProvisionalSizeCutFromAServerWithoutRangesIsNeverCompleteLonger",
     [] { return RetryQuery("slice.rangeless=1&slice.cut=half&slice.at=1"); },
     1,
     kRetriedFileSize,
     true,
     3,
     "Error",
     1 + 3 + 1,
     0,
     0,
     {"the server did not answer the range requested"},
     nullptr,
     false,
     0,
     true},
    // Of a size the page calls provisional, cut half-way, then swapped for
    // another version before the rest is asked: the rest is asked If-Range,
    // and the file is fetched again from its start instead of joining the
    // new rest to the old half (the cut, the whole file against If-Range,
    // the rest under the new version, then the whole file).
    {"AFileOfProvisionalSizeChangedAfterACutIsFetchedAgainFromItsStart",
     [] {
         return RetryQuery(
             "slice.validator=etag&slice.cut=half&slice.at=1&slice.swapAt=1&slice.swapTo=other.bin");
     },
     1,
     kRetriedFileSize,
     true,
     3,
     "Complete",
     1 + 1 + 1 + 1,
     0,
     0,
     {},
     OtherVersion(0),
     false,
     'o',
     true},
};

class PageDownloadRetryTest : public ::testing::TestWithParam<RetryRow> {};

TEST_P(PageDownloadRetryTest, AFileIsAskedAgainByItsOwnRule)
{
    const RetryRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    const std::string bytes = RetryPattern(kRetriedFileSize);
    WriteWholeFile(server.root().file("retried.bin"), bytes);
    if (row.prepare)
        row.prepare(server);
    TempDir local;
    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":"retried","mode":"NVD","downloadPath":)" +
        JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(row.sliceSize) +
        R"(,"sessionCount":)" + std::to_string(row.sessions) + R"(,"resumeType":"overwrite","retryCount":)" +
        std::to_string(row.retryCount) + R"(,"retryDelay":1,"files":[{"downloadUrl":)" +
        JsonQuoted(server.NarrowUrl("/retried.bin?" + row.query())) + R"(,"printFileName":"retried.bin")" +
        (row.sizeGiven ? R"(,"fileSize":)" + std::to_string(row.pageSize ? row.pageSize : kRetriedFileSize)
                       : "") +
        (row.provisional ? R"(,"isTempFileSize":true)" : "") + "}]}";
    ASSERT_EQ(page.Ask(start), R"({"uuid":"go","action":"download","result":{"success":true}})");

    std::vector<std::string> states;
    const std::string last = page.PollUntilFinal("download", "retried", &states);
    rapidjson::Document end;
    ASSERT_NO_FATAL_FAILURE(ReadFinalEnd(last, states, row.finalState, end));
    if (row.finalState == "Error") {
        const rapidjson::Value* file = TheOneFileGivenUp(end, last, "error");
        ASSERT_NE(file, nullptr);
        const std::string message =
            file->HasMember("errorMessage") ? (*file)["errorMessage"].GetString() : "";
        for (const std::string& text : row.errorHolds)
            EXPECT_NE(message.find(text), std::string::npos) << text << " not in " << last;
        EXPECT_FALSE(fs::exists(local.file("retried.bin")) && fs::file_size(local.file("retried.bin")) != 0)
            << "a file of the wrong size stays under the name";
    } else if (row.completeFill != 0) {
        EXPECT_TRUE(ReadWholeFile(local.file("retried.bin")) ==
                    std::string(kRetriedFileSize, row.completeFill))
            << "the file is not wholly its new version";
    } else {
        EXPECT_TRUE(ReadWholeFile(local.file("retried.bin")) == bytes);
    }

    std::vector<RecordedRequest> gets;
    std::size_t heads = 0;
    for (const RecordedRequest& request : server.Records()) {
        if (request.path != "/retried.bin")
            continue;
        if (request.method == "GET")
            gets.push_back(request);
        heads += request.method == "HEAD" ? 1 : 0;
    }
    // For the record of a run (--gtest_output=xml), not a check.
    RecordProperty("gets", static_cast<int>(gets.size()));
    EXPECT_LE(gets.size(), row.mostGets);
    EXPECT_LE(heads, row.sizeGiven ? 0u : 1u);
    if (row.ifRangeAfterFirst) {
        for (std::size_t i = 1; i < gets.size(); ++i)
            EXPECT_FALSE(gets[i].Header("If-Range").empty()) << "GET " << i << " " << gets[i].Header("Range");
    }
    if (row.leastFirstGap > 0 && gets.size() >= 2) {
        EXPECT_GE(gets[1].arrivedMs - gets[0].arrivedMs, row.leastFirstGap * 1000 - 50);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadRetryTest, ::testing::ValuesIn(kRetryRows),
                         [](const ::testing::TestParamInfo<RetryRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
