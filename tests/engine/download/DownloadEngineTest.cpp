#include <gtest/gtest.h>

#include <cstdio>

#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/OpenSslCli.h"

namespace {

using namespace tolv::test;

struct PlainCase {
    const char* name;
    std::size_t size;
    int sessions;
    std::int64_t sliceSize;
    const char* downloadType;
};

class PlainDownloadTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainDownloadTest, TheFinalFileHoldsExactlyTheServedBytes)
{
    const PlainCase& c = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    const std::string content = PatternBytes(c.size);
    WriteWholeFile(server.root().file("served.bin"), content);

    auto settings = DownloadSettings(server, std::string("plain-") + c.name, c.sessions, c.sliceSize);
    settings->SetDownloadType(c.downloadType);
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(Utf8ToWide(target.path()));
    auto file = DownloadRecord(server, "served.bin", "got.bin", content.size(), target.path());
    ASSERT_TRUE(list->InsertFileInfo(file));
    list->IsFinishAdditionFile(true);

    CDownloadManagerThread job(settings, list, CSpeedCheckData(), nullptr);
    const JobOutcome outcome = RunDownloadJob(job);
    EXPECT_EQ(outcome.completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_TRUE(file->IsTransferCompleted());
    EXPECT_EQ(ReadFileBytes(target.file("got.bin")), content);
    EXPECT_FALSE(FileExists(target.file("got.bin.tlv0")));
    EXPECT_EQ(job.GetWriteBufferSize(), 0u);
    EXPECT_EQ(job.GetOpenFileCount(), 0);

    std::size_t ranges = 0;
    for (const RecordedRequest& request : server.Records()) {
        if (request.method == "GET" && request.path == "/served.bin")
            ++ranges;
    }
    const std::size_t slices =
        c.size == 0 ? 0 : (c.size + static_cast<std::size_t>(c.sliceSize) - 1) / static_cast<std::size_t>(c.sliceSize);
    EXPECT_EQ(ranges, slices);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlainDownloadTest,
    ::testing::Values(PlainCase{"empty", 0, 2, 65536, "direct"}, PlainCase{"oneSlice", 1000, 1, 65536, "direct"},
                      PlainCase{"exactSlices", 3 * 65536, 3, 65536, "direct"},
                      PlainCase{"severalSlices", 5 * 65536 + 17, 4, 65536, "direct"},
                      PlainCase{"streamSeveral", 3 * 65536 + 5, 2, 65536, "stream"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

} // namespace
