#pragma once

// The schedule object of a download job: one worker per session, all in
// Entry on this object. A worker takes the next file, tells the server that
// its download starts, settles a clash with an existing file through the
// owner's duplicate question (under a lock per final path shared by every
// download job of the process), reserves the final and the temporary
// (".tlv0") file, opens the temporary file and turns one byte range of the
// file into one transfer item, resuming from slices stored earlier. Relayed
// files also get their "downloadFileInfo" notice once.
//
// Lock order: the slice-creation lock, then the work-list lock; the duplicate
// lock of a path is taken with neither held.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/constants/ErrorCodes.h"
#include "engine/download/NamedMutexRegistry.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/PlaceholderFile.h"
#include "engine/job/WorkerThreadBases.h"

class CDownloadFileInfo;
class CDownloadManagerThread;
class CFileSlice;
class CScheduleItem;
class CTransferError;

class CDownloadScheduleThread : public CScheduleBaseThread {
public:
    CDownloadScheduleThread(CDownloadManagerThread* manager, std::shared_ptr<CPropertyDataBase> settings,
                            std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CDownloadScheduleThread() override;

    std::shared_ptr<CFileInfo> GetNextFileInfo() override;
    bool InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file) override;
    void RemoveTransferCompletedFileInfo() override;
    void SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file) override;
    // Downloads resume from stored slices: nothing to do.
    bool LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                        const std::wstring& resumeInfo) override;

    virtual void CreateFileSlice(const std::shared_ptr<CScheduleItem>& item);
    virtual void RecreateFileSlice(const std::shared_ptr<CScheduleItem>& item);

    void SetTransferCancel(bool cancel);
    bool GetTransferCancel() const;

    // Lets go of the file that held the job's final names, once its
    // downloads have ended.
    void ReleaseHeldNames() { m_placeholder.Release(); }

    // The per-path duplicate locks of the process.
    static std::shared_ptr<CNamedMutexManager> GetDuplicateFileMutex(const std::wstring& path);
    static void RemoveDuplicateFileMutex(const std::wstring& path);

    // "downloadFileInfo": the relay notice of one file.
    bool SendDownloadFileInfo(const std::shared_ptr<CDownloadFileInfo>& file, CTransferError& error);

protected:
    void Entry() override;

    // The preparation of a file before its first transfer item: the start
    // notice, the first schedule, the relay notice and the opened temporary
    // file; false when the call ends there. `item` is the create item being
    // handled: an answer of retry puts it back.
    bool PrepareFile(const std::shared_ptr<CDownloadFileInfo>& file,
                     const std::shared_ptr<CScheduleItem>& item);
    bool PrepareFirstSchedule(const std::shared_ptr<CDownloadFileInfo>& file,
                              const std::shared_ptr<CScheduleItem>& item);
    bool OpenTemporaryFile(const std::shared_ptr<CDownloadFileInfo>& file,
                           const std::shared_ptr<CScheduleItem>& item);
    // Asks the owner about a failed step and carries out the answer.
    void FileErrorOutcome(const std::shared_ptr<CDownloadFileInfo>& file, CTransferError& error,
                          const std::shared_ptr<CScheduleItem>& item);
    void FileAccessFailure(const std::shared_ptr<CDownloadFileInfo>& file, const std::wstring& line,
                           FileAccessCode code, const std::wstring& path, const std::wstring& function,
                           const std::shared_ptr<CScheduleItem>& item, int systemError = 0);
    // A slice whose recorded progress runs past its end starts again.
    void ForgetOverlongProgress(CFileSlice& slice, std::uint64_t start);
    // An encrypted slice whose bytes are all here goes to the decrypt
    // threads; true when it did.
    bool HandToDecrypt(const std::shared_ptr<CDownloadFileInfo>& file,
                       const std::shared_ptr<CFileSlice>& slice);
    // After a failed step the owner chose to retry: the next create item.
    virtual void PushRetryItem(const std::shared_ptr<CScheduleItem>& item);

    CDownloadManagerThread* m_manager;
    // Every create item names one slice of one file (the server-sliced
    // variant): items that end a file name that file.
    bool m_itemsNameSlices = false;

private:
    // Passes over a file the listing refused, as failed with the status and
    // texts it was given; no request is made of it and nothing is written.
    void PassRefusedFile(const std::shared_ptr<CDownloadFileInfo>& file);
    // Pushes empty create items up to twice the session count waiting or in flight.
    void TopUp();
    void MakeTransferItem(const std::shared_ptr<CDownloadFileInfo>& file);
    // What the job counts for a file it finds in the list: its size (unless
    // the list has a total) and the bytes it has.
    static ReleasedFiles CountedFile(const CFileInfoList& list, const CTransferFileInfo& file);
    void CountFileLocked(const CDownloadFileInfo& file);
    void CountLocked(const ReleasedFiles& counted);
    // fresh: the slice was cut here, not taken from a stored row or the
    // file's own slices.
    void QueueItem(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start, std::uint64_t end,
                   const std::shared_ptr<CFileSlice>& slice, bool fresh);
    bool MoreFilesMayCome() const;

    mutable std::mutex m_cancelMutex;
    bool m_cancel = false;

    // The last walk at the open-file limit that found no file to cut, under
    // the work-list lock: the file ticket it saw and until when it stands.
    struct FruitlessWalk {
        std::uint64_t ticket;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<FruitlessWalk> m_fruitlessWalk;

    // Holds the job's final names while their files download.
    CPlaceholderFile m_placeholder;

    static CNamedMutexRegistry m_checkDuplicateFileMutexList;
    static std::mutex m_oneDuplicationFileMutex;
};
