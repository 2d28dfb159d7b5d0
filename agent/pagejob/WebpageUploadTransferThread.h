#pragma once

// The job of one upload that a web page started and follows by polling: it
// builds the file list from the page's entries (and from the batches the
// page adds while the job runs), packs them into one archive when the page
// asks for compression, makes watermarked copies and thumbnails of chosen
// images, runs one upload engine per run and keeps what the page reads: the
// state, the status texts and the per-file results of each end.
//
// Threads: besides those of the page job base, a make-files thread per run
// takes the page's added batches one at a time; the job's list mutex keeps
// its file-list builds apart from the job thread's own and from the moment
// the engine is installed.

#include "agent/pagejob/GroupedFileWrites.h"
#include "agent/pagejob/ListedFileRows.h"
#include "agent/pagejob/PageEngineOwner.h"
#include "agent/pagejob/PageJobThread.h"
#include "agent/pagejob/StoredSliceFiles.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageStoredFiles.h"
#include "engine/pagejob/PageUploadBatches.h"
#include "engine/records/ThumbnailFileInfo.h"
#include "engine/uploadjob/PageUploadImages.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CFileInfo;
class CFileSlice;
class CWebpageTransferInfo;

class CWebpageUploadTransferThread : public CPageJobThread {
public:
    CWebpageUploadTransferThread(std::shared_ptr<CWebpageTransferInfo> request,
                                 CActivateTransferManagerThread* dispatcher,
                                 std::shared_ptr<CMonitoringOutbox> monitoring);
    ~CWebpageUploadTransferThread() override;

    // A batch of the page ("addUploadFiles"), queued for the make-files
    // thread; the text is read there.
    bool AddMakeFilesInfo(const std::wstring& filesJson) override;
    // The domain row goes when the page reads Complete; the transfer's
    // stores only once the handshake completes, when no request of the
    // engine can still walk them.
    void RemoveResumeDb() override;
    void CancelWhilePaused() override;

    // ---- engine callbacks ----
    bool TransferStart();
    void TransferCompleted();
    void TransferCancel();
    void TransferPause();
    void TransferError();
    std::wstring GetTransferCompletedFileInfo();
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    // A completed file's row with the removal of its slice rows, grouped;
    // then runs once they are stored.
    void StoreCompletedFileDB(std::shared_ptr<CFileInfo> file, CGroupedFileWrites::Then then);
    // A file registered anew: its row with its first slice's row, grouped;
    // then runs once they are stored.
    void StoreNewFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice,
                             CGroupedFileWrites::Then then);
    bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    // Slices the server has taken, with their files, one transaction per store.
    bool InsertSliceRowBatchDB(
        const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& batch);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t offset);
    // Whether the record resumes from its stored row; a record that starts
    // afresh is stored.
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);

    // ---- file list ----
    // One batch of page entries into the list (or the archive). False when
    // files is not an array, or an archive cannot be built. The request's
    // own "files" are listed once per job: a resumed run's repeat of them
    // lists nothing.
    bool MakeFileList(const WValue& files, bool lastFiles, bool requestFiles = false);
    // The files to upload for an image entry: its watermarked copy and its
    // thumbnails, made in the job's own folder, or the image itself; empty
    // when the entry is no image (it is then listed as it is).
    std::map<std::wstring, CThumbnailFileInfo> MakeThumbnailImage(std::int32_t index,
                                                                  const std::wstring& path);

    std::shared_ptr<CFileInfoList> GetFileList() const { return m_fileList; }
    std::shared_ptr<CAdditionFileInfoQueue> GetAdditionQueue() const { return m_additionQueue; }
    std::int32_t GetListedFileCount() const { return m_batches.ListedCount(); }
    std::int32_t GetRequestedFileCount() const { return m_batches.RequestedCount(); }
    std::wstring GetArchivePath() const { return m_batches.ArchivePath(); }
    // The private folder the job's made files go to; empty until one was
    // needed.
    std::wstring GetMadeFilesFolder() const;

protected:
    void Init() override;
    void Entry() override;
    void PushTerminateSelf() override;
    std::wstring KindName() const override { return L"Upload"; }
    std::wstring ControlId() const override;
    std::uint64_t ReplySpeed(CTransferManagerBaseThread& engine, std::uint64_t transferred) override;
    bool AddTransferringFiles(WValue& files, WAllocator& allocator) override;
    void AddListProgress(WValue& reply, WAllocator& allocator, const std::wstring& resourceId) override;
    void HandshakeCompleted() override;
    void CloseRunStores() override;
    void RemoveOwnFiles() override;
    void StopWaits() override;
    // Whether the desktop user's tray program runs the transfer instead of
    // the agent: never for a page upload.
    virtual bool CheckUserPermission() { return false; }

