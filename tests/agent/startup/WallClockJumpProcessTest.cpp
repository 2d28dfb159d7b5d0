// The times a transfer reports, through the agent program whose wall clock
// is moved while the transfer runs (libfaketime preloaded into the agent
// alone, its monotonic clock left as it is; never the machine's clock): a
// page's file times and a monitoring server's "TransferTime" say about how
// long the transfer took, neither the jump nor nothing. The test transfer
// server holds a slice so that the jump lands in the middle. The bounds are
// generous on purpose: a transfer of seconds reads more than nothing and
// less than ten minutes. One row per case: add rows, not tests.
#include "common/util/TextConversion.h"
#include "tests/agent/reportoutbox/ReportReceiver.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/MissingTool.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

// The multi-threaded build of libfaketime at its Debian path for x86-64. Where this exact path
// cannot be read, a case takes the missing tool branch before anything is started.
const char* const kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The page jobs are asked for over the page WebSocket and the command jobs through a POST to
// "/command". Only the page jobs have file times to check; the monitoring report is checked for
// all four.
enum class JumpedJob { PageDownload, PageUpload, CommandDownload, CommandUpload };

struct ClockJumpRow {
    const char* name;
    JumpedJob job;
    // The wall clock's offset from the moment the transfer is held on, in
    // libfaketime's form ("+3h": three hours ahead).
    const char* jump;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClockJumpRow. Without it a failure prints the row as raw bytes.
void PrintTo(const ClockJumpRow& row, std::ostream* out)
{
    *out << row.name;
}

// Both directions are needed: a time taken from the wall clock would read about 10800 s after
// "+3h" and about -7200 s after "-2h", so one breaks the upper bound and the other the lower. Each
// name becomes part of a test name, so it must be unique and hold letters, digits or underscores
// only.
const ClockJumpRow kClockJumpRows[] = {
    {"APageDownloadWithTheClockMovedAhead", JumpedJob::PageDownload, "+3h"},
    {"APageDownloadWithTheClockMovedBack", JumpedJob::PageDownload, "-2h"},
    {"APageUploadWithTheClockMovedAhead", JumpedJob::PageUpload, "+3h"},
    {"APageUploadWithTheClockMovedBack", JumpedJob::PageUpload, "-2h"},
    {"ACommandDownloadWithTheClockMovedAhead", JumpedJob::CommandDownload, "+3h"},
    {"ACommandDownloadWithTheClockMovedBack", JumpedJob::CommandDownload, "-2h"},
    {"ACommandUploadWithTheClockMovedAhead", JumpedJob::CommandUpload, "+3h"},
    {"ACommandUploadWithTheClockMovedBack", JumpedJob::CommandUpload, "-2h"},
};

// 263144 bytes: with slices of 65536 that makes four full ones and a fifth of 1000 bytes, so there
// are slices before and after the held one.
constexpr std::size_t kJumpFileSize = 4 * 65536 + 1000;
// The upper bound for every time checked here, as 600000 ms, 600000000 microseconds or 600 s. It
// must stay well below the smallest jump, two hours.
constexpr std::int64_t kTenMinutesMs = 10 * 60 * 1000;

std::string JumpPattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // The letters repeat every 23 bytes ('a', 'n', 'd', ...). 65536 is no multiple of 23, so each
    // slice of the file starts at another letter, and slices put in each other's place fail the
    // comparison at the end.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 13) % 23);
    return bytes;
}

bool IsDownload(JumpedJob job)
{
    return job == JumpedJob::PageDownload || job == JumpedJob::CommandDownload;
}

// Every report's "_action" and "_jsonData", for a failure's message.
std::string ReportsText(ReportReceiver& monitor)
{
    std::string text;
    for (const ReceivedFields& post : monitor.Posts())
        for (const auto& field : post)
            if (field.first == "_action" || field.first == "_jsonData")
                text += field.first + ": " + field.second + "\n";
    return text;
}

