#pragma once

// The tray's job for one download that a web page started. Beside the
// download job's run it keeps what the page polls: the page transfer state,
// the result text of each end state, a status id with its code and error
// text. It leaves the transfer manager only through the erase hand-shake
// (its own end and the page's side both let it go), and a browser watchdog
// cancels it when the page stops polling.
//
// Locks: the state, status-id, watchdog and erase mutexes each guard only
// their own fields and are never held together or while calling out; the
// duplicate mutex is held across the question to the desktop user and the
// cancel an answer may make, and nothing takes it while holding another.

#include "common/util/Clock.h"
#include "engine/job/TransferState.h"
#include "engine/pagejob/PageErrorConfirm.h"
#include "engine/pagejob/PageJobPage.h"
#include "engine/pagejob/PageWatchdog.h"
#include "tray/jobs/TrayDownloadThread.h"

#include <atomic>
#include <functional>

class CDownloadFileInfo;
class CStringTable;
class CTransferStatus;
class CWebpageDownloadTransferInfo;

// Asks the desktop user about an existing file: posts the question and
// answers the ask-resume answer text, empty when there is none (no tray
// icon, or the job stopped: stopped() is polled). The tray program
// installs the dialog (empty takes it out again); a question asked without
// one says so once in the error log and is left unanswered.
struct DuplicateQuestion {
    std::wstring transferId;
    std::wstring filePath;
    std::wstring autoFileName;
    std::uint64_t fileSize = 0;
    bool resumable = false;
    std::wstring language;
    std::wstring resource;
};
using DuplicateAsker =
    std::function<std::wstring(const DuplicateQuestion&, const std::function<bool()>& stopped)>;
void SetDuplicateAsker(DuplicateAsker asker);

class CWebpageDownloadThread : public CDownloadThread, private CPageRetryCount {
public:
    CWebpageDownloadThread(std::shared_ptr<CWebpageDownloadTransferInfo> transferInfo, std::wstring agentPath,
                           std::wstring dataPath);
    ~CWebpageDownloadThread() override;

    // ---- page state ----
    void SetTransferState(eWebpageTransferState state) { m_page.SetState(state); }
    eWebpageTransferState GetTransferState() override { return m_page.GetState(); }
    eWebpageTransferState GetWebpageTransferState(std::wstring& state) override;
    void SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                     const std::wstring& customError)
    {
        m_page.SetStatus(resourceId, resourceCode, customError);
    }
    void SetTransferStatusId(eTRANSFER_STATUS_ID id) { m_page.SetStatusId(id); }
    void GetStatusId(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError)
    {
        m_page.GetStatus(resourceId, resourceCode, customError);
    }
    bool IsStopRetrying() { return m_page.StopRetrying(); }
    std::wstring GetResultJson(eWebpageTransferState state) { return m_page.ResultText(state); }

    // ---- erase hand-shake and browser watchdog ----
    bool SetEnableEraseTransferThread(bool enable) override;
    void CancelWhilePaused() override;
    void SendEraseTransferThreadEvent() override;
    bool IsNeedRetryTransfer() override { return m_isNeedRetryTransfer.load(); }
    void IsNeedRetryTransfer(bool value) override { m_isNeedRetryTransfer = value; }
    using CDownloadThread::IsRetryTransfer;
    void TransferStatus(CTransferStatus* status);
    // The watchdog's decision on one tick at now.
    void CheckBrowser(CTolvClock::SteadyTime now);

    // ---- settings and file list ----
    void MakePropertyData() override;
    void MakeStringTable();
    std::shared_ptr<CStringTable> GetStringTable() const { return m_stringTable; }
    bool MakeFileList() override;
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);
    std::shared_ptr<CAdditionFileInfoQueue> GetAdditionFileInfoQueue() const
    {
        return m_additionFileInfoQueue;
    }

    // ---- the engine's callbacks ----
    bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file) override;
    bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file) override;
    bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) override;
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file) override;
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file) override;
    bool TransferStart() override;
    void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferCancel(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferError(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferPause(std::shared_ptr<CFileInfoList> fileList);
    bool TransferErrorConfirm(CTransferError& error) override;
    std::wstring GetTransferCompletedFileInfo() override;
    bool DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file, bool& resume,
                       bool& cancelTransfer) override;
    void SendTermainteEvent() override {}

protected:
    void Init() override;
    void Entry() override;
    void ExecuteTransferThread() override;

private:
    // The engine's owner: the download job's, with the page's status,
    // pause and duplicate-name answers.
    class PageEngineOwner : public DownloadEngineOwner {
    public:
        explicit PageEngineOwner(CWebpageDownloadThread& job) : DownloadEngineOwner(job), m_page(job) {}

        void TransferStatus(CTransferStatus* status) override { m_page.TransferStatus(status); }
        void TransferPause() override { m_page.TransferPause(m_page.m_fileInfoList); }
        void TransferStatusId(eTRANSFER_STATUS_ID id) override { m_page.SetTransferStatusId(id); }
        bool DuplicateFile(const std::shared_ptr<CFileInfoList>& list, const std::shared_ptr<CFileInfo>& file,
                           bool& resume, bool& cancel) override
        {
            return m_page.DuplicateFile(list, file, resume, cancel);
        }

    private:
        CWebpageDownloadThread& m_page;
    };
    std::int32_t RetriesCounted() override { return GetRetryCount(); }
    void CountRetryAfter(std::int64_t delaySeconds) override
    {
        CountRetry(static_cast<std::int32_t>(delaySeconds));
    }
    bool ClaimConfirmation(bool claim) override { return SetTransferErrorConfirm(claim); }
    // {"files":[...]} of the job's files for an end state.
    PageResult BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                           const RunEnd& end = RunEnd());
    void WalkPageFiles(const FileVisitor& visit);
    void RecordDomain();
    bool UseRows() const;
    // The names of a file that another transfer already partly downloaded
    // (earlier), or whose name is taken.
    bool DecideNames(const std::shared_ptr<CFileInfoList>& fileList,
                     const std::shared_ptr<CDownloadFileInfo>& record, const EarlierPartial& earlier,
                     bool& resume, bool& cancelTransfer);
    // The tail of an answered or assumed duplicate decision.
    bool ApplyDuplicateAnswer(const std::wstring& answer, const std::shared_ptr<CFileInfoList>& fileList,
                              const std::shared_ptr<CDownloadFileInfo>& record, const std::wstring& folder,
                              const std::wstring& partial, const std::string& earlierTransferId,
                              const std::string& earlierRowId, bool& resume, bool& cancelTransfer);
    bool ResumeEarlier(const std::shared_ptr<CFileInfoList>& fileList,
                       const std::shared_ptr<CDownloadFileInfo>& record, const std::string& earlierTransferId,
                       const std::string& earlierRowId, const std::wstring& folder, bool& resume);
    void RecordResume(const std::shared_ptr<CFileInfo>& file);

    const std::shared_ptr<CWebpageDownloadTransferInfo> m_webpageInfo;

    CPageJobPage m_page;
    std::uint64_t m_maxTransferBytes = 0; // the manager serialises state answers

    // On the steady clock.
    CPageWatchdog m_watchdog;
    std::atomic<bool> m_isNeedRetryTransfer{false};

    std::mutex m_duplicateMutex;
    bool m_isDuplicateApplyAll = false;
    std::atomic<int> m_duplicateType{-1};

    std::mutex m_eraseMutex;
    bool m_isEnableEraseTransferThread = false;

    std::shared_ptr<CStringTable> m_stringTable;
    PageEngineOwner m_engineOwner{*this};
};
