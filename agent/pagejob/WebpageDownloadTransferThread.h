#pragma once

// The job of one download that a web page started and follows by polling:
// it builds the file list from the page's entries, merges the page's
// request into the settings, runs one download engine per run and keeps
// what the page reads: the state, the status texts and the per-file results
// of each end. It answers the engine's duplicate-name questions (asking the
// desktop user through the tray when the page says so), unpacks finished
// archives and asks the tray to open their folder or file. A downloaded
// file is never run by the agent itself.

#include "agent/pagejob/ListedFileRows.h"
#include "agent/pagejob/PageEngineOwner.h"
#include "agent/pagejob/PageJobThread.h"
#include "common/text/EntryRejections.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/pagejob/PageDownloadEntries.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageStoredFiles.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class CDownloadFileInfo;
class CFileInfo;
class CFileSlice;
class CWebpageDownloadTransferInfo;

class CWebpageDownloadTransferThread : public CPageJobThread {
public:
    CWebpageDownloadTransferThread(std::shared_ptr<CWebpageDownloadTransferInfo> request,
                                   CActivateTransferManagerThread* dispatcher,
                                   std::shared_ptr<CMonitoringOutbox> monitoring);
    ~CWebpageDownloadTransferThread() override;

    // The domain row goes when the page reads Complete; the transfer's
    // stores only once the handshake completes, when no request of the
    // engine can still walk them.
    void RemoveResumeDb() override;
    // The user's duplicate-name answer and the wake-up of the wait for it.
    void SetAskResumeResult(const std::wstring& answer) override;
    void ConditionNotify() override;
    void CancelWhilePaused() override;

    // ---- engine callbacks ----
    bool TransferStart();
    void TransferCompleted();
    void TransferCancel();
    void TransferPause();
    void TransferError();
    std::wstring GetTransferCompletedFileInfo();
    // Finished files, their rows stored: what the job keeps about each (its
    // held final name, the resume entries of its partial file) goes for all
    // of them in one transaction per store, then each is told of.
    void FilesTransferCompleted(const std::vector<std::shared_ptr<CFileInfo>>& files);
    void FileTransferCompleted(std::shared_ptr<CFileInfo> file);
    bool DuplicateFile(std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo> file, bool& resume,
                       bool& cancel);
    bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    bool InsertSliceRowBatchDB(const CTransferManagerBaseThread::SliceRowBatch& batch);
    bool InsertFileRowBatchDB(const std::vector<std::shared_ptr<CFileInfo>>& files);
    std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t offset);

    // ---- file list ----
    // False when the request holds no "files" array. Built once per job: a
    // resumed run keeps its list and queue.
    bool MakeFileList();
    // Whether the record resumes from its stored state; a record that
    // starts afresh is stored.
    bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file);
    // The listing behind a virtual entry; empty when it cannot be fetched.
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);
    // The size a server announces for a URL ("Content-Length"), 0 when none.
    std::uint64_t GetFileSizeFromUrl(const std::wstring& url);

    std::shared_ptr<CFileInfoList> GetFileList() const { return m_fileList; }

protected:
    void Init() override;
    void Entry() override;
    void PushTerminateSelf() override;
    std::wstring KindName() const override { return L"Download"; }
    std::wstring ControlId() const override;
    std::uint64_t ReplySpeed(CTransferManagerBaseThread& engine, std::uint64_t transferred) override;
    bool AddTransferringFiles(WValue& files, WAllocator& allocator) override;
    void AfterStateReply(eWebpageTransferState state) override;
    void HandshakeCompleted() override;
    void CloseRunStores() override;
    void StopWaits() override;