private:
    // The engine's owner: the page job's engine callbacks.
    class EngineOwner : public CPageEngineOwner<CWebpageUploadTransferThread> {
    public:
        explicit EngineOwner(CWebpageUploadTransferThread& job) : CPageEngineOwner(job) {}

        bool Takes(JobOwnerSlot slot) const override;
        void FileTransferCompleted(const std::shared_ptr<CFileInfo>& file) override
        {
            m_job.FileTransferCompleted(file);
        }
        void StoreCompletedFileDB(const std::shared_ptr<CFileInfo>& file, StoredStep then) override
        {
            m_job.StoreCompletedFileDB(file, std::move(then));
        }
        void StoreNewFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                 const std::shared_ptr<CFileSlice>& slice, StoredStep then) override
        {
            m_job.StoreNewFileSliceDB(file, slice, std::move(then));
        }
    };
    // Hands the transfer to the user's tray program; false when no tray
    // took it.
    bool HandToTray();
    bool MakePropertyData();
    void MakeStringTable();
    void ExecuteTransferThread();
    PageUploadBatchHost BatchHost();

    // The list a batch goes into: the job's own before the engine runs,
    // else a fresh one whose records are then handed to the running engine.
    void ListEntries(const WValue& files, CFileInfoList& target);
    std::shared_ptr<CFileInfoList> NewFileList() const;

    // The per-file walk over the stored rows (batches of 1000), falling back
    // per batch to the in-memory list.
    void WalkFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);
    // {"files": [...]} of an end event.
    PageResult BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                           const RunEnd& end = RunEnd());
    // Whether the end entries are kept as files complete: the job's files
    // are its stored rows, one a listed file.
    bool KeepsEndEntries() const;
    // A completed file's end entry, kept when the job keeps them.
    void KeepEndEntry(const std::shared_ptr<CFileInfo>& file);
    // The result of a completed run: the kept entries when they are every
    // stored file's, else the walk's.
    PageResult CompletedResult();
    void RecordUnfinished();
    void RemoveArchive();

    std::shared_ptr<CWebpageTransferInfo> m_upload;
    const std::string m_insertId;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionQueue;
    std::shared_ptr<CAdditionFileInfoQueue> m_ecmAdditionQueue;
    bool m_settingsUsable = true;
    std::atomic<bool> m_userPermission{false};

    CMadeFilesFolder m_madeFiles;
    // File-list builds (and the engine's installation, under its list
    // mutex) and the make-files thread.
    CPageUploadBatches m_batches;
    CStoredPageFiles m_storedFiles;
    // The rows of a batch's files, written together once the batch is
    // listed, before the engine can take any of them.
    CListedFileRows m_listedRows;
    // The file rows the engine's sessions write while the job runs, and the
    // removals of files' slice rows (a file registered anew, or completed).
    CGroupedFileWrites m_runningRows;
    CGroupedFileWrites m_sliceRemovals;
    // The rows of files the server completed, each group's in one
    // transaction of the file store, then the removal of their slice rows in
    // one of the slice store: the session waits for one grouped write.
    CGroupedFileWrites m_completedRows;
    // The slice rows they write one by one (a slice cut, a slice's progress).
    CGroupedSliceWrites m_sliceRows;
    // The rows they write as one batch of one slice with its file's row (a
    // file registered anew and its first slice cut): the file rows of a group
    // in one transaction of the file store, then its slice rows in one of
    // the slice store.
    CGroupedSliceWrites m_sliceBatchRows;
    // The files whose slice rows may be stored, so a file registered anew
    // that has none is not removed from the store.
    CStoredSliceFiles m_sliceFiles;
    // The end entries of the files completed in this run, so that a
    // completed run need not read every stored row back for its result.
    CKeptEndEntries m_keptEntries;

    std::mutex m_removeMutex;
    bool m_removeStoresAtErase = false;

    std::mutex m_speedMutex;
    std::uint64_t m_lastSpeed = 0;

    EngineOwner m_engineOwner{*this};
};
