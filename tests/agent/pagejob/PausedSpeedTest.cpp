// What a page or a service reads of a paused transfer's speed, through the
// agent program: a throttled download or upload of the test transfer
// server moves; the page pauses it and reads its state over the WebSocket
// or "/webpage", or "/command" pauses it and the monitoring server reads
// its pause report. Nothing moves while it is paused, so its speed reads 0,
// whatever it read before (an upload's smoothed graph included). One row
// per case.
#include "tests/agent/reportoutbox/ReportReceiver.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tolv::test {
namespace pausedspeed {

constexpr std::uint64_t kSlice = 1024 * 1024;
// Sixteen slices give the test time to pause: two sessions at a quarter of a second a slice need
// about two seconds (16 / 2 * 0.25) for the whole file. A much smaller file could be complete
// before the pause arrives.
constexpr std::uint64_t kFileSize = 16 * kSlice;
// Per connection: a slice takes a quarter of a second.
constexpr const char* kThrottle = "throttle=4194304";

// Picks where the paused speed is read, and also how the transfer starts: Socket and Webpage rows
// both start and pause over the WebSocket and differ only in how they read the state.
enum class Reader { Socket, Webpage, Monitoring };

struct PausedRow {
    // Serves as the test's name and as part of the transfer ID, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    bool upload;
    Reader reader; // Monitoring: a "/command" transfer, its pause report
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the row's raw
// bytes.
void PrintTo(const PausedRow& row, std::ostream* out)
{
    *out << row.name;
}

const PausedRow kRows[] = {
    {"APausedPageDownloadOverTheSocket", false, Reader::Socket},
    {"APausedPageDownloadOverWebpage", false, Reader::Webpage},
    {"APausedPageUploadOverTheSocket", true, Reader::Socket},
    {"APausedPageUploadOverWebpage", true, Reader::Webpage},
    {"APausedCommandDownloadsPauseReport", false, Reader::Monitoring},
    {"APausedCommandUploadsPauseReport", true, Reader::Monitoring},
};

// Zero stands for a speed of 0 and also for text that is no JSON object or has no unsigned
// "transferSpeed". The test therefore waits for a speed above zero before it pauses, which shows
// that the member can be read.
std::uint64_t PageSpeedOf(const std::string& document)
{
    rapidjson::Document parsed;
    parsed.Parse(document.c_str());
    return parsed.IsObject() && parsed.HasMember("transferSpeed") && parsed["transferSpeed"].IsUint64()
               ? parsed["transferSpeed"].GetUint64()
               : 0;
}

// A member of a monitoring report's "_jsonData"; empty when it has none.
std::string ReportMember(const ReceivedFields& post, const char* name)
{
    // The first "_jsonData" field that holds the member as a string wins. Text that does not parse
    // is passed over, and a JSON number counts as absent, so callers compare figures as text.
    for (const auto& field : post) {
        if (field.first != "_jsonData")
            continue;
        rapidjson::Document parsed;
        parsed.Parse(field.second.c_str());
        if (parsed.IsObject() && parsed.HasMember(name) && parsed[name].IsString())
            return parsed[name].GetString();
    }
    return std::string();
}

class PausedSpeedTest : public ::testing::TestWithParam<PausedRow> {};

TEST_P(PausedSpeedTest, APausedTransferReadsNoSpeed)
{
    const PausedRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    ReportReceiver monitoring{{{200, R"({"success":true})"}}};
    const std::string bytes(kFileSize, 'p');
    const std::string id = std::string("paused-") + row.name;
    const std::string kind = row.upload ? "upload" : "download";
    const bool command = row.reader == Reader::Monitoring;
    // The members are built without the outer braces, because "/command" wraps them as they are
    // while the socket request puts a "uuid" in front. The trailing comma is sound since both
    // branches below go on with "mode".
    std::string start = R"("action":")" + kind + R"(","transferID":)" + JsonQuoted(id) + R"(,"sliceSize":)" +
                        std::to_string(kSlice) + R"(,"sessionCount":2,)";
    if (command)
        start += R"("monitorServer":)" + JsonQuoted(WideToUtf8(monitoring.Url())) + ",";
    // The two entrances take different "files": plain paths for "/command", objects with a
    // "filePath" for the page.
    if (row.upload) {
        WriteWholeFile(local.file("sent.bin"), bytes);
        start += R"("mode":"NVU","lastFiles":true,"isSliceTransfer":true,"transferServer":)" +
                 JsonQuoted(server.NarrowUrl(std::string("/up/files?") + kThrottle)) +
                 R"(,"serverInfoUrl":)" + JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"files":[)" +
                 (command ? JsonQuoted(local.file("sent.bin"))
                          : R"({"filePath":)" + JsonQuoted(local.file("sent.bin")) + "}") +
                 "]";
    } else {
        // The source file goes under the test server's root, and has to be there before the
        // transfer starts.
        WriteWholeFile(server.root().file("fetched.bin"), bytes);
        start += R"("mode":"NVD","resumeType":"overwrite","downloadPath":)" + JsonQuoted(local.path()) +
                 R"(,"rootpath":)" + JsonQuoted(local.path()) + R"(,"files":[{"downloadUrl":)" +
                 JsonQuoted(server.NarrowUrl(std::string("/fetched.bin?") + kThrottle)) +
                 R"(,"printFileName":"fetched.bin","fileSize":)" + std::to_string(kFileSize) + "}]";
    }
    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());

