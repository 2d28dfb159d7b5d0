#pragma once

// The tray's job for one upload that a web page started. Beside the upload
// job's run it keeps what the page polls: the page transfer state, a status
// id with its code and title, and the result text of each end state. It
// takes the batches of files the page adds while it runs (a make-files
// thread lists them into the running upload), runs the plain or the
// document-management upload engine with the page's texts, and leaves the
// transfer manager only through the erase hand-shake (its own end and the
// page's read of a final state). A browser watchdog cancels it when the
// page stops polling. It tells the agent only its errors.
//
// Locks: the status, state, watchdog and erase mutexes each guard only
// their own fields and are never held together nor while calling out (the
// state mutex aside, held through the start callback's domain record and
// the error report). The list mutex keeps the listings of the job thread
// and of the make-files thread apart, and the engine's installation from
// both.

#include "common/util/Clock.h"
#include "engine/filemodel/ExcludeFileCallback.h"
#include "engine/job/TransferState.h"
#include "engine/pagejob/PageErrorConfirm.h"
#include "engine/pagejob/PageJobPage.h"
#include "engine/pagejob/PageUploadBatches.h"
#include "engine/pagejob/PageWatchdog.h"
#include "engine/uploadjob/PageUploadImages.h"
#include "tray/jobs/UploadThread.h"

#include <atomic>
#include <map>

class CStringTable;
class CWebpageTransferInfo;

class CWebpageUploadThread : public CUploadThread, private CPageRetryCount {
public:
    CWebpageUploadThread(std::shared_ptr<CWebpageTransferInfo> request, std::wstring agentPath,
                         std::wstring sqlitePath);
    ~CWebpageUploadThread() override;

    // ---- control ----
    // Pause or cancel; the page job never marks its request as not retried
    // again (stopRetry is not used). A marker ends the make-files thread
    // before any batch still queued.
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override;
    using CUploadThread::IsRetryTransfer;
    // A page job's run is a retry when the request is resumed.
    bool IsRetryTransfer();
    void SendEraseTransferThreadEvent() override;
    void SendTermainteEvent() override {}

