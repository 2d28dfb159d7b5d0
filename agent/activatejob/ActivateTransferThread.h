#pragma once

// The job of one upload that a management command started. The dispatcher
// makes one per transfer id and drives it from its own thread (Run,
// Terminate, join, the flag queries); the job runs its transfer on a thread
// of its own: it opens the transfer's stores, builds the file list (packing
// one archive when the request asks for compression), runs the upload
// engine with its callbacks and waits for it. A run that ended paused keeps
// the job in the dispatcher's table; any other end appends the job's erase
// item, after which the thread touches nothing of the job.
//
// The engine's callbacks run on the engine's threads and send the request's
// reports synchronously there; they hold the job's plain pointer, which
// stays valid because the job thread joins the engine before it ends.
//
// Locks: the flag mutex (terminate and pause flags, held through the whole
// of Terminate) before the running mutex and the engine mutex; a job mutex
// before any lock of the engine, the outbox or the dispatcher's queue. The
// job thread and the engine's callbacks hold no job mutex while they call
// out.

#include "agent/activatejob/CommandJobEnvironment.h"
#include "agent/dispatcher/TransferJobs.h"
#include "engine/archive/UploadArchive.h"
#include "common/settings/TransferMode.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/ExcludeFileCallback.h"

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
class CMFTTransferInfo;
class CPropertyDataBase;
class CTolvTransferLog;
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;
class CTransferStatus;

class CActivateTransferThread : public CCommandTransferJob {
public:
    CActivateTransferThread(std::shared_ptr<CTransferInfo> request, CommandJobEnvironment environment);
    ~CActivateTransferThread() override;
    CActivateTransferThread(const CActivateTransferThread&) = delete;
    CActivateTransferThread& operator=(const CActivateTransferThread&) = delete;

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
    virtual void PushTermainteEvent();
    virtual void PushEraseTransferThreadEvent();
    virtual bool CheckUserPermission() { return false; }
    virtual void NotExistTray();

    void TrayTransferCompleted() override;
    void TrayTransferCancel() override {}
    void TrayTransferError() override { m_transferError = true; }

    // ---- transfer settings ----
    virtual void MakePropertyData();
    virtual void MakeCustomHeader();
    virtual void MakePostData();
    virtual void MakeMftExtraData();
    virtual void MakeNoProxyDomain();

    // ---- file list ----
    virtual bool MakeFileList(const WValue& files, bool endOfFiles);
    virtual bool ExcludeFile(const std::wstring& serverUrl, const std::wstring& path, const std::wstring& name,
                             const std::wstring& subFolder, std::uint64_t size, std::int64_t modifiedTime,
                             bool isFolder, std::wstring& integrity);

    // ---- stored progress and monitoring (engine threads) ----
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t startOffset);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    std::int32_t GetUploadFileInfoCount();
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t start, std::int32_t count);
    void InsertTransferInfoDB();
    void RemoveTransferInfoDB();
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    void WaitMftCompleted();

    // ---- relay notices ----
    virtual void SendStartRelayDownload();
    virtual bool SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& json);
    bool InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);

    // ---- reports and engine callbacks ----
    std::wstring GetCallbackUrl();
    virtual std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                                 bool withFiles);
    virtual std::wstring GetTransferCompletedFileInfo();
    virtual void SendExecuteFile();
    virtual bool TransferStart();
    void TransferStatus(CTransferStatus* status);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList);
    virtual bool TransferErrorConfirm(CTransferError& error);

    // For tests and the page upload job.
    std::shared_ptr<CTransferInfo> GetRequest() const { return m_request; }
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return m_settings; }
    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }
    std::wstring GetTopFolder() const { return m_topFolder; }
    std::int32_t GetRetryCounter();

protected:
    virtual void Init();
    virtual void Entry();
    virtual void ExecuteTransferThread();

    // The run ended before or after its engine: paused (request stored,
    // stop-retry) or forgotten (erase item).
    void EndRun();
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();
    // Every file record of the transfer: stored rows in pages of 1000, else
    // the list's records; a page that yields nothing ends the walk.
    void WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                   const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);
    void SendResultReport(const std::wstring& action, const std::wstring& logPrefix,
                          const std::shared_ptr<CFileInfoList>& fileList, bool withFiles);
    // Deletes the archives this transfer packed (only files inside its
    // archive folder).
    void RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList);
    bool PackFileList(const WValue& files, eTransferMode mode, bool createRootFolder);
    void ListFiles(const WValue& files, eTransferMode mode, bool createRootFolder);
    // Delivers a relay document to the request's file list URL, up to five
    // attempts; beforeAttempt runs before each, failed after each failure
    // with the error text.
    bool SendRelayNotice(const std::wstring& document, const std::function<void()>& beforeAttempt,
                         const std::function<void(const std::wstring&)>& failed);
    ExcludeFileCallback BindExcludeFile();

    std::shared_ptr<boost::thread> m_thread;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionFileInfoQueue;
    // Set under both m_flagMutex and m_engineMutex; the engine's callbacks
    // read it under m_engineMutex alone, which is never held while calling
    // out, so a Terminate that waits inside the engine cannot block them.
    std::mutex m_engineMutex;
    std::shared_ptr<CTransferManagerBaseThread> m_engine;
    const std::shared_ptr<CTransferInfo> m_request;
    CommandJobEnvironment m_environment;

    std::mutex m_runningMutex;
    bool m_running = false;
    std::mutex m_flagMutex;
    bool m_terminate = false;
    bool m_pause = false;
    std::atomic<bool> m_terminateByCommand{false};
    std::mutex m_confirmMutex;
    bool m_confirm = false;
    std::atomic<bool> m_transferError{false};
    const std::string m_insertId;
    std::wstring m_topFolder;
    std::mutex m_retryMutex;
    std::int32_t m_retryCounter = 0;
    boost::posix_time::ptime m_lastRetryTime;
    std::shared_ptr<CTolvTransferLog> m_transferLog;
    CUploadArchive m_archive;
};
