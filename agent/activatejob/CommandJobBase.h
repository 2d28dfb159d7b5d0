#pragma once

// What the jobs of command-started uploads and downloads share: one thread
// per run that the dispatcher starts (Run), stops (Terminate) and joins;
// the run's flags; the settings merged from the request; the engine of the
// current run; the retry decisions of the engine's error confirmations; the
// stored request, the monitoring reports and the paged walk of the stored
// file rows; and the result reports to the request's callback URL.
//
// A run that ended paused keeps the job in the dispatcher's table; any
// other end appends the job's erase item, after which the thread touches
// nothing of the job. The engine's callbacks hold the job's plain pointer,
// which stays valid because the job thread joins the engine before it ends.
//
// Locks: the flag mutex (terminate and pause flags, held through the whole
// of Terminate) before the running mutex and the engine mutex; a job mutex
// before any lock of the engine, the outbox or the dispatcher's queue. The
// job thread and the engine's callbacks hold no job mutex while they call
// out.

#include "agent/activatejob/CommandJobEnvironment.h"
#include "agent/dispatcher/TransferJobs.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CFileInfo;
class CFileInfoList;
class CFileSlice;
class ObjectBuilder;
class CMFTTransferInfo;
class CPropertyDataBase;
class CTolvTransferLog;
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;

class CCommandJobBase : public CCommandTransferJob {
public:
    CCommandJobBase(std::shared_ptr<CTransferInfo> request, CommandJobEnvironment environment);
    ~CCommandJobBase() override;
    CCommandJobBase(const CCommandJobBase&) = delete;
    CCommandJobBase& operator=(const CCommandJobBase&) = delete;

    // ---- control (dispatcher thread) ----
    bool Run() override;
    void join() override;
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override;
    bool IsRunning() override;
    void SetRunning(bool running) override;
    bool IsPause() override;
    bool IsTerminate();
    bool IsTransferError() override { return m_transferError.load(); }
    void IsResume(bool value) override;
    void IsRetryTransfer(bool value) override;
    // Sets the request's retry-in-progress flag first when the retry
    // scheduler has restarted it; returns the flag.
    bool IsRetryTransfer();
    // One error confirmation at a time: true claims it, false releases it.
    bool SetTransferErrorConfirm(bool value);
    void WriteLog(int level, const std::wstring& text, int flags);

    void PushRetryTransferEvent() override;
    void PushYelCancel() override;
    // Appends a cancel item for the job's own request (by-command as the
    // last Terminate was).
    virtual void PushTermainteEvent() = 0;
    virtual void PushEraseTransferThreadEvent();
    virtual bool CheckUserPermission() { return false; }
    // The run's answer of CheckUserPermission: the user's tray program runs
    // the transfer (tray mode).
    bool IsUserPermission() const { return m_userPermission.load(); }
    bool IsRunInTray() override { return IsUserPermission(); }
    virtual void NotExistTray();
    void TrayTransferCancel() override {}
    void TrayTransferError() override { m_transferError = true; }

    // ---- transfer settings ----
    // Merges the request into the settings before every run: the job's
    // slice size and session count, the values both kinds take alike, the
    // job's own, then the request's headers, form values, monitoring data
    // and no-proxy domains.
    virtual void MakePropertyData();
    virtual void MakeCustomHeader();
    virtual void MakePostData();
    virtual void MakeMftExtraData();
    virtual void MakeNoProxyDomain();

    // ---- stored request and monitoring ----
    void InsertTransferInfoDB();
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    void WaitMftCompleted();

    // The engine's error confirmation: retry while the run's counted
    // retries do not exceed the error's retry count; errors closer together
    // than the retry delay are retried without being counted.
    virtual bool TransferErrorConfirm(CTransferError& error);

    std::shared_ptr<CTransferInfo> GetRequest() const { return m_request; }
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return m_settings; }
    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }
    std::int32_t GetRetryCounter();

