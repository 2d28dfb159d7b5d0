// Monitoring reports of page jobs: what the engines report and the cancel
// report of a paused job reach a real outbox store, only for a stored
// transfer that names a monitoring server.
#include "agent/pagejob/WebpageDownloadTransferThread.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "engine/job/MFTTransferInfo.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tolv::test;

std::wstring WideFrom(const std::string& text)
{
    return Utf8ToWide(text);
}

const int kStart = MFT_ACTION_START_TRANSFER;
const int kComplete = MFT_ACTION_TRANSFER_STATUS_COMPLETE;
const int kCancel = MFT_ACTION_TRANSFER_STATUS_CANCEL;
const int kPause = MFT_ACTION_TRANSFER_STATUS_PAUSE;

class PageJobMonitoringTest : public PageJobFixture {
protected:
    std::string MonitorUrl() { return server_.NarrowUrl("/mft"); }

    std::shared_ptr<CWebpageTransferInfo> Upload(const std::string& id, const std::string& path,
                                                 const std::string& extra)
    {
        const std::string json = "{\"transferServer\":\"" + server_.NarrowUrl("/up/files") +
                                 "\",\"serverInfoUrl\":\"" + server_.NarrowUrl("/up/info") +
                                 "\",\"files\":[{\"filePath\":\"" + path +
                                 "\"}],\"sliceSize\":65536,\"sessionCount\":2" + extra + "}";
        auto request = std::make_shared<CWebpageTransferInfo>(id);
        request->SetRequestParams(WideFrom(json));
        EXPECT_TRUE(request->LoadFromParams());
        request->SetControlID(L"box-" + WideFrom(id));
        return request;
    }

    std::wstring DownloadJson(const std::string& served, const std::string& extra)
    {
        return WideFrom("{\"files\":[{\"downloadUrl\":\"" + server_.NarrowUrl("/" + served) +
                        "\",\"printFileName\":\"" + served + "\"}],\"downloadPath\":\"" + target_.path() +
                        "\",\"serverInfoUrl\":\"" + server_.NarrowUrl("/info") +
                        "\",\"sliceSize\":65536,\"sessionCount\":2" + extra + "}");
    }

    bool UploadState(const std::string& id, const std::wstring& word)
    {
        return WaitUntil([&] {
            std::wstring state;
            return dispatcher_->GetWebpageUploadTransferState(id, state) &&
                   state.find(L"\"transferState\":\"" + word + L"\"") != std::wstring::npos;
        });
    }
    bool UploadGone(const std::string& id)
    {
        return WaitUntil([&] {
            std::wstring state;
            return !dispatcher_->GetWebpageUploadTransferState(id, state);
        });
    }

    TempDir sources_;
};

