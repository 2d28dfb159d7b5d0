#pragma once

// One session of an upload job: pops the job's slice items and sends each
// slice, as an "attachFile" form post with the bytes or, with pre-signed
// URLs, as "attachFile" for the URL, a PUT there and, for files sent in
// slices, "attachFileSliceCompleted"; then keeps the counters, asks for the
// next slice, hands a finished file to its completion request, and on a
// failure asks the job's owner whether to retry, skip or cancel, under the
// file's retry rule (FileRetryGates.h).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/job/FileRetryGates.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/job/WorkerThreadBases.h"

class CFileSlice;
class CTransferError;
class CUploadFileInfo;
class CUploadTransferItem;
class CUploadManagerThread;

class CUploadTransferThread : public CTransferBaseThread {
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    CUploadTransferThread(int index, CTransferManagerBaseThread* job,
                          std::shared_ptr<CPropertyDataBase> settings,
                          std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CUploadTransferThread() override;

    // One slice item and everything that follows it.
    void ExecuteSendAttachFile(const std::shared_ptr<CUploadTransferItem>& item);
    // True when the slice went through (or, with pre-signed URLs, its URL
    // came back), and when the exchange ended only because the job stops or
    // failed already; false with the error filled, or untouched when the
    // item's file is no longer in the job.
    virtual bool SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item, CTransferError& error);
    bool SendAttachFileByPut(const std::shared_ptr<CUploadTransferItem>& item, CTransferError& error);
    bool SendAttachFileSliceCompleted(const std::shared_ptr<CUploadTransferItem>& item,
                                      CTransferError& error);

protected:
    // For a derived sender, whose own constructor starts the thread once the
    // whole object exists.
    struct DeferredStart {};
    CUploadTransferThread(int index, CTransferManagerBaseThread* job,
                          std::shared_ptr<CPropertyDataBase> settings,
                          std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue,
                          DeferredStart);
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    void StartOrThrow();
    void Entry() override;

    // What the slice verbs of a session share: the envelope and the file's
    // post data and custom values, metadata protection, the session's
    // standard headers, redirects also after a failed exchange, the quiet
    // end of a stopping job, the slice upload's server base and only transport failures logged.
    TransferServerVerb SliceVerb(const CUploadFileInfo& file, const std::wstring& action,
                                 const std::wstring& url);

    // ---- what a variant's sender changes ----
    // The name of the start and end lines in the log.
    virtual const wchar_t* ThreadLogName() const { return L"CUploadTransferThread"; }
    // The file a slice item belongs to; empty (and a debug line) when the
    // job no longer lists it.
    virtual std::shared_ptr<CUploadFileInfo> ItemFile(const std::shared_ptr<CUploadTransferItem>& item);
    // Whether an accepted attachFile is followed by the PUT to its
    // pre-signed URL.
    virtual bool SendsSliceByPut(const CUploadFileInfo& file) const;
    // Takes a failed attempt's bytes back before the item is queued again.
    virtual void TakeBackAttempt(const std::shared_ptr<CUploadTransferItem>& item,
                                 const std::shared_ptr<CUploadFileInfo>& file);
    // The file's URL for this session: its relay URL when it has one.
    std::wstring SessionUrl(const CUploadFileInfo& file) const;

private:
    // The job as an upload job, whose senders batch the rows of slices the
    // server has taken; null for a job of another kind.
    CUploadManagerThread* const m_uploadJob;
    // The answered slice that completed its file, whose rows SendAttachFile
    // left to the file's signal (ExecuteSendAttachFile takes it).
    std::shared_ptr<CFileSlice> m_signalSliceRow;

    // The file's retry rule, null for a job of another kind.
    CFileRetryGates* Gates() const;
    // A failed slice: counted once for its file and paced by the file's
    // rule, or set aside when another session's failure of the file was
    // counted already; then retried, passed over or the job's error as the
    // owner decides.
    void FailurePath(const std::shared_ptr<CUploadTransferItem>& item,
                     const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                     const CFileRetryGates::Turn& turn);
};
