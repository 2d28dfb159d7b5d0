#pragma once

// The single writer of a download job. Sessions and decrypt threads append
// chunks to their slice and queue a command naming the file; the writer
// takes one command at a time and writes one chunk into the file's temporary
// file at its place, only ever through CDownloadFileInfo::WriteFile. Around
// that it does what must happen in file order on one thread: it grows the
// temporary file in slice steps, releases the job's write-buffer
// back-pressure, completes and checks slices, hands encrypted slices to the
// decrypt threads, gives a finished file its final name, has the job send
// its completion request, stores progress through the job's callbacks and
// hands finished slices to the reporters.
//
// The registry of file mutexes is shared by every writer of the process: it
// serialises the growth of a temporary file and renames onto one path.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "engine/download/DownloadQueues.h"
#include "engine/download/NamedMutexRegistry.h"
#include "engine/download/WrittenRowsLane.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace boost {
class thread;
}

class CDecryptFileInfo;
class CDownloadBuffer;
class CDecryptFileSlice;
class CDownloadFileInfo;
class CDownloadFileSlice;
class CDownloadManagerThread;
class CFileInfoList;
class CPropertyDataBase;
class CTransferError;
class CTransferManagerBaseThread;

class CFileWriteThread {
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    CFileWriteThread(CTransferManagerBaseThread* manager, std::shared_ptr<CPropertyDataBase> settings,
                     std::shared_ptr<CFileInfoList> fileInfoList);
    virtual ~CFileWriteThread();
    CFileWriteThread(const CFileWriteThread&) = delete;
    CFileWriteThread& operator=(const CFileWriteThread&) = delete;

    void PushFileCommand(CFileCommandItem item) { m_queue.Push(item); }
    void PushTerminate() { m_queue.PushTerminate(); }
    bool join();
    // The row of a file just opened goes with the next rows the writer
    // hands over, ahead of any slice of it; false once the writer ends.
    bool StoreOpenedFileRow(const std::shared_ptr<CDownloadFileInfo>& file);

    static std::shared_ptr<CNamedMutexManager> GetFileMutex(const std::wstring& path);
    static void RemoveFileMutex(const std::wstring& path);

    // The server's MD5 of the slice (or of the whole file) against the
    // temporary file's; true when equal or not due.
    bool SendIntegrity(const std::shared_ptr<CDownloadFileInfo>& file,
                       const std::shared_ptr<CDownloadFileSlice>& slice);
    bool SendIntegrity(const std::shared_ptr<CDownloadFileInfo>& file);
    // "downloadFileCompleted" (relayed files); true on a 2xx reply.
    bool SendDownloadFileCompleted(const std::shared_ptr<CDownloadFileInfo>& file);
    // The path of files of provisional size; true when the command completed
    // its slice.
    bool WriteNotUseFileSize(const std::shared_ptr<CDownloadFileInfo>& file, const CFileCommandItem& command);

protected:
    virtual void Entry();

private:
    enum class Outcome { Stop, Skip, Retry };
    enum class Site { Seek, Write, DecryptSeek, DecryptWrite, CreateDirectories, Rename, DecryptRename };

