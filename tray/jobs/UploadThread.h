#pragma once

// The tray's job for one upload started by a command: on its own thread it
// builds the transfer's settings and file list, records the request, runs
// the upload engine (plain or merge) and reports through the engine's
// callbacks: result reports to the request's callback URL, status and file
// forms to the response URL, relay notices, and "resultStart",
// "resultCompleted", "resultError" and "resultPause" to the agent. A paused
// run keeps the job with the transfer manager for a resume; any other end
// queues the job's erase item.
//
// The job is made through std::make_shared: its thread holds a shared
// reference until Entry returns, so the object outlives the manager's
// reference through the run's last steps. The engine's callbacks hold the
// plain pointer; the thread joins the engine before it lets go.
//
// Locks: the terminate mutex (held through Terminate and IsPause) before the
// running mutex and the engine mutex; the error-confirmation and retry
// mutexes are never held together. No job lock is held while the job calls
// out to the transfer manager.

#include "common/json/JsonValue.h"
#include "engine/archive/UploadArchive.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "tray/transfer/TrayTransferJob.h"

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
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;
class CTransferStatus;

class CUploadThread : public CTrayTransferJob, public std::enable_shared_from_this<CUploadThread> {
public:
    CUploadThread(std::shared_ptr<CTransferInfo> request, std::wstring agentPath, std::wstring sqlitePath);
    ~CUploadThread() override;
    CUploadThread(const CUploadThread&) = delete;
    CUploadThread& operator=(const CUploadThread&) = delete;

    // ---- control (transfer manager) ----
    bool Run() override;
    void join() override;
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override;
    bool IsTerminate();
    void SetRunning(bool running);
    bool IsRunning() override;
    bool IsPause() override;
    void IsResume(bool resume) override;
    void IsRetryTransfer(bool retry) override;
    // Marks the request as a retry first when its retry count is above 0;
    // the request's retry flag.
    bool IsRetryTransfer();
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() override;
    void SendEraseTransferThreadEvent() override;
    virtual void SendTermainteEvent() {}
    // One error confirmation at a time: true claims the slot (false when it
    // is taken), false releases it.
    bool SetTransferErrorConfirm(bool value);

    // ---- settings ----
    virtual void MakePropertyData();
    virtual void MakeCustomHeader();
    virtual void MakePostData();
    virtual void MakeMftExtraData();
    virtual void MakeNoProxyDomain();
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return m_propertyData; }

    // ---- file list ----
    virtual bool MakeFileList(const WValue& files, bool last);
    virtual bool ExcludeFile(const std::wstring& transferServer, const std::wstring& path, const std::wstring& name,
                             const std::wstring& subFolder, std::uint64_t size, std::int64_t modifiedTime,
                             bool isFolder, std::wstring& integrity);
    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }
    std::wstring GetBaseFolderPath() const { return m_baseFolderPath; }

    // ---- stored state ----
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t offset);
    bool InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    std::shared_ptr<CFileInfo> LoadFileInfoByIndex(std::int32_t index);
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t offset, std::int32_t count);
    std::int32_t GetUploadFileInfoCount();
    void InsertTransferInfoDB();
    void RemoveTransferInfoDB();
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    void WaitMftCompleted() {}
    // Stores a cancel report for the monitoring servers.
    void PushYelCancel();

    // ---- relay notices ----
    virtual void SendStartRelayDownload();
    virtual bool SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& text);

    // ---- reports ----
    std::wstring GetCallbackUrl();
    virtual std::wstring MakeTransferResultQuery(const std::wstring& result, std::shared_ptr<CFileInfoList> fileList,
                                                 bool withFiles);
    virtual std::wstring GetTransferCompletedFileInfo();
    // Every upload record: stored rows of this job in batches of 1000, else
    // the file list's records.
    void WalkUploadRecords(const std::shared_ptr<CFileInfoList>& fileList,
                           const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);

    // ---- engine callbacks ----
    virtual bool TransferStart();
    virtual void TransferStatus(CTransferStatus* status);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList);
    virtual void SendExecuteFile();
    virtual bool TransferErrorConfirm(CTransferError& error);

    // The engine of the latest run; empty before the first.
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();
    std::int32_t GetRetryCount();

protected:
    virtual void Init();
    virtual void Entry();
    virtual void ExecuteTransferThread(bool waitMft);
    // The engine's job-owner callbacks, bound to this job.
    void WireEngine(CTransferManagerBaseThread& engine);
    // Runs the engine until it ends, unless a stop came first.
    void RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry, bool waitMft);
    // Makes engine the job's engine; false (nothing changed) after a stop.
    bool InstallEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine);
    // One more retry when at least delaySeconds passed since the last one
    // counted (every time while none was).
    void CountRetry(std::int64_t delaySeconds);
    void ResetRetryCount();
    // Packs the request's items into one archive that becomes the only
    // listed file; false when the archive could not be made. stopped tells
    // a stop request apart.
    bool MakeCompressFileList(const WValue& files, bool& stopped);
    // Deletes the archive of a compressed upload (only inside its folder).
    void RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList);
    void SendResultCallback(const std::wstring& result, const wchar_t* logPrefix,
                            const std::shared_ptr<CFileInfoList>& fileList, bool withFiles);
    void CloseSendRelaySlices();

    const std::wstring m_requestParams;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionFileInfoQueue;
    const std::shared_ptr<CTransferInfo> m_transferInfo;
    const std::wstring m_agentPath;
    const std::wstring m_sqlitePath;
    const std::string m_insertId;
    std::wstring m_baseFolderPath;
    std::wstring m_compressFilePath;
    // The archive being built, with its per-entry sizes and offsets.
    CUploadArchive m_archive;

private:
    // Run replaces the handle while the manager may join the previous one.
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
    std::mutex m_runningMutex;
    bool m_isRunning = false;
    std::mutex m_terminateMutex;
    bool m_isTerminate = false;
    // Also read by the engine's cancel callback, which must not wait for a
    // Terminate that waits for the engine.
    std::atomic<bool> m_isTerminateByCommand{false};
    // Written under m_terminateMutex and m_engineMutex; read under either.
    std::mutex m_engineMutex;
    std::shared_ptr<CTransferManagerBaseThread> m_transferManagerThread;
    std::mutex m_errorConfirmMutex;
    bool m_isTransferErrorConfirm = false;
    std::mutex m_retryMutex;
    std::int32_t m_retryCount = 0;
    boost::posix_time::ptime m_lastRetryTime;
};