    if (command) {
        const RawReply started =
            RawPost(agent.httpPort(), "/command", {{"_action", kind}, {"_param", "{" + start + "}"}});
        ASSERT_EQ(started.status, 200) << started.head;
        // Slices of it have moved: each session asked for a second one.
        ASSERT_TRUE(WaitUntil([&] {
            std::size_t asked = 0;
            // An upload is counted by its "attachFile" requests alone, as its other verbs carry no
            // slice. The count() test comes first so that at() does not throw on a request without
            // "_action".
            for (const RecordedRequest& request : server.Records())
                asked += row.upload
                             ? request.form.count("_action") && request.form.at("_action") == "attachFile"
                             : request.path == "/fetched.bin";
            return asked >= 4;
        }));
        const std::string pause = kind + "Pause";
        const RawReply paused =
            RawPost(agent.httpPort(), "/command",
                    {{"_action", pause},
                     {"_param", R"({"action":")" + pause + R"(","transferID":)" + JsonQuoted(id) + "}"}});
        ASSERT_EQ(paused.status, 200) << paused.head;
        ReceivedFields report;
        ASSERT_TRUE(WaitUntil([&] {
            // The receiver also gets reports of other states, so each poll looks through all posts
            // for the pause; if several match, the last one is kept.
            for (const ReceivedFields& post : monitoring.Posts())
                if (ReportMember(post, "TransferStatus") == "transferPause")
                    report = post;
            return !report.empty();
        })) << agent.ErrorLog();
        // Compared as text, so a report without the member fails here: ReportMember would give an
        // empty string, not "0".
        EXPECT_EQ(ReportMember(report, "TransferSpeed"), "0") << ReportMember(report, "TransferBytes");
        // Bytes other than "0" show that the pause met a transfer under way, so its zero speed is
        // not that of one that never began.
        EXPECT_NE(ReportMember(report, "TransferBytes"), "0");
        return;
    }

    ASSERT_EQ(page.Ask(R"({"uuid":"go",)" + start + "}"),
              R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
    // Both page readers go through this one call, so the checks below are the same for them. A
    // reply other than 200 becomes an empty string, which reads as speed 0 and keeps the first
    // wait going.
    const auto state = [&] {
        if (row.reader == Reader::Socket)
            return page.State(kind, id);
        const std::string action = kind + "State";
        const RawReply reply =
            RawPost(agent.httpPort(), "/webpage",
                    {{"_action", action},
                     {"_param", R"({"action":")" + action + R"(","transferID":)" + JsonQuoted(id) + "}"}});
        return reply.status == 200 ? reply.body : std::string();
    };
    std::string moving;
    // State and speed must hold in the same document. Without a speed seen above zero, a zero
    // after the pause would prove nothing.
    ASSERT_TRUE(WaitUntil([&] {
        moving = state();
        return PageSocket::TransferState(moving) == "Transferring" && PageSpeedOf(moving) > 0;
    })) << moving;
    ASSERT_EQ(page.Ask(R"({"uuid":"p","action":")" + kind + R"(Pause","transferID":)" + JsonQuoted(id) + "}"),
              R"({"uuid":"p","action":")" + kind +
                  R"(Pause","result":{"success":true,"value":{"hasTransferID":"true"}}})");
    std::string paused;
    // The reply to the pause is not taken as proof that the state has changed. Polling stops at
    // the first document that says "Pause", so the check below judges the earliest paused reading
    // the test gets, before later polls could hide a leftover speed.
    ASSERT_TRUE(WaitUntil([&] {
        paused = state();
        return PageSocket::TransferState(paused) == "Pause";
    })) << paused;
    EXPECT_EQ(PageSpeedOf(paused), 0u) << "read while it moved: " << moving << "\nread paused: " << paused;
    // Read again, as a page goes on polling a paused transfer.
    paused = state();
    // Catches a speed that is cleared once at the pause but comes back when the state is worked
    // out anew.
    EXPECT_EQ(PageSpeedOf(paused), 0u) << paused;
}

INSTANTIATE_TEST_SUITE_P(Rows, PausedSpeedTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PausedRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace pausedspeed
} // namespace tolv::test
