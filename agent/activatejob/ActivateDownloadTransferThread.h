#pragma once

// The job of one download that a management command (or a retry of one)
// started: it builds the file list from the request's "files" (or leaves it
// to the engine for slice-info and new relay transfers), runs the download
// engine with its callbacks, names the local files (numbered free names,
// reserved partial files), keeps the progress in the transfer-state
// database and posts the request's result reports.

#include "agent/activatejob/CommandJobBase.h"
#include "engine/downloadjob/DownloadJobReports.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

class CFileSlice;
class CTransferDownloadInfo;

class CActivateDownloadTransferThread : public CCommandJobBase {
public:
    CActivateDownloadTransferThread(std::shared_ptr<CTransferDownloadInfo> request, CommandJobEnvironment environment);
    ~CActivateDownloadTransferThread() override;

    void PushTermainteEvent() override;
    void TrayTransferCompleted() override {}
    // In tray mode the request text goes to the tray program, which runs
    // the transfer.
    bool AddDownloadFiles(const WValue& files, bool finish, const std::wstring& text) override;
    // The proxies the user's desktop uses for url, from the tray program.
    virtual std::vector<std::wstring> GetProxyUrlList(const std::wstring& url);

    // ---- tray mode ----
    // Starts the thread that watches the tray program, once; false when it
    // cannot start.
    bool RunCheckExistTrayThread();
    // Asks the watching thread to end, at once.
    void TerminateCheckExistTrayThread();

    // ---- file list and local names ----
    virtual bool MakeFileList();
    virtual bool ExcludeFile(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                             std::uint64_t, std::int64_t, bool, std::wstring&)
    {
        return false;
    }
    virtual bool DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file, bool& resume,
                               bool& second);
    // The first free numbered name of name in folder (nothing reserved).
    std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& name);
    // A free partial name, reserved for this job's download until it ends;
    // empty when all are taken.
    std::wstring GetTlvFileName(const std::wstring& folder, const std::wstring& name);
    // The server's "Content-Length" for a HEAD of url; 0 when not learned.
    std::uint64_t GetFileSizeFromUrl(const std::wstring& url);

    // ---- stored progress ----
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t startOffset);
    bool DeleteFileSlice(const std::string& sliceKey);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    void RemoveTransferInfoDB();
    std::int32_t GetDownloadFileInfoCount();
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t start, std::int32_t count);

    // ---- reports ----
    std::wstring GetCallbackUrl() override;
    std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                         bool withFiles) override;
    virtual std::wstring GetTransferCompletedFileInfo();
    // This job object's stored file rows, for the reports' file walk.
    StoredFileRows StoredRows();
    virtual bool TransferStart();
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList);

protected:
    const char* JobName() const override { return "CActivateDownloadTransferThread"; }
    const char* EngineName() const override { return "CActivateDownloadTransferThread"; }
    bool IsUploadJob() const override { return false; }
    void MergeTransferSizes() override;
    void MergeOwnSettings() override;
    void OpenStores() override;
    bool BuildFileList() override { return MakeFileList(); }
    void ExecuteTransferThread() override;
    std::int32_t GetStoredFileCount() override { return GetDownloadFileInfoCount(); }
    std::vector<std::shared_ptr<CFileInfo>> LoadStoredFiles(std::int32_t start, std::int32_t count) override
    {
        return LoadFileInfoByIndex(start, count);
    }
    void ReleasePartialName(const std::wstring& path);
    void Init() override;
    // The transfer handed to the user's tray program (tray mode), watched
    // until the tray program is gone.
    void RunInTray() override;
    void TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry) override;
    // The watching thread: every second, whether the tray program still runs.
    void CheckExistTray();
    // Ends the watching thread and waits for it; a derived job with a tray
    // mode calls it first in its own destructor, so that the thread never
    // calls into a job being destroyed.
    void StopCheckExistTrayThread();

    const std::shared_ptr<CTransferDownloadInfo> m_downloadRequest;
    std::mutex m_partialMutex;
    std::set<std::wstring> m_partialPaths;  // reserved by this job, not yet released

    std::mutex m_trayCheckMutex;
    std::condition_variable m_trayCheckSignal;
    bool m_stopTrayCheck = false;
    std::shared_ptr<boost::thread> m_trayCheckThread;  // set and joined on the dispatcher's or job's thread
};
