/*
 * Runs whole upload jobs in this process against a local test server, then compares what the
 * server recorded with what the job reports about itself. Each test fills settings and a file
 * list, marks the list finished, and hands both to a slotted job, whose Run and join must succeed
 * before results are read. The completion callback sets a local flag that shows whether the job
 * reached its end. The last test runs two jobs over one list, so state kept in that list carries
 * from the first to the second.
 */
#include <gtest/gtest.h>

#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

namespace {

using namespace tolv::test;

TEST(UploadSmokeTest, AFileOfSeveralSlicesIsSentAndCompleted)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir dir;
    // 196618 bytes: three full slices of 65536 and a fourth of 10, so the short last slice is
    // covered too.
    std::string content(3 * 65536 + 10, 'x');
    // The letters repeat every 26 bytes and 65536 % 26 is 16, so the four slices start with 'a',
    // 'q', 'g' and 'w'. A slice written at another slice's offset therefore shows up in the
    // comparison.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    WriteWholeFile(dir.file("a.bin"), content);

    auto settings = JobSettings("smoke-1");
    settings->SetServerInfoUrl(server.Url("/info"));
    settings->SetUploadSliceSize(65536);
    // With two sessions the slices need not arrive in file order, which is why the check below
    // places them by offset.
    settings->SetUploadSessionCount(2);
    auto list = std::make_shared<CFileInfoList>();
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(server.Url("/upload"));
    file->SetFilePath(Utf8ToWide(dir.file("a.bin")));
    file->SetFileName(L"a.bin");
    file->SetFileSize(content.size());
    ASSERT_TRUE(list->InsertFileInfo(file));
    list->IsFinishAdditionFile(true);

    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());
    EXPECT_TRUE(completed) << ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_TRUE(file->IsTransferCompleted());
    std::size_t slices = 0;
    // The NUL filler does not occur in the content, so a range that was not received stays visible
    // as a difference.
    std::string received(content.size(), '\0');
    for (const RecordedRequest& request : server.Records()) {
        if (request.Field("_action") != "attachFile")
            continue;
        ++slices;
        const RecordedPart* part = request.Part("_file");
        ASSERT_NE(part, nullptr);
        // The replaced range is as long as the part, so the string keeps its size. A part running
        // past the end would lengthen it and fail the comparison, and an offset beyond the end
        // throws.
        received.replace(std::stoull(request.Field("_start_offset")), part->value.size(), part->value);
    }
    // A slice sent twice would still rebuild the same content; only the count shows it.
    EXPECT_EQ(slices, 4u);
    EXPECT_EQ(received, content);
}

} // namespace

namespace {

using namespace tolv::test;

TEST(UploadSmokeTest, ACompletionNoticeAnsweredWithAnErrorCodeIsLoggedAndTheJobStaysComplete)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir dir;
    WriteWholeFile(dir.file("n.bin"), std::string(100, 'n'));
    // The same query goes on all three URLs, but its prefix names the one verb it scripts, so the
    // file itself is still expected to go through.
    const std::string query = "?uploadCompleted.code=5";
    auto settings = JobSettings("smoke-notice");
    settings->SetServerInfoUrl(server.Url("/up/info" + query));
    settings->SetTransferCompletedUrl(server.Url("/up/done" + query));
    settings->UseSendTransferCompleted(true);
    auto list = std::make_shared<CFileInfoList>();
    list->InsertUploadFileInfo(TRANSFER_MODE_PLAIN, server.Url("/up/files" + query), L"",
                               Utf8ToWide(dir.file("n.bin")), L"", false, false, false, nullptr, nullptr, L"",
                               L"", "", "");
    list->IsFinishAdditionFile(true);

    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());
    const std::string log = ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_TRUE(completed) << log;
    // The tabs and the query belong to the expected text: the log entry has to name the notice,
    // its full URL and the code 5 from the script.
    EXPECT_NE(log.find("sendTransferCompleted\t" + server.NarrowUrl("/up/done" + query) +
                       "\t Server script error (code 5)"),
              std::string::npos)
        << log;
}

} // namespace

namespace {

using namespace tolv::test;

// A paused job started again in the same process goes on with its list: the
// files its first run sent may have been let go of by then, and the later
// run still counts them, to the end it reaches when nothing is left to send.
TEST(UploadLaterRunTest, ARunAfterTheSentFilesWereLetGoOfCountsThemAndEndsComplete)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir dir;
    auto settings = JobSettings("later-upload");
    settings->SetServerInfoUrl(server.Url("/info"));
    settings->SetUploadSessionCount(2);
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(true);
    const std::size_t sizes[] = {70000, 1000};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteWholeFile(dir.file(name), std::string(sizes[i], static_cast<char>('a' + i)));
        auto file = std::make_shared<CUploadFileInfo>();
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(server.Url("/upload"));
        file->SetFilePath(Utf8ToWide(dir.file(name)));
        file->SetFileName(Utf8ToWide(name));
        file->SetFileSize(sizes[i]);
        ASSERT_TRUE(list->InsertFileInfo(file));
    }
    list->IsFinishAdditionFile(true);
    // Gives each run its own flag. The checks inside are EXPECT because an ASSERT returns without
    // a value, which a lambda returning bool cannot do. The callback refers to a local, so it must
    // not be called after join.
    const auto runToTheEnd = [&](CSlottedJob<CUploadManagerThread>& job) {
        bool completed = false;
        job.SetTransferCompletedCallback([&] { completed = true; });
        EXPECT_TRUE(job.Run(false, false));
        EXPECT_TRUE(job.join());
        return completed;
    };
    {
        // The inner scope destroys the first job before the second is built on the same settings
        // and list.
        CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
        ASSERT_TRUE(runToTheEnd(job)) << ReadJobLog(job.GetLogPath(), "BASIC");
        // As the schedule lets go of sent files once more files follow them.
        job.Files().EraseFileInfos(list->GetFileInfo(0, list->FileInfoListCount()));
    }
    // The two counts part here: the list holds no entries any more, yet the job still counts both
    // files.
    EXPECT_EQ(list->FileInfoListCount(), 0);
    EXPECT_EQ(list->JobFileCount(), 2);

    CSlottedJob<CUploadManagerThread> later(settings, list, CSpeedCheckData(), nullptr);
    EXPECT_TRUE(runToTheEnd(later)) << ReadJobLog(later.GetLogPath(), "BASIC");
    EXPECT_EQ(later.GetTotalFileCount(), 2);
    EXPECT_EQ(later.GetTransferCompletedCount(), 2);
    // 70000 + 1000 bytes, all sent by the first run; the later run has to report them although
    // their entries are gone.
    EXPECT_EQ(later.GetTotalBytes(), 71000u);
    EXPECT_EQ(later.GetTransferTotalBytes(), 71000u);
}

} // namespace
