#pragma once

// The upload of a command-started transfer job, the same in the agent and
// in the tray: the stores it opens, the file list (the request's entries
// listed directly, a folder with content announced to the engine's
// file-info producer, or all packed into one archive that becomes the only
// file), the upload engine (plain or merge) with its callbacks, and what the
// job does on the engine's events: result reports to the callback URL,
// status and file forms to the response URL, the execute request, relay
// notices, the hand-offs to the folder watches and schedules, and the
// clean-up of packed archives and stored state.

#include "common/json/JsonValue.h"
#include "engine/archive/UploadArchive.h"
#include "engine/commandjob/TransferJobCore.h"
#include "engine/filemodel/ExcludeFileCallback.h"

class CUploadJobRows;

// What differs between the programs in an upload job.
struct UploadJobRules {
    TransferJobRules run;
    // A files element that is neither a path nor an object is listed
    // without a path (the tray) rather than left out (the agent).
    bool listUnreadableElements = false;
    // A listing a stop cut short adds no end marker, and the job's next run
    // lists the request afresh (the agent, whose job stays paused after a
    // pause before its engine; the tray ends such a run and the job).
    bool relistStoppedListing = false;
    // The relay start notice is not sent for new relay transfers, and each
    // attempt writes it to the error log (the agent).
    bool startNoticeOnlyForOldRelays = false;
    // The real-time watch that follows a completed transfer is the tray's.
    bool watchForTray = false;
    // The last-folder watch runs also when its store could not be handed
    // over (the tray).
    bool lastFolderWatchDespiteFailedCopy = false;
    // The step an undelivered relay file list names in the error log.
    const wchar_t* relayFailureStep = L"TransferCompleted";
};

class CUploadJobCore : public CTransferJobCore {
public:
    CUploadJobCore(std::shared_ptr<CTransferInfo> request, std::string insertId, CommandJobServices services,
                   UploadJobRules rules);
    ~CUploadJobCore() override;

    // ---- file list ----
    virtual bool MakeFileList(const WValue& files, bool lastFiles);
    bool ExcludeFile(const std::wstring& serverUrl, const std::wstring& path, const std::wstring& name,
                     const std::wstring& subFolder, std::uint64_t size, std::int64_t modifiedTime,
                     bool isFolder, std::wstring& integrity) override;
    // The shortest folder of the listed entries.
    std::wstring GetBaseFolderPath() const { return m_baseFolderPath; }

    // ---- stored rows ----
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file) override;
    bool InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::int32_t GetUploadFileInfoCount();
    std::shared_ptr<CFileInfo> LoadFileInfoByIndex(std::int32_t index);
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t offset, std::int32_t count);
    // The transfer's rows, slices, virtual files and request removed.
    void RemoveTransferInfoDB();
    void WalkUploadRecords(const std::shared_ptr<CFileInfoList>& fileList,
                           const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
    {
        WalkFiles(fileList, visit);
    }

    // ---- relay notices ----
    virtual void SendStartRelayDownload();
    virtual bool SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& text);

    // ---- reports and engine callbacks ----
    std::wstring GetCallbackUrl() override;
    std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                         bool withFiles) override;
    std::wstring GetTransferCompletedFileInfo() override;
    virtual void SendExecuteFile();
    bool TransferStart() override;
    virtual void TransferStatus(CTransferStatus* status);
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file) override;
    void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferCancel(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferError(std::shared_ptr<CFileInfoList> fileList) override;

protected:
    // ---- the host ----
    // The relay slices of the transfer: started with the transfer, and at
    // its end (completed or not).
    virtual void StartRelaySlices() {}
    virtual void EndRelaySlices(bool completed) { (void)completed; }
    // A relay notice that could not be delivered, kept for later delivery.
    virtual void KeepStartNotice(const std::wstring& text) = 0;
    virtual void KeepFileList(const std::wstring& text) = 0;
    // What a cancel does with the stored rows and their stores.
    virtual void ForgetRowsAtCancel() = 0;

    bool IsUploadJob() const override { return true; }
    std::string EngineName() const override { return "CUploadManagerThread"; }
    void Init() override;
    void OpenStores() override;
    bool BuildFileList() override;
    void RunTransfer() override { ExecuteTransferThread(true); }
    virtual void ExecuteTransferThread(bool waitMft);
    // The engine's owner of the upload job.
    class UploadEngineOwner : public EngineOwner {
    public:
        explicit UploadEngineOwner(CUploadJobCore& core) : EngineOwner(core), m_upload(core) {}

        void TransferStatus(CTransferStatus* status) override { m_upload.TransferStatus(status); }
        bool InsertCompletedFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                        const std::shared_ptr<CFileSlice>& slice) override
        {
            return m_upload.InsertSendRelayFileSliceDB(file, slice);
        }
        void StartRelayDownload() override { m_upload.SendStartRelayDownload(); }

    private:
        CUploadJobCore& m_upload;
    };
    // Deletes the archives this transfer packed (only files inside its
    // archive folder).
    void RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList);
    CUploadJobRows& Rows();

    std::wstring m_baseFolderPath;
    std::wstring m_compressFilePath;
    // The archive being built, with its per-entry sizes and offsets.
    CUploadArchive m_archive;
    const UploadJobRules m_uploadRules;

private:
    void ListFiles(const WValue& files, eTransferMode mode, bool createRootFolder);
    // False when the archive could not be made; stopped tells a stop apart.
    bool PackFiles(const WValue& files, bool& stopped);
    ExcludeFileCallback BindExcludeFile();

    UploadEngineOwner m_engineOwner{*this};
    // Whether the request's files were listed whole (a stop can cut the
    // listing short); the job thread's own.
    bool m_requestListed = false;
};