protected:
    // The names in the job's debug lines: the job, and the engine it runs.
    virtual const char* JobName() const = 0;
    virtual const char* EngineName() const = 0;
    virtual bool IsUploadJob() const = 0;

    // Slice size and session count, only with the settings' auto setting.
    virtual void MergeTransferSizes() = 0;
    virtual void MergeOwnSettings() = 0;

    virtual void Init();
    // The run: the stores, the file list, the engine.
    virtual void Entry();
    // Tray mode: the transfer handed to the user's tray program; the job's
    // thread ends after it. A job without a tray mode ends the run.
    virtual void RunInTray() { EndRun(); }
    // Tray mode's part of Terminate: the tray told to pause or cancel.
    virtual void TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry)
    {
        (void)pause, (void)terminateByCommand, (void)stopRetry;
    }
    virtual void OpenStores() = 0;
    virtual bool BuildFileList() = 0;
    virtual void ExecuteTransferThread() = 0;
    // The start of ExecuteTransferThread: the request stamped and stored,
    // the retry flag of the run taken, the monitoring sender started. False
    // when the job was terminated meanwhile.
    bool PrepareEngineRun(bool& retry);
    // Keeps the engine and runs it until it ends; a terminate that came
    // after the last check finds the engine here, or the run ends without it.
    void RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry);
    // The run ended before or after its engine: paused (request stored,
    // stop-retry) or forgotten (erase item).
    void EndRun();
    // Terminate of a job that runs its transfer itself: stop-retry stored,
    // then the engine told, or an idle job's by-command cancel filed.
    void TerminateHere(bool pause, bool terminateByCommand, bool stopRetry);
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();

    // The job's stored file rows (none without the database switch).
    virtual std::int32_t GetStoredFileCount() = 0;
    virtual std::vector<std::shared_ptr<CFileInfo>> LoadStoredFiles(std::int32_t start, std::int32_t count) = 0;
    // Every file record of the transfer: stored rows in pages of 1000, else
    // the list's records; a page that yields nothing ends the walk.
    void WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                   const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);
    // The transfer's virtual files, in pages of 1000.
    void WalkVirtualFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);

    virtual std::wstring GetCallbackUrl() = 0;
    virtual std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                                 bool withFiles) = 0;
    // The result report document with "files" (when asked) of one entry per
    // file and, in a completion report, one per virtual file after them.
    using EntryWriter = std::function<WValue(const std::shared_ptr<CFileInfo>&, WAllocator&)>;
    std::wstring ResultDocument(const std::wstring& action, const std::shared_ptr<CFileInfoList>& fileList,
                                bool withFiles, const EntryWriter& fileEntry, const EntryWriter& virtualEntry);
    // The completed-files list: per file the members head writes, then the
    // error fields and values (AppendCompletedFileValues).
    using EntryHead = std::function<void(ObjectBuilder&, const std::shared_ptr<CFileInfo>&)>;
    std::wstring CompletedFilesList(const EntryHead& head);

    // The engine events both kinds handle, installed on the engine.
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file) = 0;
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file) = 0;
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) = 0;
    virtual std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t start) = 0;
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file) = 0;
    virtual bool TransferStart() = 0;
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) = 0;
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList) = 0;
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList) = 0;
    virtual std::wstring GetTransferCompletedFileInfo() = 0;
    void InstallCommonCallbacks(CTransferManagerBaseThread& engine);
    void SendResultReport(const std::wstring& action, const std::wstring& logPrefix,
                          const std::shared_ptr<CFileInfoList>& fileList, bool withFiles);
    // The end of a failed run: the request stored with its last transfer
    // time, the cancel item, the error flag and the log upload.
    void EndFailedRun();

    std::shared_ptr<boost::thread> m_thread;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionFileInfoQueue;
    const std::shared_ptr<CTransferInfo> m_request;
    CommandJobEnvironment m_environment;
    std::atomic<bool> m_terminateByCommand{false};
    std::atomic<bool> m_transferError{false};
    std::atomic<bool> m_userPermission{false};
    const std::string m_insertId;
    std::shared_ptr<CTolvTransferLog> m_transferLog;

private:
    std::mutex m_runningMutex;
    bool m_running = false;
    std::mutex m_flagMutex;
    bool m_terminate = false;
    bool m_pause = false;
    // Set under both m_flagMutex and m_engineMutex; the engine's callbacks
    // read it under m_engineMutex alone, which is never held while calling
    // out, so a Terminate that waits inside the engine cannot block them.
    std::mutex m_engineMutex;
    std::shared_ptr<CTransferManagerBaseThread> m_engine;
    std::mutex m_confirmMutex;
    bool m_confirm = false;
    std::mutex m_retryMutex;
    std::int32_t m_retryCounter = 0;
    boost::posix_time::ptime m_lastRetryTime;
};

// The property data file over the compiled-in defaults.
std::shared_ptr<CPropertyDataBase> LoadedCommandJobSettings();
// The request values every job copies into its settings: identity, servers,
// encryption and its key and IV, integrity, resume, rate, origin, referer,
// cookie, retries, proxy, charset, relay, pre-signed and completion options.
void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request);
// The date folder of the local day ("%d%02d%02d"), followed by suffix.
std::wstring LocalDateFolder(const std::wstring& suffix);