private:
    // The engine's owner: the page job's engine callbacks, and the held
    // final names of the run's downloads.
    class EngineOwner : public CPageEngineOwner<CWebpageDownloadTransferThread> {
    public:
        explicit EngineOwner(CWebpageDownloadTransferThread& job) : CPageEngineOwner(job) {}
        // Set before each run's engine is made.
        std::optional<CHeldFinalNames> heldNames;

        bool Takes(JobOwnerSlot slot) const override;
        void FilesTransferCompleted(const std::vector<std::shared_ptr<CFileInfo>>& files) override
        {
            m_job.FilesTransferCompleted(files);
        }
        bool DuplicateFile(const std::shared_ptr<CFileInfoList>& list, const std::shared_ptr<CFileInfo>& file,
                           bool& resume, bool& cancel) override
        {
            return m_job.DuplicateFile(list, file, resume, cancel);
        }
        bool InsertFileRowBatchDB(const std::vector<std::shared_ptr<CFileInfo>>& files) override
        {
            return m_job.InsertFileRowBatchDB(files);
        }
        void FinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                           std::uint64_t inode) override;
    };

    bool MakePropertyData();
    void MakeStringTable();
    void ExecuteTransferThread();

    // The per-file walk over the stored rows (batches of 1000), falling back
    // per batch to the in-memory list.
    void WalkFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);
    // {"files": [...]} of an end event.
    PageResult BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                           const RunEnd& end = RunEnd());
    void RecordUnfinished();
    // The first URL of the transfer's first file (stored row, else list).
    std::wstring FirstFileUrl();
    // The end result of a completed run: the entries kept as its files
    // completed, else the walk over the stored rows.
    PageResult CompletedResult();

    // A long list goes on while its first files transfer: its first batch
    // of entries is listed before the engine runs, the others by the
    // engine's producer (ListNextEntries), a batch at a time, as the work
    // list has room; each batch's rows are stored before its files reach
    // the engine, in the entries' order.
    bool ListsAsItGoes() const;
    // The row that offers the page the download again, with the request's
    // entries or noFiles without them.
    void RecordDomain(const wchar_t* noFiles);
    // Queues the listing of the entries left, when there are any.
    void QueueEntriesLeft();
    bool ListNextEntries(CTransferManagerBaseThread& engine);

    // Duplicate names: the names of a file that another transfer already
    // partly downloaded (earlier), or whose name is taken.
    bool DecideNames(const std::shared_ptr<CDownloadFileInfo>& file, const EarlierPartial& earlier,
                     bool& resume, bool& cancel);
    // Whether the job's desktop requests (the question, opening the file or
    // its folder) may go to the tray: it serves only the user who asked for
    // the download, and nobody else's tray shows that user's files.
    bool TrayServesRequester();
    // receivedBytes: when the question is about an unfinished download (an
    // earlier partial file, or another download that holds the name), the
    // bytes it has received.
    bool AskUser(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& originalPath,
                 const std::wstring& numberedName, bool resumable, bool exists,
                 std::optional<std::uint64_t> receivedBytes, const std::string& resumeTransferId,
                 const std::string& resumeRowId, const std::wstring& offered, bool& resume, bool& cancel);
    // The file under its own name, in a partial file reserved for it: the
    // offered one (an earlier attempt's, claimed for the job), emptied,
    // when it is a partial file of the name there; false (the file left
    // out) when no partial name is free.
    bool FreshPartial(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& folder,
                      const std::wstring& name, const std::wstring& offered);
    bool TakeOfferedPartial(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& folder,
                            const std::wstring& name, const std::wstring& offered);
    // The earlier attempt's partial file that the file, going ahead in
    // another, does not take up goes with its resume entry: one partial
    // file per file.
    void DropPassedOverPartial(const std::shared_ptr<CDownloadFileInfo>& file, const EarlierPartial& earlier);
    // The file under the name it takes in the folder (numbered when its own
    // is taken), in a partial file reserved for it.
    bool NumberedTarget(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& folder);
    // Goes on from the earlier transfer's stored row and slices, else starts
    // afresh under its own name.
    bool ResumeEarlier(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& folder,
                       const std::string& earlierTransferId, const std::string& earlierRowId,
                       const std::wstring& offered, bool& resume);
    // A cancelled or failed end: what the files left behind goes.
    void ClearLeftovers();
    bool WaitForAnswer();
    void StoreResumeRecord(const std::shared_ptr<CFileInfo>& file);

    std::shared_ptr<CWebpageDownloadTransferInfo> m_download;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionQueue;
    std::string m_insertId;
    bool m_settingsUsable = true;

    std::mutex m_removeMutex;
    bool m_removeStoresAtErase = false;

    CStoredPageFiles m_storedFiles;
    CListedFileRows m_listedRows;
    std::mutex m_entriesMutex;
    std::size_t m_nextEntry = 0;
    std::size_t m_entryCount = 0;
    // The entries left out of all batches, told when the last is listed.
    std::unique_ptr<CEntryRejections> m_leftOut;
    // The request's entries once its first batch is listed; the request's
    // document holds no "files" then.
    std::unique_ptr<CPageEntryTexts> m_entryTexts;
    // While a listed batch is handed to the engine, whose list would
    // otherwise look its records up and store them again.
    std::atomic<bool> m_handingOver{false};
    CKeptEndEntries m_keptEntries;
    CReservedPartialNames m_partialNames;
    CDownloadLeftovers m_leftovers;

    std::mutex m_duplicateMutex; // one duplicate decision at a time
    bool m_isAllCheck = false;
    std::int32_t m_duplicationType = -1;

    std::mutex m_askMutex;
    std::condition_variable m_askCondition;
    std::wstring m_askResumeResult;
    bool m_answered = false;
    bool m_asking = false;
    bool m_askStopped = false;

    EngineOwner m_engineOwner{*this};
};
