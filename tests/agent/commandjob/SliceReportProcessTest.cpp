// The slice-completed reports of a relayed download, through the agent
// program: a "/command" download of the files a relay announces in slices,
// with every finished slice reported to the transfer server. The relay frees
// what it buffered by the offsets a report names, so each report names its
// own slice's bytes, whatever the agent merged meanwhile.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolv::test {
namespace {

constexpr std::uint64_t kSlice = 65536;

std::vector<std::pair<std::uint64_t, std::uint64_t>> ReportedRanges(const TransferTestServer& server)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const UploadEvent& event : server.DownloadEvents())
        if (event.verb == "downloadFileSliceCompleted")
            ranges.emplace_back(event.Number("_start_offset"), event.Number("_end_offset"));
    return ranges;
}

TEST(SliceReportProcessTest, EachReportNamesItsOwnSliceOnce)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    ASSERT_EQ(::mkdir(server.root().file("src").c_str(), 0755), 0);
    const std::uint64_t size = 4 * kSlice + 1000;
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 % 251);
    WriteWholeFile(server.root().file("src/f.bin"), bytes);
    TempDir target;

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    ASSERT_EQ(agent.Start(), "");
    // The first slice comes last, once the others were stored: the agent has
    // then merged them, and merges the first with them as the file ends. The
    // relay's second answer (which would end the job) waits for the test, so
    // no report is left unsent by the job's end.
    const std::string sliceInfo = server.NarrowUrl("/relay/src?sliceSize=" + std::to_string(kSlice) +
                                                   "&sliceInfo.at=2&sliceInfo.hold=info"
                                                   "&fileQuery=slice.start%3D0%26slice.hold%3Dfirst");
    const std::string param =
        R"({"action":"download","transferID":"reported","rootpath":)" + JsonQuoted(target.path()) +
        R"(,"serverInfoUrl":)" + JsonQuoted(server.NarrowUrl("/info")) + R"(,"sliceSize":)" +
        std::to_string(kSlice) +
        R"(,"sessionCount":2,"retryCount":0,"useDownloadFileSliceCompleted":true,"downloadSliceInfoUrl":)" +
        JsonQuoted(sliceInfo) + R"(,"relayTransferId":"relay-reported","files":[]})";
    EXPECT_EQ(RawPost(agent.httpPort(), "/command", {{"_action", "download"}, {"_param", param}}).status,
              200);

    ASSERT_TRUE(server.WaitForHold("first")) << agent.ErrorLog();
    const bool othersReported = WaitUntil([&] { return ReportedRanges(server).size() >= 4; });
    server.Release("first");
    EXPECT_TRUE(othersReported) << ::testing::PrintToString(ReportedRanges(server)) << agent.ErrorLog();
    EXPECT_TRUE(WaitUntil([&] { return ReportedRanges(server).size() >= 5; }))
        << ::testing::PrintToString(ReportedRanges(server)) << agent.ErrorLog();
    EXPECT_TRUE(server.WaitForHold("info"));
    server.Release("info");
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(target.file("f.bin")) == bytes; })) << agent.ErrorLog();

    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& range : ReportedRanges(server)) {
        EXPECT_EQ(range.first % kSlice, 0u) << range.first << "-" << range.second;
        EXPECT_EQ(range.second, std::min(range.first + kSlice, size) - 1)
            << range.first << "-" << range.second;
        EXPECT_TRUE(seen.insert(range).second) << "reported twice: " << range.first << "-" << range.second;
    }
    EXPECT_EQ(seen.size(), 5u) << ::testing::PrintToString(ReportedRanges(server));
}

} // namespace
} // namespace tolv::test