    CDownloadManagerThread& Manager() const;
    void WriteDownloaded(const CFileCommandItem& command);
    void WriteDecrypted(const CFileCommandItem& command);
    // Grows the temporary file so that it covers start; false when the
    // command went back to the queue.
    bool PreSize(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                 const CFileCommandItem& command);
    // Writes one chunk (or counts it when client IO is off); false on a
    // failure, which is handled.
    bool WriteChunk(const std::shared_ptr<CDownloadFileInfo>& file,
                    const std::shared_ptr<CDownloadFileSlice>& slice,
                    const std::shared_ptr<CDownloadBuffer>& chunk, const CFileCommandItem& command);
    // After the slice's bytes are all written: checks, hand-over to the
    // decrypt threads, completion of the slice and the file.
    void SliceWritten(const std::shared_ptr<CDownloadFileInfo>& file,
                      const std::shared_ptr<CDownloadFileSlice>& slice, bool checkDigest, bool logProgress);
    bool CheckSlice(const std::shared_ptr<CDownloadFileInfo>& file,
                    const std::shared_ptr<CDownloadFileSlice>& slice);
    void CompletePlainFile(const std::shared_ptr<CDownloadFileInfo>& file,
                           const std::shared_ptr<CDownloadFileSlice>& slice, bool logProgress);
    void CompleteDecryptedFile(const std::shared_ptr<CDecryptFileInfo>& file,
                               const std::shared_ptr<CDownloadFileSlice>& slice);
    // A file the schedule found with every slice written: its last steps,
    // unless a write took them already. A partial file of another size than
    // the file's holds not what its rows say: it is fetched again from its
    // start.
    void FinishFoundFile(const CFileCommandItem& command);
    // The version a file starts over under, as its row keeps it.
    struct StartedUnder {
        std::wstring validator;
        std::int64_t restarts;
    };
    // Fetches the file again from byte 0 (under the version given, if any),
    // keeping its names: none of its stored slices is taken again, in this
    // run or a later one.
    void StartOver(const std::shared_ptr<CDownloadFileInfo>& file,
                   const std::optional<StartedUnder>& version);
    // The last steps of a completed file, both paths: queued for the next
    // batch, which stores it before any report of it.
    void FinishFile(const std::shared_ptr<CDownloadFileInfo>& file,
                    const std::shared_ptr<CDownloadFileSlice>& slice, bool logCompleted);
    // Every slice of the file into the batch; false when it has none.
    static bool AppendEverySlice(const std::shared_ptr<CDownloadFileInfo>& file,
                                 CTransferManagerBaseThread::SliceRowBatch& batch);
    // After its rows are stored: the file counts as done, and the owner and
    // the server hear of it; the caller wakes the job thread, once for all
    // the files it stored.
    void ReportFinishedFile(const FinishedFile& entry);
    // The integrity query of bytes start to last against the local file.
    bool IntegrityQuery(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                        std::uint64_t last, const std::wstring& localPath);
    enum class Placed { Renamed, Refused, Missing };
    // One try (of a few quick attempts) at the final name; Missing: the
    // partial file is not there. A refused rename keeps the partial file.
    Placed RenameIntoPlace(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& target);
    // The file's bytes are all written: gives the file its final name,
    // retrying only the rename as the job retries a failed file; false when
    // the file failed or was skipped instead (handled).
    bool PutInPlace(const std::shared_ptr<CDownloadFileInfo>& file, Site site,
                    const std::shared_ptr<CDownloadFileSlice>& slice, const std::wstring& target);
    // The rename's retries are spent: the file fails the job.
    void RenameGivenUp(const std::shared_ptr<CDownloadFileInfo>& file, const CTransferError& error);
    // Whether the job reports finished slices at all; a slice's offsets are
    // then taken before its row is stored, as storing merges slices.
    bool ReportsSlices() const;
    static SliceOffsets OffsetsOf(const std::shared_ptr<CFileSlice>& slice);
    void SliceReportRule(const std::shared_ptr<CDownloadFileInfo>& file,
                         const std::shared_ptr<CFileSlice>& slice, SliceOffsets offsets);

    Outcome Confirm(const std::shared_ptr<CDownloadFileInfo>& file, CTransferError& error);
    CTransferError RetryOnlyError() const;
    // Logs the failure at the site; the error the job is asked about.
    CTransferError FileAccessReport(const CDownloadFileInfo& file, Site site, int systemError = 0);
    void FileAccessFailure(const std::shared_ptr<CDownloadFileInfo>& file, Site site,
                           const std::shared_ptr<CDownloadFileSlice>& slice,
                           const std::shared_ptr<CDownloadBuffer>& chunk, const CFileCommandItem& command,
                           int systemError = 0);
    // A failed file-level step (file check, completion request): retry
    // fetches the file again, skip passes it, stop fails the job.
    void FileStepFailure(const std::shared_ptr<CDownloadFileInfo>& file, CTransferError& error);
    void SkipNotice();
    void SubtractFileBytes(const CDownloadFileInfo& file);
    void ReDownload(const std::shared_ptr<CDownloadFileInfo>& file);
    void SliceReset(const std::shared_ptr<CDownloadFileInfo>& file,
                    const std::shared_ptr<CDownloadFileSlice>& slice);

    // Hands the slices written and the files finished since the last hand-over
    // to the rows lane, which stores them in one batch (one transaction per
    // store), then tells the owner and the server of them: a slice or file
    // reported done is stored first, so a crash never loses one the owner
    // heard of.
    void PassWrittenSlices();
    // The same, and returns once they are stored and reported: for a step
    // that stores or reports a file itself.
    void StoreWrittenSlices();
    // The rows lane's store (on its thread).
    void StoreRows(const WrittenRows& rows);
    // The rows of the opened files that no other row of the store brings.
    void StoreOpenedFileRows(const WrittenRows& rows);

    std::shared_ptr<boost::thread> m_thread;
    CFileCommandQueue m_queue;
    // Written slices and finished files not handed over yet (writer thread
    // only): handed to the lane when the queue runs dry and at
    // kSliceRowBatch entries, and stored before any other step that stores
    // or reports a file.
    WrittenRows m_unstored;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    CTransferManagerBaseThread* m_manager;
    // Stores on its own thread what the writer finished; made before the
    // writer's thread, ended by its terminate command.
    std::unique_ptr<CWrittenRowsLane> m_rows;

    static CNamedMutexRegistry m_fileMutexList;
};
