#pragma once

// The tray's job for one download that the agent hands to the tray program:
// it builds the settings and the file list of its transfer, runs the
// download engine on a thread of its own with the job's callbacks, keeps
// the progress in the transfer-state database and reports to the request's
// callback URL and, on errors and pauses, to the agent. The tray's transfer
// manager owns it; a paused job stays in the manager's map, idle, until it
// is started again or cancelled.
//
// The job's thread holds a shared reference to the job until its body
// returns, so the manager may drop the job at the job's erase item.
//
// Locks: the terminate mutex (held through the whole of Terminate and of
// IsPause) before the running mutex and the engine mutex; no job lock is
// held while the job calls into the manager, except inside Terminate.

#include "common/json/JsonValue.h"
#include "engine/downloadjob/DownloadJobReports.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "tray/transfer/TrayTransferJob.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstdint>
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
class CTransferDownloadInfo;
class CTransferError;
class CTransferManagerBaseThread;

class CDownloadThread : public CTrayTransferJob, public std::enable_shared_from_this<CDownloadThread> {
public:
    CDownloadThread(std::shared_ptr<CTransferDownloadInfo> transferInfo, std::wstring agentPath, std::wstring dataPath);
    ~CDownloadThread() override;
    CDownloadThread(const CDownloadThread&) = delete;
    CDownloadThread& operator=(const CDownloadThread&) = delete;

    // ---- life of the job ----
    bool Run() override;
    void join() override;
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override;
    bool IsPause() override;
    bool IsTerminate();
    void SetRunning(bool running);
    bool IsRunning() override;
    // true claims the error confirmation (false when another holds it);
    // false releases it.
    bool SetTransferErrorConfirm(bool claim);
    void IsResume(bool resume) override;
    void IsRetryTransfer(bool retry) override;
    // A request with retries counted becomes a retry; the request's flag.
    bool IsRetryTransfer();
    std::string GetTransferId() const;
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() override;
    void SendEraseTransferThreadEvent() override;
    // Stores the cancel report of an idle job in the monitoring outbox.
    void PushYelCancel();
    virtual void SendTermainteEvent() {}
    void WaitMftCompleted() {}
    virtual bool ExcludeFile(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                             std::uint64_t, std::int64_t, bool, std::wstring&)
    {
        return false;
    }

    // ---- settings and engine ----
    virtual void MakePropertyData();
    virtual void MakeCustomHeader();
    virtual void MakePostData();
    virtual void MakeMftExtraData();
    virtual void MakeNoProxyDomain();
    // The request's callback URL, joined to the configured base when it is
    // relative.
    std::wstring GetCallbackUrl();
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return m_propertyData; }
    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }
    std::int32_t GetRetryCount();
    // Counts a retry unless the last counted one is less than delaySeconds
    // ago; the first is always counted.
    void CountRetry(std::int32_t delaySeconds);
    void ResetRetryCount();

    // ---- file list ----
    virtual bool MakeFileList();
    std::uint64_t GetFileSizeFromUrl(const std::wstring& url);
    // A partial name free in folder (reserved until the download of it
    // ends); empty when all are taken.
    std::wstring GetTlvFileName(const std::wstring& folder, const std::wstring& fileName);
    // fileName when free in folder, else its first free numbered name.
    std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& fileName);
    // An added-files notice; one that arrives before the engine is kept
    // and handed to it when it starts.
    void AddDownloadFiles(const std::wstring& fileListJson) override { AddDownloadFilesNotice(fileListJson); }
    bool AddDownloadFilesNotice(const std::wstring& fileListJson);

    // ---- duplicate names ----
    virtual bool DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file, bool& resume,
                               bool& cancelTransfer);

    // ---- stored progress ----
    void InsertTransferInfoDB();
    void RemoveTransferInfoDB();
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t startOffset);
    bool DeleteFileSlice(const std::string& uniqueId);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    std::int32_t GetDownloadFileInfoCount();
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t offset, std::int32_t count);

    // ---- reports ----
    virtual bool TransferStart();
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList);
    virtual bool TransferErrorConfirm(CTransferError& error);
    virtual std::wstring GetTransferCompletedFileInfo();
    virtual std::wstring MakeTransferResultQuery(const std::wstring& resultName, std::shared_ptr<CFileInfoList> fileList,
                                                 bool withFiles);

protected:
    virtual void Init();
    virtual void Entry();
    virtual void ExecuteTransferThread();
    // The engine's job callbacks of both download jobs.
    void InstallCallbacks(CTransferManagerBaseThread& engine);
    // Keeps the engine unless a stop came first; then runs it to its end.
    void RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry, bool waitMonitoring = true);
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();
    // This job object's stored file rows, for the reports' file walk.
    StoredFileRows StoredRows();
    void SendCallbackReport(const std::wstring& resultName, const std::wstring& logPrefix,
                            const std::shared_ptr<CFileInfoList>& fileList, bool withFiles);
    void WriteDebugLog(const std::wstring& text);
    // Partial names this job holds, released when their download ends or
    // the job goes.
    void ReleasePartialName(const std::wstring& path);
    void KeepPartialName(const std::wstring& path);

    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionFileInfoQueue;
    const std::shared_ptr<CTransferDownloadInfo> m_transferInfo;
    const std::string m_insertId;
    const std::wstring m_agentPath;
    const std::wstring m_dataPath;

private:
    void HandNoticeToEngine(const WValue& files, bool finish, const std::shared_ptr<CTransferManagerBaseThread>& engine);
    void HandKeptNotices(const std::shared_ptr<CTransferManagerBaseThread>& engine);

    // Run replaces the handle while the manager may join the previous one.
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
    std::mutex m_runningMutex;
    bool m_isRunning = false;
    std::mutex m_terminateMutex;
    // Written under m_terminateMutex; read without it, so that nobody waits
    // behind a Terminate that waits for the engine.
    std::atomic<bool> m_isTerminate{false};
    bool m_isTerminateByCommand = false;
    std::mutex m_errorConfirmMutex;
    bool m_isErrorConfirm = false;
    std::mutex m_retryTimeMutex;
    std::int32_t m_retryCount = 0;
    boost::posix_time::ptime m_lastRetryTime;
    // Set under both the terminate and the engine mutex; read under the
    // engine mutex alone, which is never held while calling out.
    std::mutex m_engineMutex;
    std::shared_ptr<CTransferManagerBaseThread> m_transferManagerThread;
    std::vector<std::wstring> m_keptNotices;  // under m_engineMutex
    std::mutex m_partialMutex;
    std::vector<std::wstring> m_partialPaths;
};
