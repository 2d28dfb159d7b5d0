#pragma once

// The schedule object of an upload job: one worker thread per session, all
// in Entry on this object. A worker registers a file with the transfer server
// (getFileInfo) before its first byte, restores what an earlier run sent,
// cuts the file's slices (encrypting each first for an encrypted file) into
// the job's transfer queue, asks the server to assemble a finished file
// (attachFileCompleted) and reports skipped files, keeping the job's byte
// and file counters in step.
//
// The slice budget: every create-slice item becomes one slice item or goes
// back to the queue, and a sender pushes a new one after each slice, so that
// about twice the session count of slices are prepared or in flight, four
// times for a job of small files (SlicesAheadPerSession).
//
// Lock order: the slice-creation lock, then the work-list lock; the file
// list's and the file records' own locks and the job's counters inside.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/constants/ErrorCodes.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/WorkerThreadBases.h"

class CFileRetryGates;
class CFileSlice;
class CScheduleItem;
class CTransferError;
class CTransferItem;
class CUploadEncryptAhead;
class CUploadFileInfo;

class CUploadScheduleThread : public CScheduleBaseThread {
public:
    CUploadScheduleThread(CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings,
                          std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CUploadScheduleThread() override;

    // Four for a job whose files to send are a megabyte or less on average
    // (and no larger than a slice), else two: such a file's registration
    // and completion take the schedule workers as long as its one slice
    // takes a session, and with two slices ahead the sessions waited for
    // them. The slices ahead of such a job stay small.
    int SlicesAheadPerSession(std::int64_t sliceSize) const override;
    std::shared_ptr<CFileInfo> GetNextFileInfo() override;
    bool InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file) override;
    void RemoveTransferCompletedFileInfo() override;
    // Rebuilds the file's slices from the server's resume description
    // (a record or a list of parts); true when the caller is to store them.
    bool LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                        const std::wstring& resumeInfo) override;

    // ---- slice items ----
    // The file's next slice as a work item for the senders; empty when none
    // is left (last set) or its bytes cannot be opened (openFailed set).
    virtual std::shared_ptr<CTransferItem> MakeTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                                                            std::shared_ptr<CFileSlice>& slice, bool& last,
                                                            bool& openFailed);
    virtual bool MakeFileSlice(const std::shared_ptr<CUploadFileInfo>& file,
                               std::shared_ptr<CFileSlice>& slice, bool& last);
    virtual std::shared_ptr<CTransferItem>
    MakeUploadTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                           const std::shared_ptr<CFileSlice>& slice, bool& openFailed);
    virtual std::shared_ptr<CTransferItem>
    MakeEncryptTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                            const std::shared_ptr<CFileSlice>& slice, bool& openFailed);
    virtual std::shared_ptr<CTransferItem>
    MakeCompressTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                             const std::shared_ptr<CFileSlice>& slice, bool& openFailed);

    // One create-slice item on the worker's client.
    virtual void CreateFileSlice(const std::shared_ptr<CTolvCURL>& curl,
                                 const std::shared_ptr<CScheduleItem>& item);
    // getFileInfo: registers the file (and sends a small file whole with
    // it); resumeInfo receives the server's resume description. viaWait is
    // set when the server asks to wait for a relayed download (code 7).
    virtual bool SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl,
                                 const std::shared_ptr<CUploadFileInfo>& file, std::wstring& resumeInfo,
                                 CTransferError& error, bool& viaWait);
    // Passes over a file whose source is gone or is not the version its
    // first slice was cut from (PassFailedFile, with the code of a file that
    // is gone or cannot be read as announced); the job goes on with the
    // others. False when the file was passed before.
    bool PassChangedSource(const std::shared_ptr<CUploadFileInfo>& file);
    // attachFileCompleted: the server assembles the file; on success the
    // file counts as transferred.
    virtual bool SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                         const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                                         bool& viaWait);

