// What a page reads of its job: the smooth speed graph, the erase handshake
// in both orders for both jobs, and the retry budget that progress renews.
#include "agent/pagejob/PageResultJson.h"
#include "agent/pagejob/WebpageDownloadTransferThread.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tolv::test;

std::wstring WideText(const std::string& text)
{
    return Utf8ToWide(text);
}

TEST(SmoothGraphSpeedTest, SuddenDropsDeclineTwoPercentPerPollOtherChangesShowAsMeasured)
{
    struct Case {
        std::uint64_t lastShown;
        std::uint64_t measured;
        std::uint64_t shown;
    };
    const Case cases[] = {
        {1000, 0, 980},     {1000, 899, 980}, {1000, 900, 900}, {1000, 950, 950},
        {1000, 1500, 1500}, {0, 0, 0},        {0, 70, 70},      {10, 0, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmoothGraphSpeed(c.lastShown, c.measured), c.shown) << c.lastShown << " -> " << c.measured;
    // A speed that stays at 0 after 1000, poll after poll.
    std::uint64_t shown = 1000;
    std::vector<std::uint64_t> polls;
    for (int i = 0; i < 3; ++i)
        polls.push_back(shown = SmoothGraphSpeed(shown, 0));
    EXPECT_EQ(polls, (std::vector<std::uint64_t>{980, 960, 940}));
}

class PageJobStateTest : public PageJobFixture {
protected:
    struct Kind {
        const char* name;
        bool upload;
    };

    std::shared_ptr<CWebpageTransferInfo> Upload(const std::string& id, const std::vector<std::string>& paths,
                                                 const std::string& extra = "")
    {
        auto request = std::make_shared<CWebpageTransferInfo>(id);
        request->SetRequestParams(WideText("{\"transferServer\":\"" + server_.NarrowUrl("/up/files") +
                                           "\",\"serverInfoUrl\":\"" + server_.NarrowUrl("/up/info") +
                                           "\",\"files\":" + Entries(paths) +
                                           ",\"sliceSize\":65536,\"sessionCount\":2" + extra + "}"));
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }
    static std::string Entries(const std::vector<std::string>& paths)
    {
        std::string entries;
        for (const std::string& path : paths)
            entries += (entries.empty() ? "{\"filePath\":\"" : ",{\"filePath\":\"") + path + "\"}";
        return "[" + entries + "]";
    }
    std::shared_ptr<CWebpageDownloadTransferInfo> Download(const std::string& id, const std::string& urlPath)
    {
        return DownloadRequest(
            id, WideText("{\"files\":[{\"downloadUrl\":\"" + server_.NarrowUrl(urlPath) +
                         "\",\"printFileName\":\"" + id + ".bin\"}],\"downloadPath\":\"" + target_.path() +
                         "\",\"serverInfoUrl\":\"" + server_.NarrowUrl("/info") +
                         "\",\"sliceSize\":65536,\"sessionCount\":2,\"resumeType\":\"overwrite\"}"));
    }

    bool Read(bool upload, const std::string& id, std::wstring& state)
    {
        state.clear();
        return upload ? dispatcher_->GetWebpageUploadTransferState(id, state)
                      : dispatcher_->GetWebpageDownloadTransferState(id, state);
    }
    bool Has(bool upload, const std::string& id)
    {
        return upload ? dispatcher_->HasWebpageUploadTransferID(id)
                      : dispatcher_->HasWebpageDownloadTransferID(id);
    }
    bool ReadsState(bool upload, const std::string& id, const std::wstring& word)
    {
        return WaitUntil([&] {
            std::wstring state;
            return Read(upload, id, state) &&
                   state.find(L"\"transferState\":\"" + word + L"\"") != std::wstring::npos;
        });
    }
    static std::uint64_t Number(const std::wstring& reply, const wchar_t* key)
    {
        WDocument document;
        if (!ParseJson(document, reply) || !document.IsObject() || !document.HasMember(key))
            return 0;
        return document[key].GetUint64();
    }

    TempDir sources_;
};

TEST_F(PageJobStateTest, TheJobLeavesOnceItHasEndedAndItsPageHasReadTheEndInEitherOrder)
{
    const std::string source = sources_.file("a.bin");
    WriteBytes(source, Pattern(150000, 'h'));
    WriteBytes(server_.root().file("small.bin"), Pattern(90000, 's'));
    WriteBytes(server_.root().file("big.bin"), Pattern(4 << 20, 'b'));
    for (const Kind kind : {Kind{"upload", true}, Kind{"download", false}}) {
        SCOPED_TRACE(kind.name);
        // The job ends first: it stays, with its final state, until the page
        // reads it; that one read removes it.
        const std::string ended = std::string(kind.name) + "-ended";
        if (kind.upload)
            dispatcher_->PushStartWebpageUpload(Upload(ended, {source}));
        else
            dispatcher_->PushStartWebpageDownload(Download(ended, "/small.bin"));
        ASSERT_TRUE(WaitUntil([&] {
            std::shared_ptr<CPageTransferJob> job = factory_->Job(ended);
            return job && job->CheckEraseThreadEvent();
        }));
        EXPECT_TRUE(Has(kind.upload, ended));
        std::wstring state;
        ASSERT_TRUE(Read(kind.upload, ended, state));
        EXPECT_NE(state.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(state);
        EXPECT_FALSE(Has(kind.upload, ended));
        EXPECT_FALSE(Read(kind.upload, ended, state));

        // The page reads an end first (the tray reported it) while the job
        // still runs: the job stays until its own run has ended.
        const std::string read = std::string(kind.name) + "-read";
        std::shared_ptr<CWebpageTransferInfo> upload = Upload(read, {source}, ",\"lastFiles\":false");
        std::shared_ptr<CWebpageDownloadTransferInfo> download = Download(read, "/big.bin?throttle=65536");
        if (kind.upload)
            dispatcher_->PushStartWebpageUpload(upload);
        else
            dispatcher_->PushStartWebpageDownload(download);
        ASSERT_TRUE(ReadsState(kind.upload, read, L"Transferring"));
        ASSERT_TRUE(dispatcher_->DeliveryTransferCompleted(kind.upload ? TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD
                                                                       : TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD,
                                                           read, L"{}"));
        ASSERT_TRUE(Read(kind.upload, read, state));
        EXPECT_NE(state.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(state);
        EXPECT_TRUE(Has(kind.upload, read));
        std::shared_ptr<CPageTransferJob> job = factory_->Job(read);
        ASSERT_TRUE(job);
        EXPECT_TRUE(job->IsRunning());
        job.reset();
        if (kind.upload)
            dispatcher_->PushTerminateWebpageUpload(upload);
        else
            dispatcher_->PushTerminateWebpageDownload(download);
        EXPECT_TRUE(WaitUntil([&] { return !Has(kind.upload, read); }));
    }
}

TEST_F(PageJobStateTest, RetriesAreCountedWithoutProgressAndProgressRenewsTheBudget)
{
    const std::string first = sources_.file("first.bin");
    const std::string second = sources_.file("second.bin");
    WriteBytes(first, Pattern(80000, '1'));
    WriteBytes(second, Pattern(50000, '2'));
    // Without its last batch the run waits for more files.
    std::shared_ptr<CWebpageTransferInfo> request = Upload("retry", {first}, ",\"lastFiles\":false");
    dispatcher_->PushStartWebpageUpload(request);
    std::wstring state;
    ASSERT_TRUE(
        WaitUntil([&] { return Read(true, "retry", state) && Number(state, L"transferBytes") == 80000; }));
    auto job = std::dynamic_pointer_cast<CWebpageUploadTransferThread>(factory_->Job("retry"));
    ASSERT_TRUE(job);
    std::shared_ptr<CTransferManagerBaseThread> engine = job->GetEngine();
    ASSERT_TRUE(engine);

    // One retry allowed, no delay between counted attempts.
    auto decide = [&](bool confirm) {
        CTransferError error(L"slice refused", 503, L"busy", confirm, 1, 0);
        EXPECT_TRUE(job->TransferErrorConfirm(error));
        return engine->IsRetryTransfer();
    };
    EXPECT_TRUE(decide(true));
    // Progress seen by a poll gives the full allowance back.
    EXPECT_TRUE(dispatcher_->AddUploadFiles("retry", WideText("{\"files\":" + Entries({second}) + "}")));
    // Both files done, so that no completion of theirs comes after the
    // decisions below and stands in the state in place of their error.
    ASSERT_TRUE(WaitUntil([&] {
        return Read(true, "retry", state) && Number(state, L"transferBytes") == 130000 &&
               Number(state, L"transferCompletedFileCount") == 2;
    })) << WideToUtf8(state);
    EXPECT_TRUE(decide(true));
    EXPECT_FALSE(decide(true));
    ASSERT_TRUE(Read(true, "retry", state));
    EXPECT_NE(state.find(L"\"resourceID\":\"errorSocket\",\"resourceCode\":\"503\",\"customError\":\"slice "
                         L"refused\",\"stopRetrying\":true"),
              std::wstring::npos)
        << WideToUtf8(state);
    // Without progress the count stays spent.
    EXPECT_FALSE(decide(true));
    // An error that asks for no confirmation is given up at once, and the
    // page is told to stop retrying.
    CTransferError refused(L"refused", 403, L"no", false, 5, 0);
    EXPECT_TRUE(job->TransferErrorConfirm(refused));
    EXPECT_FALSE(engine->IsRetryTransfer());
    ASSERT_TRUE(Read(true, "retry", state));
    EXPECT_NE(state.find(L"\"customError\":\"refused\",\"stopRetrying\":true"), std::wstring::npos)
        << WideToUtf8(state);

    job.reset();
    engine.reset();
    dispatcher_->PushTerminateWebpageUpload(request);
    EXPECT_TRUE(ReadsState(true, "retry", L"Cancel"));
    EXPECT_TRUE(WaitUntil([&] { return !dispatcher_->HasWebpageUploadTransferID("retry"); }));
}

// A page upload that its desktop user's tray program is allowed to run.
class TrayPermittedUpload : public CWebpageUploadTransferThread {
public:
    using CWebpageUploadTransferThread::CWebpageUploadTransferThread;

protected:
    bool CheckUserPermission() override { return true; }
};

TEST_F(PageJobStateTest, AnUploadTheTrayMayRunGoesToTheTrayOrElseRunsInTheAgent)
{
    const std::string source = sources_.file("a.bin");
    WriteBytes(source, Pattern(30000, 't'));
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "refused");
        const std::string id = takes ? "tray-taken" : "tray-refused";
        tray_->SetTakesTransfers(takes);
        std::shared_ptr<CWebpageTransferInfo> request =
            Upload(id, {source}, ",\"monitorServer\":\"" + server_.NarrowUrl("/mft") + "\"");
        request->SetTrayUserName(L"alice");
        request->SetOrigin("http://127.0.0.1:8000");
        TrayPermittedUpload job(request, dispatcher_.get(), outbox_);
        ASSERT_TRUE(job.Run());
        ASSERT_TRUE(WaitUntil([&] {
            std::wstring state;
            job.GetWebpageTransferState(state);
            return !job.IsRunning() && (takes || job.GetTransferState() == WEBPAGE_TRANSFER_COMPLETE);
        }));
        job.join();
        std::vector<std::string> handed;
        for (const std::string& call : tray_->Calls())
            if (call.rfind("transferStart alice 3 " + id + " http://127.0.0.1:8000  000 {", 0) == 0)
                handed.push_back(call);
        EXPECT_EQ(handed.size(), 1u);
        // The report sender runs for the transfer either way.
        EXPECT_GE(outbox_->Started(id), 1u);
        bool uploaded = false;
        for (const UploadEvent& event : server_.UploadEvents())
            uploaded = uploaded || event.transferId == id;
        EXPECT_EQ(uploaded, !takes);
        if (takes) {
            // Nothing ran here: the tray's reports set the state.
            EXPECT_EQ(job.GetTransferState(), WEBPAGE_TRANSFER_READY);
            EXPECT_FALSE(job.GetEngine());
            // The page's later batches go to the tray as they are.
            EXPECT_TRUE(job.AddMakeFilesInfo(L"{\"files\":[],\"lastFiles\":true}"));
            const std::vector<std::string> calls = tray_->Calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(),
                                "addMakeFilesInfo alice " + id + " {\"files\":[],\"lastFiles\":true}"),
                      calls.end());
            job.TrayTransferCompleted(L"{}");
            EXPECT_EQ(job.GetTransferState(), WEBPAGE_TRANSFER_COMPLETE);
        }
    }
}

