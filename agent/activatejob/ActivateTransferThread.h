#pragma once

// The job of one upload that a management command started: it opens the
// transfer's stores, builds the file list (packing one archive when the
// request asks for compression), runs the upload engine with its callbacks
// and sends the request's reports from them: result reports to the
// callback URL, status and file forms to the response URL, the execute
// request, relay notices.

#include "agent/activatejob/CommandJobBase.h"
#include "common/settings/TransferMode.h"
#include "engine/archive/UploadArchive.h"
#include "engine/filemodel/ExcludeFileCallback.h"

class CFileSlice;
class CTransferStatus;

class CActivateTransferThread : public CCommandJobBase {
public:
    CActivateTransferThread(std::shared_ptr<CTransferInfo> request, CommandJobEnvironment environment);
    ~CActivateTransferThread() override;

    void PushTermainteEvent() override;
    void TrayTransferStart() override { StartRelaySliceSender(); }
    void TrayTransferCompleted() override;

    // ---- file list ----
    virtual bool MakeFileList(const WValue& files, bool endOfFiles);
    virtual bool ExcludeFile(const std::wstring& serverUrl, const std::wstring& path, const std::wstring& name,
                             const std::wstring& subFolder, std::uint64_t size, std::int64_t modifiedTime,
                             bool isFolder, std::wstring& integrity);

    // ---- stored progress (engine threads) ----
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t startOffset);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    std::int32_t GetUploadFileInfoCount();
    std::vector<std::shared_ptr<CFileInfo>> LoadFileInfoByIndex(std::int32_t start, std::int32_t count);
    void RemoveTransferInfoDB();

    // ---- relay notices ----
    virtual void SendStartRelayDownload();
    virtual bool SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& json);
    bool InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);

    // ---- reports and engine callbacks ----
    std::wstring GetCallbackUrl() override;
    std::wstring MakeTransferResultQuery(const std::wstring& action, std::shared_ptr<CFileInfoList> fileList,
                                         bool withFiles) override;
    virtual std::wstring GetTransferCompletedFileInfo();
    virtual void SendExecuteFile();
    virtual bool TransferStart();
    void TransferStatus(CTransferStatus* status);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList);
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList);

    std::wstring GetTopFolder() const { return m_topFolder; }

protected:
    const char* JobName() const override { return "CActivateTransferThread"; }
    const char* EngineName() const override { return "CUploadManagerThread"; }
    bool IsUploadJob() const override { return true; }
    void MergeTransferSizes() override;
    void MergeOwnSettings() override;
    void Init() override;
    void OpenStores() override;
    bool BuildFileList() override;
    void ExecuteTransferThread() override;
    std::int32_t GetStoredFileCount() override { return GetUploadFileInfoCount(); }
    std::vector<std::shared_ptr<CFileInfo>> LoadStoredFiles(std::int32_t start, std::int32_t count) override
    {
        return LoadFileInfoByIndex(start, count);
    }

    // Records the relay transfer and starts its relay slice sender, as
    // when the transfer starts here.
    void StartRelaySliceSender();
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

    std::wstring m_topFolder;
    CUploadArchive m_archive;
};