TEST_F(PageJobMonitoringTest, FinishedRunsFileReportsOnlyForAStoredTransferWithAMonitoringServer)
{
    const std::string source = sources_.file("a.bin");
    WriteBytes(source, Pattern(100000, 'm'));
    WriteBytes(server_.root().file("d.bin"), Pattern(90000, 'n'));
    struct Case {
        const char* name;
        bool upload;
        std::string extra;
        bool reported;
    };
    const std::string monitored = ",\"monitorServer\":\"" + MonitorUrl() + "\"";
    const Case cases[] = {
        {"upload", true, monitored, true},
        {"upload not stored", true, monitored + ",\"useDb\":false", false},
        {"upload without server", true, "", false},
        {"download", false, monitored + ",\"resumeType\":\"overwrite\"", true},
        {"download not stored", false, monitored + ",\"useDb\":false,\"resumeType\":\"overwrite\"", false},
        {"download without server", false, ",\"resumeType\":\"overwrite\"", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "mon-" + std::to_string(++number);
        if (c.upload) {
            dispatcher_->PushStartWebpageUpload(Upload(id, source, c.extra));
            ASSERT_TRUE(UploadState(id, L"Complete"));
            // Gone only after its engine has ended: every report is filed.
            ASSERT_TRUE(UploadGone(id));
        } else {
            dispatcher_->PushStartWebpageDownload(DownloadRequest(id, DownloadJson("d.bin", c.extra)));
            const std::wstring reply = PollDownloadUntilFinal(id);
            ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
            ASSERT_TRUE(WaitUntil([&] {
                std::wstring state;
                return !dispatcher_->GetWebpageDownloadTransferState(id, state);
            }));
        }
        const std::vector<int> actions = outbox_->Actions(id);
        if (!c.reported) {
            EXPECT_EQ(outbox_->Started(id), 0u);
            EXPECT_FALSE(outbox_->HasSettings(id));
            EXPECT_TRUE(actions.empty());
            continue;
        }
        // The sender learnt the settings and started before the engine
        // reported anything; the run's reports are all in the store, one
        // start first and one end last.
        EXPECT_GE(outbox_->Started(id), 1u);
        EXPECT_TRUE(outbox_->HasSettings(id));
        ASSERT_GE(actions.size(), 2u);
        EXPECT_EQ(actions.front(), kStart);
        EXPECT_EQ(actions.back(), kComplete);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), kStart), 1);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), kComplete), 1);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), kCancel), 0);
        for (const std::shared_ptr<CMFTInfo>& report : outbox_->Reports(id))
            EXPECT_NE(report->GetContents().find(WideFrom(id)), std::wstring::npos)
                << WideToUtf8(report->GetContents());
    }
}

TEST_F(PageJobMonitoringTest, APausedUploadCancelledByItsPageFilesOneCancelReportAndLeaves)
{
    const std::string source = sources_.file("a.bin");
    WriteBytes(source, Pattern(100000, 'c'));
    // Without its last batch the run waits for more files: a stable point
    // to pause at.
    auto request =
        Upload("paused", source, ",\"lastFiles\":false,\"monitorServer\":\"" + MonitorUrl() + "\"");
    dispatcher_->PushStartWebpageUpload(request);
    ASSERT_TRUE(UploadState("paused", L"Transferring"));
    dispatcher_->PushPauseWebpageUpload(request);
    ASSERT_TRUE(UploadState("paused", L"Pause"));
    const std::vector<int> beforeCancel = outbox_->Actions("paused");
    EXPECT_EQ(std::count(beforeCancel.begin(), beforeCancel.end(), kCancel), 0);
    EXPECT_EQ(std::count(beforeCancel.begin(), beforeCancel.end(), kPause), 1);

    dispatcher_->PushTerminateWebpageUpload(request);
    ASSERT_TRUE(UploadGone("paused"));
    const std::vector<std::shared_ptr<CMFTInfo>> reports = outbox_->Reports("paused");
    ASSERT_EQ(reports.size(), beforeCancel.size() + 1);
    EXPECT_EQ(reports.back()->GetMftAction(), MFT_ACTION_TRANSFER_STATUS_CANCEL);
    EXPECT_NE(reports.back()->GetContents().find(L"paused"), std::wstring::npos);
}

TEST_F(PageJobMonitoringTest, AJobThatNeverRanAnEngineFilesNoCancelReport)
{
    const std::string extra = ",\"monitorServer\":\"" + MonitorUrl() + "\"";
    CWebpageUploadTransferThread upload(Upload("idle-up", sources_.file("a.bin"), extra), dispatcher_.get(),
                                        outbox_);
    upload.CreateTransferCancelMftInfo();
    CWebpageDownloadTransferThread download(DownloadRequest("idle-down", DownloadJson("d.bin", extra)),
                                            dispatcher_.get(), outbox_);
    download.CreateTransferCancelMftInfo();
    for (const std::string id : {"idle-up", "idle-down"}) {
        EXPECT_TRUE(outbox_->Actions(id).empty()) << id;
        EXPECT_EQ(outbox_->Started(id), 0u) << id;
    }
}

} // namespace