// The "TransferTime" (seconds) of the monitoring report that ended the
// transfer as complete; none while there is none.
std::optional<std::int64_t> CompletedTransferTime(ReportReceiver& monitor)
{
    for (const ReceivedFields& post : monitor.Posts())
        for (const auto& field : post) {
            if (field.first != "_jsonData")
                continue;
            rapidjson::Document report;
            report.Parse(field.second.c_str());
            // The type checks come before the getters, because rapidjson asserts on a missing
            // member or a wrong type. A "TransferTime" that is no integer counts as no report, and
            // the caller's wait then runs out.
            if (report.IsObject() && report.HasMember("TransferStatus") &&
                report["TransferStatus"].IsString() &&
                std::string(report["TransferStatus"].GetString()) == "transferComplete" &&
                report.HasMember("TransferTime") && report["TransferTime"].IsInt64())
                return report["TransferTime"].GetInt64();
        }
    return std::nullopt;
}

class WallClockJumpTest : public ::testing::TestWithParam<ClockJumpRow> {};

TEST_P(WallClockJumpTest, TheReportedTimesAreTheTimeThatPassed)
{
    const ClockJumpRow& row = GetParam();
    if (::access(kFakeTimeLibrary, R_OK) != 0)
        TOLV_MISSING_TOOL("no libfaketime at " << kFakeTimeLibrary);
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    ReportReceiver monitor({{200, "{\"success\":true}"}});
    TempDir local;
    TempDir clock;
    // The offset is in a file because a running process's environment cannot be changed from here,
    // while the file can be rewritten during the transfer.
    const std::string offsetFile = clock.file("offset");
    // Written before the agent starts, so that the agent begins on the true time.
    WriteWholeFile(offsetFile, "+0\n");
    const std::string bytes = JumpPattern(kJumpFileSize);
    WriteWholeFile(server.root().file("jump.bin"), bytes);
    WriteWholeFile(local.file("jump.bin"), bytes);

    // The values go by position: the threads, nothing added to "server.conf", one member added to
    // "tolvagent.conf".
    AgentProgram::Settings settings{"4", "", R"("use_commandUrl": true)"};
    // FAKETIME_NO_CACHE makes libfaketime read the offset file again at each call. With its cache
    // the old offset would hold for some seconds more, and the transfer could end before the jump
    // was seen.
    settings.environment = {std::string("LD_PRELOAD=") + kFakeTimeLibrary,
                            "FAKETIME_TIMESTAMP_FILE=" + offsetFile, "FAKETIME_NO_CACHE=1",
                            "FAKETIME_DONT_FAKE_MONOTONIC=1",
                            // File times stay the files' own.
                            "NO_FAKE_STAT=1"};
    AgentProgram agent{settings};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;

    // One session, 64 KiB slices: the second slice is held.
    const std::string id = std::string("jump-") + row.name;
    const std::string monitored = R"("monitorServer":)" + JsonQuoted(WideToUtf8(monitor.Url()));
    // "mid" names the hold in both addresses; the wait and the release below must use the same
    // name.
    const std::string downloadUrl = server.NarrowUrl("/jump.bin?slice.start=65536&slice.hold=mid");
    const std::string uploadUrl = server.NarrowUrl("/up/files?attachFile.at=2&attachFile.hold=mid");
    const std::string common = R"("transferID":)" + JsonQuoted(id) +
                               R"(,"sliceSize":65536,"sessionCount":1,"retryCount":0,"retryDelay":1,)" +
                               monitored;
    const std::string kind = IsDownload(row.job) ? "download" : "upload";
    // Empty for the command jobs, which is what later skips the file times. It is declared outside
    // the switch because the polling goes on over the same connection.
    std::optional<PageSocket> page;
    switch (row.job) {
    case JumpedJob::PageDownload:
    case JumpedJob::PageUpload: {
        page.emplace(agent.wsPort());
        ASSERT_TRUE(page->connected());
        const std::string members =
            row.job == JumpedJob::PageDownload
                ? R"("mode":"NVD","downloadPath":)" + JsonQuoted(local.file("in")) +
                      R"(,"resumeType":"overwrite","files":[{"downloadUrl":)" + JsonQuoted(downloadUrl) +
                      R"(,"printFileName":"jump.bin","fileSize":)" + std::to_string(kJumpFileSize) + "}]"
                : R"("mode":"NVU","transferServer":)" + JsonQuoted(uploadUrl) + R"(,"serverInfoUrl":)" +
                      JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"files":[{"filePath":)" +
                      JsonQuoted(local.file("jump.bin")) + "}]";
        ASSERT_EQ(page->Ask(R"({"uuid":"go","action":")" + kind + R"(",)" + common + "," + members + "}"),
                  R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
        break;
    }
    case JumpedJob::CommandDownload:
    case JumpedJob::CommandUpload: {
        // The command takes the same common members but names some others differently: the folder
        // is "rootpath", and an upload's files are plain paths instead of objects.
        const std::string param =
            row.job == JumpedJob::CommandDownload
                ? R"({"action":"download",)" + common + R"(,"rootpath":)" + JsonQuoted(local.file("in")) +
                      R"(,"files":[{"downloadUrl":)" + JsonQuoted(downloadUrl) +
                      R"(,"printFileName":"jump.bin","fileSize":)" + std::to_string(kJumpFileSize) + "}]}"
                : R"({"action":"upload",)" + common + R"(,"isSliceTransfer":true,"transferServer":)" +
                      JsonQuoted(uploadUrl) + R"(,"serverInfoUrl":)" +
                      JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"files":[)" +
                      JsonQuoted(local.file("jump.bin")) + "]}";
        const RawReply started =
            RawPost(agent.httpPort(), "/command", {{"_action", kind}, {"_param", param}});
        ASSERT_EQ(started.status, 200) << started.head;
        break;
    }
    }

    // The offset may change only between the hold and the release. Changed earlier, the start and
    // the end could both be read on the moved clock and their difference would look right; changed
    // after the release, the transfer might already be over.
    ASSERT_TRUE(server.WaitForHold("mid")) << agent.ErrorLog();
    WriteWholeFile(offsetFile, std::string(row.jump) + "\n");
    server.Release("mid");

    if (page) {
        const std::string end = page->PollUntilFinal(kind, id);
        rapidjson::Document state;
        state.Parse(end.c_str());
        ASSERT_TRUE(state.IsObject()) << end;
        ASSERT_EQ(PageSocket::TransferState(end), "Complete") << end;
        ASSERT_TRUE(state.HasMember("files") && state["files"].IsArray() && state["files"].Size() == 1)
            << end;
        const rapidjson::Value& file = state["files"][0];
        // Milliseconds for a download's files, microseconds for an upload's.
        const std::int64_t unitsPerMs = IsDownload(row.job) ? 1 : 1000;
        for (const char* name : {"totalTransferTime", "transferTime"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(file.HasMember(name) && file[name].IsInt64()) << end;
            RecordProperty(name, std::to_string(file[name].GetInt64()));
            // More than zero rules out both a time that was never measured and the negative one of
            // a clock moved back.
            EXPECT_GT(file[name].GetInt64(), 0) << end;
            // For an upload, three hours would read 10800000000 microseconds against a bound of
            // 600000000.
            EXPECT_LT(file[name].GetInt64(), kTenMinutesMs * unitsPerMs) << end;
        }
    }
    // The report arrives apart from the page's final state, so it gets a wait of its own.
    ASSERT_TRUE(
        WaitUntil([&] { return CompletedTransferTime(monitor).has_value(); }, std::chrono::seconds(60)))
        << ReportsText(monitor) << agent.ErrorLog();
    const std::int64_t seconds = *CompletedTransferTime(monitor);
    RecordProperty("TransferTime", std::to_string(seconds));
    // Zero is allowed here, unlike above: the report counts in seconds, and a short transfer can
    // take less than one.
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, kTenMinutesMs / 1000);
    // Compared with == inside EXPECT_TRUE, so that a failure does not print both files' 263144
    // bytes.
    if (IsDownload(row.job)) {
        EXPECT_TRUE(ReadWholeFile(local.file("in/jump.bin")) == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WallClockJumpTest, ::testing::ValuesIn(kClockJumpRows),
                         [](const ::testing::TestParamInfo<ClockJumpRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