protected:
    void Entry() override;

    // Debits (or credits) the file's transferred bytes from (to) the job's
    // transferred and excluded bytes.
    void DebitJob(std::uint64_t bytes);
    void CreditJob(std::uint64_t bytes);
    // The encrypted size of an encrypted file, else its size.
    static std::uint64_t CountedSize(const CUploadFileInfo& file);

    CTransferManagerBaseThread* m_manager;
    // Makes encrypted files' next slices ahead of the workers; its threads
    // start with the first such file and end with the workers' stop.
    const std::unique_ptr<CUploadEncryptAhead> m_encryptAhead;

    // ---- for a variant's schedule object ----
    enum class FailedRequest { Completion, SkipCompletion, Registration };
    // Asks the owner about a failed request and carries out the answer:
    // cancel stops the job, "no" makes the error the job's, skip passes the
    // file, retry runs retry.
    void ResolveFailure(const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                        FailedRequest request, const std::function<void()>& retry);
    // The job's retry rule of its files (FileRetryGates.h); null for a job
    // of another kind.
    CFileRetryGates* Gates() const;
    // The server told the file's registration or completion (step) to wait:
    // true once its next ask has waited out the file's pace of waits
    // (FileRetryGates.h); false, error filled as the step's failure that
    // asks for no retry, once the file's waits in a row have lasted longer
    // than the low-speed time-out.
    bool PaceWait(const CUploadFileInfo& file, CTransferError& error, ErrorType step);
    void HandleAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl, const std::string& uniqueId);
    virtual void HandleRecreate(const std::string& uniqueId);
    void HandleSkip(const std::shared_ptr<CTolvCURL>& curl, const std::string& uniqueId);
    // The file a completion or skip item completes: the item's own.
    virtual std::shared_ptr<CUploadFileInfo> CompletionFile(const std::string& uniqueId) const;
    // A confirmed retry of a failed completion; wholeFileReset: the server
    // could not verify the assembled file and the file was cleared.
    virtual void RetryCompletion(const std::shared_ptr<CUploadFileInfo>& file, const CTransferError& error,
                                 const std::string& uniqueId, bool wholeFileReset);
    // Pushes empty create-slice items up to sessions x factor waiting or in flight.
    void TopUpBudget(int factor);
    // Passes the file over: the log line, the passed flag, and the job's
    // bytes credited up to the file's counted size (what its slices sent is
    // in them already). False when the file was passed before (nothing is
    // credited, and its completion notice was posted already).
    bool PassFile(const std::shared_ptr<CUploadFileInfo>& file, const std::wstring& line);
    // Passes over a file whose source can no longer be read as announced: a
    // failed file, whose state is a file-access error (status), and the job
    // goes on with the others but cannot end complete. As PassFile; the
    // log line carries the system's text of systemError (0: none).
    bool PassFailedFile(const std::shared_ptr<CUploadFileInfo>& file, const std::wstring& line,
                        std::int32_t status, int systemError = 0);
    // The same for a file the listing refused, with the status and texts
    // the listing gave it; no request is made of it.
    bool PassRefusedFile(const std::shared_ptr<CUploadFileInfo>& file);
    static bool IsSettled(const CTransferFileInfo& file);
    std::shared_ptr<CUploadFileInfo> LookUp(const std::string& uniqueId) const;
    // Files may still be announced.
    bool MoreFilesMayCome() const;
    // Drops the fully sliced files that are done (sent, skipped or passed)
    // from the job; under the slice-creation lock. Files settle mostly in
    // the order they were cut: the done ones at the front leave at once, and
    // the whole list is looked through only when it has doubled since, so a
    // create item costs O(1) however many files are in flight.
    void ForgetFinishedSlicedFiles();

private:
    // The failed state, PassFile, the log line of the error and the row.
    bool PassAsFailed(const std::shared_ptr<CUploadFileInfo>& file, const std::wstring& line,
                      const CTransferError& error);
    // Length of the sliced-files list after the last whole look (under the
    // slice-creation lock).
    std::int32_t m_slicedFilesKept = 0;
    // The mean size of the files the job had to send when it was made.
    std::uint64_t m_meanFileBytes = 0;
    void ResetSliceProgress(const std::shared_ptr<CUploadFileInfo>& file,
                            const std::shared_ptr<CFileSlice>& slice);
    // Adds the file's sizes to the job's totals and counters; under the work-list lock.
    void CountFileLocked(const CUploadFileInfo& file);
    // What the file adds to the job's total bytes.
    std::uint64_t CountedTotal(const CUploadFileInfo& file) const;
    static std::uint64_t CountedTotal(const CFileInfoList& list, const CUploadFileInfo& file);
    // What the job counts for a completed file it finds in the list.
    static ReleasedFiles CountedCompletedFile(const CFileInfoList& list, const CTransferFileInfo& file);
};
