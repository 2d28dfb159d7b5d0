#pragma once

// What a transfer job tells its owner and asks of it: the owner is given to
// the job when the job is made and outlives it. Every method has a default
// that does nothing (or gives the answer of an owner that keeps nothing), so
// an owner overrides only what it takes. The job calls these on its own
// threads, never on the owner's.
//
// Where the job acts differently for an owner that takes a call than for one
// that does not (it asks, holds, merges or stores in another form), it asks
// Takes first; an owner that overrides such a method says so there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/TransferState.h"

class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CMFTTransferInfo;
class CTransferError;
class CTransferStatus;

// The calls whose absence the job acts on.
enum class JobOwnerSlot {
    // Else each file is told through FileTransferCompleted, and a file
    // passed over is told without its row stored first.
    FilesTransferCompleted,
    // Else a failed request is given up at once, without pacing or waiting.
    TransferErrorConfirm,
    // Else the job neither orders nor merges around these writes.
    InsertFileSlicesDB,
    InsertFileSliceDB,
    DeleteFileSliceDB,
    // Else a batch of slice rows is stored row by row.
    InsertSliceRowBatchDB,
    // Else the rows of a batch of files are stored one by one.
    InsertFileRowBatchDB,
    // Else the new file's row and its slice's row are stored as a batch.
    StoreNewFileSliceDB,
    // Else monitoring records are dropped unrendered.
    PushMftInfo,
    // Else the job's requests are given no proxy list at all.
    ProxyUrlList,
};

class ITransferJobOwner {
public:
    // Written slices and their files, stored together: one row per file
    // (its state now) and one per slice, each kind in one transaction.
    using SliceRowBatch = std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>;
    // A store write whose caller goes on at once: the step runs with the
    // write's result once the row is stored (maybe on another session's
    // thread), and whatever depends on the row waits in it.
    using StoredStep = std::function<void(bool stored)>;

    virtual ~ITransferJobOwner() = default;

    // Asked as the job runs, never while it is made; the answers of one
    // owner never change.
    virtual bool Takes(JobOwnerSlot) const { return false; }

    // ---- the job's course ----
    // Whether the job may start.
    virtual bool TransferStart() { return true; }
    virtual void TransferCompleted() {}
    virtual void FileTransferCompleted(const std::shared_ptr<CFileInfo>&) {}
    // The batch form: finished files whose rows are stored, so the owner
    // can store what it keeps about them (each in one transaction) before it
    // tells of each.
    virtual void FilesTransferCompleted(const std::vector<std::shared_ptr<CFileInfo>>& files)
    {
        for (const auto& file : files)
            FileTransferCompleted(file);
    }
    virtual void FileSliceCompleted(const std::shared_ptr<CFileInfo>&, const std::shared_ptr<CFileSlice>&) {}
    virtual void TransferStatus(CTransferStatus*) {}
    virtual void TransferCancel() {}
    virtual void TransferError() {}
    virtual void TransferPause() {}
    // A failed request: true when the answer is given (SetRetryTransfer of
    // the job) before this returns, false when it follows later.
    virtual bool TransferErrorConfirm(CTransferError&) { return false; }
    virtual bool TransferSkip(const std::shared_ptr<CFileInfo>&) { return false; }
    virtual void TransferStatusId(eTRANSFER_STATUS_ID) {}
    // A file whose name is taken: false passes it over; resume or cancel
    // say what else to do.
    virtual bool DuplicateFile(const std::shared_ptr<CFileInfoList>&, const std::shared_ptr<CFileInfo>&,
                               bool& /*resume*/, bool& /*cancel*/)
    {
        return true;
    }
    // A download took its file's final name before its partial file: made
    // says whether it made the empty file there (device and inode are that
    // file's), else a file held the name already.
    virtual void FinalNameHeld(const std::shared_ptr<CFileInfo>&, bool /*made*/, std::uint64_t /*device*/,
                               std::uint64_t /*inode*/)
    {
    }
    virtual void WaitMftCompleted() {}
    virtual void StartRelayDownload() {}
    // The completed files as the end report lists them.
    virtual std::wstring TransferCompletedFileInfo() { return L"[]"; }
    // A rendered monitoring record; true when it was taken.
    virtual bool PushMftInfo(const std::shared_ptr<CMFTTransferInfo>&) { return true; }
    virtual std::vector<std::wstring> ProxyUrlList(const std::wstring& /*url*/) { return {}; }

    // ---- the owner's rows; each true when stored ----
    virtual bool InsertFileInfoDB(const std::shared_ptr<CFileInfo>&) { return false; }
    // The row of a file the server has completed, stored with the removal of
    // the file's slice rows (which FileTransferCompleted then leaves out);
    // the step may run later. By default the file's row alone, at once.
    virtual void StoreCompletedFileDB(const std::shared_ptr<CFileInfo>& file, StoredStep then)
    {
        then(InsertFileInfoDB(file));
    }
    virtual bool InsertFileSlicesDB(const std::shared_ptr<CFileInfo>&) { return false; }
    virtual std::shared_ptr<CFileSlice> LoadFileSliceDB(const std::shared_ptr<CFileInfo>&,
                                                        std::uint64_t /*offset*/)
    {
        return nullptr;
    }
    virtual bool InsertFileSliceDB(const std::shared_ptr<CFileInfo>&, const std::shared_ptr<CFileSlice>&)
    {
        return false;
    }
    virtual bool InsertSliceRowBatchDB(const SliceRowBatch&) { return false; }
    // The files' rows, in one transaction.
    virtual bool InsertFileRowBatchDB(const std::vector<std::shared_ptr<CFileInfo>>&) { return false; }
    // The row of a file registered anew with its first slice's row; the
    // step may run later.
    virtual void StoreNewFileSliceDB(const std::shared_ptr<CFileInfo>&, const std::shared_ptr<CFileSlice>&,
                                     StoredStep then)
    {
        then(false);
    }
    virtual bool InsertCompletedFileSliceDB(const std::shared_ptr<CFileInfo>&,
                                            const std::shared_ptr<CFileSlice>&)
    {
        return false;
    }
    virtual bool DeleteFileSliceDB(const std::string& /*uniqueId*/) { return false; }
};

// The owner of a job nobody watches (a test's, a one-off job's).
ITransferJobOwner& NoJobOwner();
