#pragma once

// One download job. The owner builds it with the transfer's settings and file
// list (and, for files announced while it runs, the announced-file queue),
// sets the owner callbacks, starts it with Run(repeatRun, waitMonitoring),
// waits with join and may stop it with Terminate(pause) at any time.
//
// The job sizes its sessions and slices, asks the transfer server for its
// information, starts the file-info producer, the schedule workers, one slice
// download thread per session, the single file writer, the decrypt threads,
// the slice reporters (when slices are reported), the status timers and the
// session manager, waits for its files and ends as a pause, a cancel, an
// error or a completion. While it runs it is the hub of its workers: received
// and decrypted bytes reach the writer through it, and the bytes queued for
// the writer but not yet written hold back the producers of such bytes
// (write-buffer back-pressure).
//
// Lock order: the terminate lock, childThreadMutex, the schedule lock (the
// file registry's), transferThreadMutex; the buffer-size lock before the
// wait mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/settings/TransferMode.h"
#include "engine/download/ChunkPool.h"
#include "engine/download/DownloadQueues.h"
#include "engine/download/FileValidators.h"
#include "engine/job/FileRetryGates.h"
#include "engine/job/TransferManagerBaseThread.h"

class CDecryptFileInfo;
class CDecryptThread;
class CDownloadActionThread;
class CDownloadFileInfo;
class CDownloadFileSlice;
class CFileWriteThread;

class CDownloadManagerThread : public CTransferManagerBaseThread {
public:
    CDownloadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                           std::shared_ptr<CFileInfoList> fileInfoList, const CSpeedCheckData& speedCheckData,
                           std::shared_ptr<CStringTable> stringTable);
    CDownloadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                           std::shared_ptr<CFileInfoList> fileInfoList,
                           std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                           const CSpeedCheckData& speedCheckData, std::shared_ptr<CStringTable> stringTable);
    CDownloadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                           std::shared_ptr<CFileInfoList> fileInfoList, const std::wstring& nasAddress,
                           const std::wstring& nasUserId, const std::wstring& nasPassword,
                           const CSpeedCheckData& speedCheckData, std::shared_ptr<CStringTable> stringTable);
    CDownloadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                           std::shared_ptr<CFileInfoList> fileInfoList,
                           std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                           const std::wstring& nasAddress, const std::wstring& nasUserId,
                           const std::wstring& nasPassword, const CSpeedCheckData& speedCheckData,
                           std::shared_ptr<CStringTable> stringTable);
    ~CDownloadManagerThread() override;

    bool IncRunThread(int count) override;
    bool CreateFileInfoThread() override;
    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    bool WaitTransferCompleted() override;
    void PushChildThreadsTerminate() override;
    // One server file record announced to the running job (relay
    // downloads); false only when it was new and could not be created.
    bool AddTransferFileInfo(const WValue& file) override;
    // A file the server announced: counted, put into the list and handed to
    // the schedule thread; the new record, or empty when the list refused it.
    std::shared_ptr<CDownloadFileInfo> InsertDownloadFileInfo(
        eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& fileName,
        std::uint64_t fileSize, const std::string& uniqueId, bool tempFileSize,
        const std::wstring& downloadPath, const std::wstring& folderName, bool folder, const WValue& yelInfo,
        const std::string& rowId, const std::string& controlId, bool compress, bool sliceTransfer,
        const unsigned char* key, const unsigned char* iv, bool execute, bool retryTransfer);
    // "downloadCompleted" with the end word; true when nothing was due or
    // the server answered 2xx.
    bool SendTransferCompleted(const std::wstring& endState, CTransferError& error) override;

    // ---- the file action requests (GET "_Action=...") ----
    // True when no request is due or the server accepted; false with the
    // error filled (start, complete) otherwise.
    bool SendStartDownloadFile(const std::shared_ptr<CFileInfo>& file, CTransferError& error);
    bool SendCompleteDownloadFile(const std::shared_ptr<CFileInfo>& file, CTransferError& error);
    bool SendCancelDownloadFile(const std::shared_ptr<CFileInfo>& file);
    bool SendErrorDownloadFile(const std::shared_ptr<CFileInfo>& file);

    // After a failed step the owner did not retry: the job's error, or, when
    // the owner answered cancel, the job stops as a cancel.
    void EndFailedStep(const CTransferError& error, const std::shared_ptr<CTransferFileInfo>& file);

    // ---- the hub of the data path ----
    // Adds the length to the buffered bytes and queues a write command of
    // the file for the writer (nothing without a writer).
    void PushFileWriteCommand(const std::string& uniqueId, std::int64_t length);
    void PushWriteDecryptCommand(const std::string& uniqueId, std::int64_t length);
    // The schedule found every slice of the file written (stored by a run
    // before, or written before its last slice was cut): the writer takes
    // the file's last steps, as after its last slice.
    void PushFinishFoundFile(const std::string& uniqueId);
    // The row of a file the schedule just opened: where the owner stores
    // batches of file rows, it goes with the writer's next rows (before any
    // of the file's slices), so the schedule goes on; else it is stored now.
    void StoreOpenedFileRow(const std::shared_ptr<CDownloadFileInfo>& file);
    void PushDecryptFileInfo(const std::shared_ptr<CDecryptFileInfo>& file);
    void PushDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file, SliceOffsets offsets);
    // Has the schedule workers cut the file's slices again.
    void PushRecreateFileSlice(const std::string& uniqueId);
    void InsertRetryFileId(const std::string& uniqueId);
    std::wstring GetDownloadPath() const;

    // ---- write-buffer back-pressure ----
    void IncWriteBufferSize(std::uint64_t n);
    void DecWriteBufferSize(std::uint64_t n);
    std::uint64_t GetWriteBufferSize() const;
    // Blocks the caller while the buffered bytes exceed the limit, until the
    // job stops or fails; the caller checks the stop flags after it returns.
    void WaitFullWriteBuffer();
    bool IsWaitWriteBuffer() const;
    void IsWaitWriteBuffer(bool value);
    void AllNotifyWriteBuffer();

    // ---- open temporary files ----
    // The schedule opens the next file only while no more than this many
    // are open, unless the file it cuts is open already.
    static constexpr std::int32_t kOpenFilesToSchedule = 50;
    void IncOpenFileCount();
    // Every close that leaves the count at or below the limit wakes one
    // schedule worker pausing at it: a writer that catches up closes many
    // files in a row, and each may be replaced at once.
    void DecOpenFileCount();
    std::int32_t GetOpenFileCount() const;

    void SetFileWriteThread(std::shared_ptr<CFileWriteThread> writer);

    // The blocks the sessions gather received bytes in.
    // The relay announces the files' slices as its sender delivers them.
    bool IsSliceInfoMode() const;
    // The retry rule of the job's files, whatever the number of sessions.
    CFileRetryGates& RetryGates() { return m_retryGates; }
    // The validators the job's files were first served under.
    CFileValidators& Validators() { return m_validators; }
    // Ranges the gates set aside, queued again in front of the others.
    void QueueAgain(const CFileRetryGates::Items& items);
    // A reply of the file brought bytes: the ranges waiting for that go.
    void FileBroughtBytes(const std::string& uniqueId) { QueueAgain(m_retryGates.Opened(uniqueId)); }

    const std::shared_ptr<CChunkPool>& GetChunkPool() const { return m_chunkPool; }
    static constexpr std::size_t kChunkBytes = 256 * 1024;

    // How long a session waits before it asks again for a slice the server
    // says is missing (5 seconds unless set before the run).
    void SetMissingSliceRetryWait(std::chrono::milliseconds wait) { m_missingSliceRetryWait = wait; }
    std::chrono::milliseconds GetMissingSliceRetryWait() const { return m_missingSliceRetryWait; }