    // ---- page state ----
    void SetTransferState(eWebpageTransferState state) { m_page.SetState(state); }
    eWebpageTransferState GetTransferState() override { return m_page.GetState(); }
    eWebpageTransferState GetWebpageTransferState(std::wstring& state) override;
    // One half of the erase hand-shake: true only when the other half was
    // seen already and value is true; otherwise stores value.
    bool SetEnableEraseTransferThread(bool value) override;
    void CancelWhilePaused() override;
    bool IsNeedRetryTransfer() override { return m_isNeedRetryTransfer.load(); }
    void IsNeedRetryTransfer(bool value) override { m_isNeedRetryTransfer = value; }
    void SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                     const std::wstring& customError)
    {
        m_page.SetStatus(resourceId, resourceCode, customError);
    }
    // The engine's status ids 0, 1, 2, 3 and 5 as status texts; others
    // change nothing.
    void SetTransferStatusId(eTRANSFER_STATUS_ID id) { m_page.SetStatusId(id); }
    void GetStatusId(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError)
    {
        m_page.GetStatus(resourceId, resourceCode, customError);
    }
    bool IsStopRetrying() { return m_page.StopRetrying(); }
    // The stored result text of an end state; empty for the others.
    std::wstring GetResultJson(eWebpageTransferState state) { return m_page.ResultText(state); }

    // ---- added files ----
    // Queues a batch of the page for the make-files thread; never waits.
    void AddMakeFilesInfo(const std::wstring& fileInfoJson) override;
    std::int32_t GetListedFileCount() const { return m_batches.ListedCount(); }
    std::int32_t GetListFileTotal() const { return m_batches.RequestedCount(); }

    // ---- settings and file list ----
    void MakePropertyData() override;
    void MakeStringTable();
    std::shared_ptr<CStringTable> GetStringTable() const { return m_stringTable; }
    // One list of the page's elements into the upload: listed, announced,
    // virtual, or packed into the job's archive. The first call of the job
    // object makes the list and queues; the request's own list of a resumed
    // run lists nothing again; a batch that comes while the engine runs is
    // handed to it.
    bool MakeFileList(const WValue& files, bool lastFiles) override;
    bool MakeRequestFileList(const WValue& files, bool lastFiles);
    std::shared_ptr<CAdditionFileInfoQueue> GetAdditionFileInfoQueue() const
    {
        return m_additionFileInfoQueue;
    }
    std::shared_ptr<CAdditionFileInfoQueue> GetEcmAdditionFileInfoQueue() const
    {
        return m_ecmAdditionFileInfoQueue;
    }
    std::wstring GetCompressFilePath() const { return m_compressFilePath; }
    std::wstring GetMadeFilesFolder() const { return m_madeFiles.GetPath(); }

    // ---- the engine's callbacks ----
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file) override;
    bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file) override;
    bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file) override;
    bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) override;
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file) override;
    bool TransferStart() override;
    void TransferStatus(CTransferStatus* status) override;
    // The browser watchdog's decision on one tick at now.
    void CheckBrowser(CTolvClock::SteadyTime now);
    bool TransferErrorConfirm(CTransferError& error) override;
    void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferCancel(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferPause(std::shared_ptr<CFileInfoList> fileList);
    void TransferError(std::shared_ptr<CFileInfoList> fileList) override;
    std::wstring GetTransferCompletedFileInfo() override;

protected:
    void Init() override;
    void Entry() override;
    void ExecuteTransferThread(bool waitMft) override;

private:
    // The engine's owner: the job's, with the page's pause and status
    // answers; no relay slices, nothing to wait for before the end.
    class PageEngineOwner : public EngineOwner {
    public:
        explicit PageEngineOwner(CWebpageUploadThread& job) : EngineOwner(job), m_page(job) {}

        void TransferStatus(CTransferStatus* status) override { m_page.TransferStatus(status); }
        void TransferPause() override { m_page.TransferPause(m_page.m_fileInfoList); }
        void TransferStatusId(eTRANSFER_STATUS_ID id) override { m_page.SetTransferStatusId(id); }
        void WaitMftCompleted() override {}

    private:
        CWebpageUploadThread& m_page;
    };
    std::int32_t RetriesCounted() override { return GetRetryCount(); }
    void CountRetryAfter(std::int64_t delaySeconds) override
    {
        CountRetry(static_cast<std::int64_t>(delaySeconds));
    }
    bool ClaimConfirmation(bool claim) override { return SetTransferErrorConfirm(claim); }
    PageUploadBatchHost BatchHost();
    ExcludeFileCallback ExclusionCallback();
    // The plain elements into target (the job's list, or a fresh one for a
    // running engine).
    void ListElements(const WValue& files, CFileInfoList& target);
    std::shared_ptr<CFileInfoList> NewFileList();
    // {"files":[...]} of the job's files for an end state.
    PageResult BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                           const RunEnd& end = RunEnd());
    void RecordDomain();
    void RemoveCompressFile();
    bool UseRows() const;

    const std::shared_ptr<CWebpageTransferInfo> m_webpageInfo;

    CPageJobPage m_page;

    // Touched only by state answers, which the manager serialises.
    std::uint64_t m_lastTransferBytes = 0;
    std::uint64_t m_lastTransferSpeed = 0;

    // On the steady clock.
    CPageWatchdog m_watchdog;
    std::atomic<bool> m_isNeedRetryTransfer{false};

    std::mutex m_eraseMutex;
    bool m_isEnableEraseTransferThread = false;

    std::shared_ptr<CStringTable> m_stringTable;
    std::shared_ptr<CAdditionFileInfoQueue> m_ecmAdditionFileInfoQueue;

    bool m_engineRuns = false; // under the batches' list mutex
    // This run made an engine (job thread only): a stop before it is no
    // pause, whatever the engine of an earlier run says.
    bool m_engineThisRun = false;
    bool m_settingsUsable = true;
    CMadeFilesFolder m_madeFiles;
    // Listings (and the engine's installation, under its list mutex) and
    // the make-files thread.
    CPageUploadBatches m_batches;
    PageEngineOwner m_engineOwner{*this};
};
