#pragma once

// The download of a command-started transfer job, the same in the agent and
// in the tray: the file list from the request's "files" (or left to the
// engine for slice-info and new relay transfers), the download engine with
// its callbacks, the local names of the files (numbered free names, partial
// names reserved until their download ends), the files announced while the
// download runs, the stored progress and the result reports.

#include "common/json/JsonValue.h"
#include "engine/commandjob/TransferJobCore.h"
#include "engine/downloadjob/DownloadJobReports.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/downloadjob/DownloadNames.h"

#include <optional>

class CDownloadFileInfo;
class CDownloadJobRows;
class CTransferDownloadInfo;

// What differs between the programs in a download job.
struct DownloadJobRules {
    TransferJobRules run;
    DownloadResumeRules resume;
    // A retried new relay transfer lists the rows it stored before (the
    // agent).
    bool relayRetryReloadsRows = false;
    // Backslashes in a file's sub folder separate folders (the tray).
    bool backslashSubFolders = false;
    // A file that resumes an earlier transfer's download needs that
    // download's slices; without them it starts from 0 (the tray).
    bool resumeNeedsEarlierSlices = false;
    // The engine learns from the stored flag whether all files were
    // announced already (the agent).
    bool storedAdditionsFinished = false;
};

class CDownloadJobCore : public CTransferJobCore {
public:
    CDownloadJobCore(std::shared_ptr<CTransferDownloadInfo> request, std::string insertId,
                     CommandJobServices services, DownloadJobRules rules);
    ~CDownloadJobCore() override;

    // ---- file list and local names ----
    virtual bool MakeFileList();
    // The server's "Content-Length" for a HEAD of url; 0 when not learned.
    std::uint64_t GetFileSizeFromUrl(const std::wstring& url);
    // The first free numbered name of name in folder (nothing reserved).
    std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& name);
    // A free partial name, reserved for this job's download until it ends;
    // empty when all are taken.
    std::wstring GetTlvFileName(const std::wstring& folder, const std::wstring& name);
    virtual bool DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file,
                               bool& resume, bool& cancelTransfer);
    // Files announced while the engine runs: each object handed to it, a
    // virtual file recorded; finish tells the engine (and the store) that
    // no more come.
    void HandFilesToEngine(const WValue& files, bool finish,
                           const std::shared_ptr<CTransferManagerBaseThread>& engine);

    // ---- stored rows ----
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file) override;
    bool DeleteFileSlice(const std::string& sliceKey);
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file) override;
    void RemoveTransferInfoDB();
    std::int32_t GetDownloadFileInfoCount();
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t start, std::int32_t count);

    // ---- reports ----
    std::wstring GetCallbackUrl() override;
    std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                         bool withFiles) override;
    std::wstring GetTransferCompletedFileInfo() override;
    bool TransferStart() override;
    void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferCancel(std::shared_ptr<CFileInfoList> fileList) override;
    void TransferError(std::shared_ptr<CFileInfoList> fileList) override;

protected:
    bool IsUploadJob() const override { return false; }
    void OpenStores() override;
    bool BuildFileList() override { return MakeFileList(); }
    void RunTransfer() override { ExecuteTransferThread(); }
    virtual void ExecuteTransferThread();
    // The engine's owner of both download jobs.
    class DownloadEngineOwner : public EngineOwner {
    public:
        explicit DownloadEngineOwner(CDownloadJobCore& core) : EngineOwner(core), m_download(core) {}
        // Set before each run's engine is made (PrepareEngineOwner).
        std::optional<CHeldFinalNames> heldNames;

        bool Takes(JobOwnerSlot slot) const override
        {
            return slot == JobOwnerSlot::DeleteFileSliceDB || EngineOwner::Takes(slot);
        }
        bool DeleteFileSliceDB(const std::string& key) override { return m_download.DeleteFileSlice(key); }
        bool DuplicateFile(const std::shared_ptr<CFileInfoList>& list, const std::shared_ptr<CFileInfo>& file,
                           bool& resume, bool& cancel) override
        {
            return m_download.DuplicateFile(list, file, resume, cancel);
        }
        void FinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                           std::uint64_t inode) override
        {
            if (heldNames)
                heldNames->Record(file, made, device, inode);
        }

    private:
        CDownloadJobCore& m_download;
    };
    // A run's engine owner records the final names the run holds as this
    // transfer's.
    void PrepareEngineOwner(DownloadEngineOwner& owner);
    // This job object's stored file rows, for the reports' file walk.
    StoredFileRows StoredRows();
    // Partial names this job holds, released when their download ends or
    // the job goes.
    CReservedPartialNames& PartialNames() { return m_partialNames; }
    void ReleasePartialName(const std::wstring& path) { m_partialNames.Release(path); }
    CDownloadJobRows& Rows();
    // The empty file that held the final name for an earlier run that died
    // beside the partial file the earlier row names is that run's: it goes.
    void RemoveDiedRunPlaceholder(const std::shared_ptr<CDownloadFileInfo>& record,
                                  const EarlierPartial& earlier);
    // Whatever is at the file's final name before the engine holds it is the
    // user's own and outlives the download.
    void NoteUsersFile(const CDownloadFileInfo& record);
    // A cancelled or failed end: the empty files holding final names go,
    // and on a cancel the partial files no resume record offers.
    void ClearLeftovers(const std::shared_ptr<CFileInfoList>& fileList, bool cancelled);

    const std::shared_ptr<CTransferDownloadInfo> m_downloadRequest;
    const DownloadJobRules m_downloadRules;

private:
    CReservedPartialNames m_partialNames;
    CDownloadLeftovers m_leftovers;
    DownloadEngineOwner m_engineOwner{*this};
};