protected:
    void Entry(bool repeatRun, bool waitMonitoring) override;

    bool CreateFileWriteThread();
    bool RunDecryptThread(int count);
    bool RunDownloadActionThread(int count);
    // The base's joins, then the decrypt threads, the writer and the
    // reporters, then CloseFileHandle.
    void WaitDownloadThreads();
    // Drops queued buffers, closes every temporary file, stores unfinished
    // files for resume and reports them as cancelled or failed.
    void CloseFileHandle();

private:
    bool IsNasMode() const { return !m_nasUserId.empty() && !m_nasAddress.empty(); }
    std::shared_ptr<CFileWriteThread> Writer() const;

    mutable std::mutex m_childThreadMutex;
    std::shared_ptr<CFileWriteThread> m_fileWriteThread;
    std::shared_ptr<CDecryptThread> m_decryptThread;
    std::shared_ptr<CDownloadActionThread> m_downloadActionThread;
    std::mutex m_writeBufferWaitMutex;
    std::condition_variable_any m_writeBufferCondition;
    mutable std::shared_mutex m_waitFlagMutex;
    bool m_waitWriteBuffer = false;
    mutable std::shared_mutex m_bufferSizeMutex;
    std::uint64_t m_writeBufferSize = 0;
    mutable std::shared_mutex m_openFileMutex;
    std::int32_t m_openFileCount = 0;
    std::atomic<std::chrono::milliseconds> m_missingSliceRetryWait{std::chrono::seconds(5)};
    CFileRetryGates m_retryGates;
    CFileValidators m_validators;
    std::wstring m_nasAddress;
    std::wstring m_nasUserId;
    std::wstring m_nasPassword;
    // Idle blocks stay while the job runs, as many as it ever had in use
    // (the write buffer's limit bounds them): a steady download maps and
    // unmaps nothing. They are freed when the job's threads have ended.
    const std::shared_ptr<CChunkPool> m_chunkPool = CChunkPool::Create(kChunkBytes, SIZE_MAX);
};
