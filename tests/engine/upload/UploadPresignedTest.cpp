// Slices PUT to pre-signed URLs of another origin carry none of the page's
// credentials, while the transfer server's own verbs do.
#include <gtest/gtest.h>

#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolv::test;

// The two origins are two ports of the one test server, so a single list of records shows both the
// PUTs and the verbs.
TEST(UploadPresignedTest, APutToAnotherOriginSendsNoCookieNorCredentialHeaders)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir dir;
    // 6 MiB and 3 bytes make one full slice of 5 MiB and a rest of 1048579 bytes, so a short last
    // slice is covered as well.
    const std::string content = PatternContent(6 * 1024 * 1024 + 3, 31);
    WriteWholeFile(dir.file("p.bin"), content);
    auto settings = JobSettings("presigned-origin");
    settings->SetServerInfoUrl(server.Url("/up/info"));
    settings->IsPreSignedUrl(true);
    settings->SetCookie("sid=page-secret");
    settings->AddCustomHeader(std::string("Authorization"), std::string("Bearer page-token"));
    // A custom header that is no credential: it has to reach the other origin, which shows that
    // the PUT drops the credentials and not the custom headers as a whole.
    settings->AddCustomHeader(std::string("X-Page"), std::string("kept"));
    auto list = std::make_shared<CFileInfoList>();
    list->InsertUploadFileInfo(TRANSFER_MODE_PLAIN, server.Url("/up/files"), L"",
                               Utf8ToWide(dir.file("p.bin")), L"", false, true, false, nullptr, nullptr, L"",
                               L"", "", "");
    // The list is filled by hand here, with no producer to close it, so it is closed before the
    // job runs.
    list->IsFinishAdditionFile(true);

    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());
    EXPECT_TRUE(completed) << ReadJobLog(job.GetLogPath(), "BASIC");

    // Counted because the checks in the loop would also pass if no such request had been recorded.
    std::size_t puts = 0;
    std::size_t verbs = 0;
    for (const RecordedRequest& record : server.Records()) {
        if (record.method == "PUT") {
            ++puts;
            EXPECT_EQ(record.localPort, server.port2());
            EXPECT_FALSE(record.HasHeader("Cookie")) << record.Header("Cookie");
            EXPECT_FALSE(record.HasHeader("Authorization"));
            EXPECT_EQ(record.Header("X-Page"), "kept");
        } else if (record.Decoded("_action") == "attachFile") {
            ++verbs;
            // Searched rather than compared whole, so other cookies may stand beside the page's
            // own.
            EXPECT_NE(record.Header("Cookie").find("page-secret"), std::string::npos);
            EXPECT_EQ(record.Header("Authorization"), "Bearer page-token");
        }
    }
    // Two slices of 5 MiB, each registered and PUT.
    EXPECT_EQ(puts, 2u);
    EXPECT_EQ(verbs, 2u);
    // The server keeps its output under the file id, which the test learns only from the events.
    const ServerVerdict verdict = JudgeServer(server, "presigned-origin");
    ASSERT_EQ(verdict.fileIdsByName.size(), 1u);
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput("presigned-origin",
                                                  verdict.fileIdsByName.begin()->second)) == content);
}

} // namespace