// A page job whose page pauses it before its thread has begun.
template <class Job> class PausedAtStart : public Job {
public:
    using Job::Job;

protected:
    void Init() override
    {
        Job::Init();
        this->Terminate(true, false, false);
    }
};

class PausedAtStartJobs : public CTransferJobFactory {
public:
    explicit PausedAtStartJobs(std::shared_ptr<CMonitoringOutbox> monitoring)
        : m_monitoring(std::move(monitoring))
    {
    }
    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo>) override
    {
        return nullptr;
    }
    std::shared_ptr<CCommandTransferJob> MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo>) override
    {
        return nullptr;
    }
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        return std::make_shared<PausedAtStart<CWebpageUploadTransferThread>>(request, m_dispatcher,
                                                                             m_monitoring);
    }
    std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        return std::make_shared<PausedAtStart<CWebpageDownloadTransferThread>>(request, m_dispatcher,
                                                                               m_monitoring);
    }
    void AttachDispatcher(CActivateTransferManagerThread* dispatcher) override { m_dispatcher = dispatcher; }

private:
    std::shared_ptr<CMonitoringOutbox> m_monitoring;
    CActivateTransferManagerThread* m_dispatcher = nullptr;
};

TEST_F(PageJobStateTest, AJobPausedBeforeItsRunBeganEndsCancelledAndLeavesAfterTheRead)
{
    StopAgent();
    StartAgent(std::make_shared<PausedAtStartJobs>(outbox_));
    const std::string source = sources_.file("a.bin");
    WriteBytes(source, Pattern(1000, 'z'));
    for (const Kind kind : {Kind{"upload", true}, Kind{"download", false}}) {
        SCOPED_TRACE(kind.name);
        const std::string id = std::string("early-") + kind.name;
        if (kind.upload)
            dispatcher_->PushStartWebpageUpload(Upload(id, {source}));
        else
            dispatcher_->PushStartWebpageDownload(Download(id, "/small.bin"));
        // Nothing ran, so nothing can resume: the page learns the end and
        // the job goes once it was read.
        EXPECT_TRUE(ReadsState(kind.upload, id, L"Cancel"));
        EXPECT_TRUE(WaitUntil([&] { return !Has(kind.upload, id); }));
    }
}

} // namespace
