/*
 * Routes each call a job makes on its owner to a replaceable std::function, so that a test can
 * watch or answer a single call without writing a class. A setter fills a field, the override of
 * the same name looks at that field when the job calls, and Takes reports for some of the calls
 * whether the field is filled. Set the functions before the job can call them from another thread,
 * since the fields have no lock. CSlottedJob joins such an owner and a job in one object and
 * relies on the owner being built first.
 */
#pragma once

// A job owner made of one function per call, each left empty or set by
// hand: an empty one is the interface's default, and Takes answers whether
// the call is set. For tests, benchmarks and the test owner program, which
// watch a job through a few closures; the job is given the owner when it is
// made, so the owner is made first (CSlottedJob makes the two one object).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/TransferJobOwner.h"

// A call that may be answered elsewhere goes to the interface's own version when its slot is
// empty; a plain notice with an empty slot does nothing here and does not reach the interface. A
// new call needs a field, a setter and an override, and a case in Takes if JobOwnerSlot has a
// value for it.
class CSlotJobOwner : public ITransferJobOwner {
public:
    using TransferStartCallback = std::function<bool()>;
    using NoticeCallback = std::function<void()>;
    using FileCallback = std::function<void(std::shared_ptr<CFileInfo>)>;
    using FilesCallback = std::function<void(const std::vector<std::shared_ptr<CFileInfo>>&)>;
    using FileSliceCallback = std::function<void(std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>)>;
    using TransferStatusCallback = std::function<void(CTransferStatus*)>;
    using ErrorConfirmCallback = std::function<bool(CTransferError&)>;
    using FileQuestionCallback = std::function<bool(std::shared_ptr<CFileInfo>)>;
    using LoadFileSliceCallback =
        std::function<std::shared_ptr<CFileSlice>(std::shared_ptr<CFileInfo>, std::uint64_t)>;
    using FileSliceQuestionCallback =
        std::function<bool(std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>)>;
    using FileIdQuestionCallback = std::function<bool(const std::string&)>;
    using SliceRowBatchCallback = std::function<bool(const SliceRowBatch&)>;
    using FileStoreThenCallback = std::function<void(std::shared_ptr<CFileInfo>, StoredStep)>;
    using FileSliceStoreThenCallback =
        std::function<void(std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>, StoredStep)>;
    using TransferStatusIdCallback = std::function<void(eTRANSFER_STATUS_ID)>;
    using DuplicateFileCallback =
        std::function<bool(std::shared_ptr<CFileInfoList>, std::shared_ptr<CFileInfo>, bool&, bool&)>;
    using FinalNameHeldCallback = std::function<void(const std::shared_ptr<CFileInfo>&, bool made,
                                                     std::uint64_t device, std::uint64_t inode)>;
    using PushMftInfoCallback = std::function<bool(std::shared_ptr<CMFTTransferInfo>)>;
    using CompletedFileInfoCallback = std::function<std::wstring()>;
    using ProxyUrlListCallback = std::function<std::vector<std::wstring>(const std::wstring&)>;

    // As with the other setters, the new function replaces the one before it, and an empty one
    // (nullptr) clears the slot, so the call behaves again as if it had never been set.
    void SetTransferStartCallback(TransferStartCallback callback) { m_transferStart = std::move(callback); }
    void SetTransferCompletedCallback(NoticeCallback callback) { m_transferCompleted = std::move(callback); }
    void SetFileTransferCompletedCallback(FileCallback callback)
    {
        m_fileTransferCompleted = std::move(callback);
    }
    // Filling this slot also changes what Takes answers for FilesTransferCompleted, so it is more
    // than a listener; the single-file setter above has no such effect.
    void SetFilesTransferCompletedCallback(FilesCallback callback)
    {
        m_filesTransferCompleted = std::move(callback);
    }
    void SetFileSliceCompletedCallback(FileSliceCallback callback)
    {
        m_fileSliceCompleted = std::move(callback);
    }
    void SetTransferStatusCallback(TransferStatusCallback callback)
    {
        m_transferStatus = std::move(callback);
    }
    void SetTransferCancelCallback(NoticeCallback callback) { m_transferCancel = std::move(callback); }
    void SetTransferErrorCallback(NoticeCallback callback) { m_transferError = std::move(callback); }
    void SetTransferPauseCallback(NoticeCallback callback) { m_transferPause = std::move(callback); }
    void SetTransferErrorConfirmCallback(ErrorConfirmCallback callback)
    {
        m_errorConfirm = std::move(callback);
    }
    void SetTransferSkipCallback(FileQuestionCallback callback) { m_transferSkip = std::move(callback); }
    void SetInsertFileInfoDBCallback(FileQuestionCallback callback)
    {
        m_insertFileInfoDB = std::move(callback);
    }
    // The function receives the follow-up step along with the file and takes over responsibility
    // for it, because the override does not run the step itself.
    void SetStoreCompletedFileDBCallback(FileStoreThenCallback callback)
    {
        m_storeCompletedFileDB = std::move(callback);
    }
    void SetInsertFileSlicesDBCallback(FileQuestionCallback callback)
    {
        m_insertFileSlicesDB = std::move(callback);
    }
    void SetLoadFileSliceDBCallback(LoadFileSliceCallback callback)
    {
        m_loadFileSliceDB = std::move(callback);
    }
    void SetInsertFileSliceDBCallback(FileSliceQuestionCallback callback)
    {
        m_insertFileSliceDB = std::move(callback);
    }
    // Takes reports this slot, and a function set here answers for the whole batch with one bool.
    void SetInsertSliceRowBatchDBCallback(SliceRowBatchCallback callback)
    {
        m_insertSliceRowBatchDB = std::move(callback);
    }
    void SetStoreNewFileSliceDBCallback(FileSliceStoreThenCallback callback)
    {
        m_storeNewFileSliceDB = std::move(callback);
    }
    void SetInsertCompletedFileSliceDBCallback(FileSliceQuestionCallback callback)
    {
        m_insertCompletedFileSliceDB = std::move(callback);
    }
    void SetDeleteFileSliceDBCallback(FileIdQuestionCallback callback)
    {
        m_deleteFileSliceDB = std::move(callback);
    }
    void SetTransferStatusIdCallback(TransferStatusIdCallback callback)
    {
        m_transferStatusId = std::move(callback);
    }
    // The function's two bool references are the caller's own variables, so what it writes there
    // reaches the job next to its return value.
    void SetDuplicateFileCallback(DuplicateFileCallback callback) { m_duplicateFile = std::move(callback); }
    void SetFinalNameHeldCallback(FinalNameHeldCallback callback) { m_finalNameHeld = std::move(callback); }
    void SetPushMftInfoCallback(PushMftInfoCallback callback) { m_pushMftInfo = std::move(callback); }
    void SetWaitMftCompletedCallback(NoticeCallback callback) { m_waitMftCompleted = std::move(callback); }
    void SetStartRelayDownloadCallback(NoticeCallback callback)
    {
        m_startRelayDownload = std::move(callback);
    }
    void SetTransferCompletedFileInfoCallback(CompletedFileInfoCallback callback)
    {
        m_transferCompletedFileInfo = std::move(callback);
    }
    void SetProxyUrlListCallback(ProxyUrlListCallback callback) { m_proxyUrlList = std::move(callback); }

    // Reads the fields at the moment of the call, so an answer holds until the matching setter is
    // used again. It covers the calls that have a JobOwnerSlot case here; others, such as
    // TransferSkip or LoadFileSliceDB, can be set without showing up in it.
    bool Takes(JobOwnerSlot slot) const override
    {
        // The switch has no default label, so a compiler that warns about unhandled enum values
        // can point out a JobOwnerSlot added later.
        switch (slot) {
        case JobOwnerSlot::FilesTransferCompleted:
            return static_cast<bool>(m_filesTransferCompleted);
        case JobOwnerSlot::TransferErrorConfirm:
            return static_cast<bool>(m_errorConfirm);
        case JobOwnerSlot::InsertFileSlicesDB:
            return static_cast<bool>(m_insertFileSlicesDB);
        case JobOwnerSlot::InsertFileSliceDB:
            return static_cast<bool>(m_insertFileSliceDB);
        case JobOwnerSlot::DeleteFileSliceDB:
            return static_cast<bool>(m_deleteFileSliceDB);
        case JobOwnerSlot::InsertSliceRowBatchDB:
            return static_cast<bool>(m_insertSliceRowBatchDB);
        case JobOwnerSlot::StoreNewFileSliceDB:
            return static_cast<bool>(m_storeNewFileSliceDB);
        case JobOwnerSlot::PushMftInfo:
            return static_cast<bool>(m_pushMftInfo);
        case JobOwnerSlot::ProxyUrlList:
            return static_cast<bool>(m_proxyUrlList);
        case JobOwnerSlot::InsertFileRowBatchDB:
            // Its file rows go one by one, through InsertFileInfoDB.
            return false;
        }
        // Reached for a value that matches no case; it counts as not taken.
        return false;
    }

    // With a function set, its answer is final: a false goes back to the job as it is, and the
    // interface's version is not asked as well. The other overrides that return a value work the
    // same way.
    bool TransferStart() override
    {
        return m_transferStart ? m_transferStart() : ITransferJobOwner::TransferStart();
    }
    void TransferCompleted() override { Notify(m_transferCompleted); }
    // The interface passes a reference, but FileCallback takes the shared pointer by value, so the
    // function holds its own share of the file and may keep it after the call.
    void FileTransferCompleted(const std::shared_ptr<CFileInfo>& file) override
    {
        if (m_fileTransferCompleted)
            m_fileTransferCompleted(file);
    }
    // Either the function or the interface's version gets the list, not both. A function set here
    // therefore has to deal with every file in the list itself, as nothing in this override passes
    // them on one by one.
    void FilesTransferCompleted(const std::vector<std::shared_ptr<CFileInfo>>& files) override
    {
        if (m_filesTransferCompleted)
            m_filesTransferCompleted(files);
        else
            ITransferJobOwner::FilesTransferCompleted(files);
    }
    void FileSliceCompleted(const std::shared_ptr<CFileInfo>& file,
                            const std::shared_ptr<CFileSlice>& slice) override
    {
        if (m_fileSliceCompleted)
            m_fileSliceCompleted(file, slice);
    }
    // The raw pointer is handed on as it comes, with no share in its lifetime, so a function that
    // needs the values later should copy them during the call.
    void TransferStatus(CTransferStatus* status) override
    {
        if (m_transferStatus)
            m_transferStatus(status);
    }
    void TransferCancel() override { Notify(m_transferCancel); }
    void TransferError() override { Notify(m_transferError); }
    void TransferPause() override { Notify(m_transferPause); }
    // The error is passed by a reference that can be changed, so the function may alter it as well
    // as answer, and the caller sees the change.
    bool TransferErrorConfirm(CTransferError& error) override
    {
        return m_errorConfirm ? m_errorConfirm(error) : ITransferJobOwner::TransferErrorConfirm(error);
    }
    bool TransferSkip(const std::shared_ptr<CFileInfo>& file) override
    {
        return m_transferSkip ? m_transferSkip(file) : ITransferJobOwner::TransferSkip(file);
    }
    void TransferStatusId(eTRANSFER_STATUS_ID id) override
    {
        if (m_transferStatusId)
            m_transferStatusId(id);
    }
    // resume and cancel are passed through untouched. A function that leaves them alone leaves the
    // caller's values standing, whatever it returns.
    bool DuplicateFile(const std::shared_ptr<CFileInfoList>& list, const std::shared_ptr<CFileInfo>& file,
                       bool& resume, bool& cancel) override
    {
        return m_duplicateFile ? m_duplicateFile(list, file, resume, cancel)
                               : ITransferJobOwner::DuplicateFile(list, file, resume, cancel);
    }
    // Unlike FileCallback, this slot's type takes the file by reference, so a function that needs
    // it after the call must copy the shared pointer.
    void FinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                       std::uint64_t inode) override
    {
        if (m_finalNameHeld)
            m_finalNameHeld(file, made, device, inode);
    }
    void WaitMftCompleted() override { Notify(m_waitMftCompleted); }
    void StartRelayDownload() override { Notify(m_startRelayDownload); }
    std::wstring TransferCompletedFileInfo() override
    {
        return m_transferCompletedFileInfo ? m_transferCompletedFileInfo()
                                           : ITransferJobOwner::TransferCompletedFileInfo();
    }
    // A record handed to a set function does not reach the interface's version, so a function that
    // just wants to watch must also give the answer the job needs.
    bool PushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record) override
    {
        return m_pushMftInfo ? m_pushMftInfo(record) : ITransferJobOwner::PushMftInfo(record);
    }
    std::vector<std::wstring> ProxyUrlList(const std::wstring& url) override
    {
        return m_proxyUrlList ? m_proxyUrlList(url) : ITransferJobOwner::ProxyUrlList(url);
    }

    bool InsertFileInfoDB(const std::shared_ptr<CFileInfo>& file) override
    {
        return m_insertFileInfoDB ? m_insertFileInfoDB(file) : ITransferJobOwner::InsertFileInfoDB(file);
    }
    // The step is moved into exactly one of the two branches, so it has a single receiver. A set
    // function that drops it without running it means that the step does not happen through this
    // call.
    void StoreCompletedFileDB(const std::shared_ptr<CFileInfo>& file, StoredStep then) override
    {
        if (m_storeCompletedFileDB)
            m_storeCompletedFileDB(file, std::move(then));
        else
            ITransferJobOwner::StoreCompletedFileDB(file, std::move(then));
    }
    bool InsertFileSlicesDB(const std::shared_ptr<CFileInfo>& file) override
    {
        return m_insertFileSlicesDB ? m_insertFileSlicesDB(file)
                                    : ITransferJobOwner::InsertFileSlicesDB(file);
    }
    // A null slice from the function is returned unchanged; it does not lead to a second try
    // through the interface.
    std::shared_ptr<CFileSlice> LoadFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                std::uint64_t offset) override
    {
        return m_loadFileSliceDB ? m_loadFileSliceDB(file, offset)
                                 : ITransferJobOwner::LoadFileSliceDB(file, offset);
    }
    bool InsertFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                           const std::shared_ptr<CFileSlice>& slice) override
    {
        return m_insertFileSliceDB ? m_insertFileSliceDB(file, slice)
                                   : ITransferJobOwner::InsertFileSliceDB(file, slice);
    }
    // Takes and this override look at the same field, so a job that asks first and then sends a
    // batch reaches the function, provided the slot is not cleared in between.
    bool InsertSliceRowBatchDB(const SliceRowBatch& batch) override
    {
        return m_insertSliceRowBatchDB ? m_insertSliceRowBatchDB(batch)
                                       : ITransferJobOwner::InsertSliceRowBatchDB(batch);
    }
    // Follows the same hand-over as StoreCompletedFileDB, with the slice added: file and slice are
    // shared with the function, while the step is moved to it.
    void StoreNewFileSliceDB(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice,
                             StoredStep then) override
    {
        if (m_storeNewFileSliceDB)
            m_storeNewFileSliceDB(file, slice, std::move(then));
        else
            ITransferJobOwner::StoreNewFileSliceDB(file, slice, std::move(then));
    }
    // Has its own slot, apart from InsertFileSliceDB: setting one leaves the other at the
    // interface's version, and Takes reports just InsertFileSliceDB.
    bool InsertCompletedFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                    const std::shared_ptr<CFileSlice>& slice) override
    {
        return m_insertCompletedFileSliceDB ? m_insertCompletedFileSliceDB(file, slice)
                                            : ITransferJobOwner::InsertCompletedFileSliceDB(file, slice);
    }
    bool DeleteFileSliceDB(const std::string& uniqueId) override
    {
        return m_deleteFileSliceDB ? m_deleteFileSliceDB(uniqueId)
                                   : ITransferJobOwner::DeleteFileSliceDB(uniqueId);
    }

private:
    // Calling an empty std::function throws std::bad_function_call, so the test is what makes an
    // unset notice harmless.
    static void Notify(const NoticeCallback& callback)
    {
        if (callback)
            callback();
    }

    // The fields start empty, so a new owner has no function set and Takes answers false for each
    // value.
    TransferStartCallback m_transferStart;
    NoticeCallback m_transferCompleted;
    FileCallback m_fileTransferCompleted;
    FilesCallback m_filesTransferCompleted;
    FileSliceCallback m_fileSliceCompleted;
    TransferStatusCallback m_transferStatus;
    NoticeCallback m_transferCancel;
    NoticeCallback m_transferError;
    NoticeCallback m_transferPause;
    ErrorConfirmCallback m_errorConfirm;
    // This field and the two file questions for the database, m_insertFileInfoDB and
    // m_insertFileSlicesDB, have one type. A setter or override that used the wrong one of them
    // would still compile, so check the names when changing them.
    FileQuestionCallback m_transferSkip;
    FileQuestionCallback m_insertFileInfoDB;
    FileStoreThenCallback m_storeCompletedFileDB;
    FileQuestionCallback m_insertFileSlicesDB;
    LoadFileSliceCallback m_loadFileSliceDB;
    FileSliceQuestionCallback m_insertFileSliceDB;
    SliceRowBatchCallback m_insertSliceRowBatchDB;
    FileSliceStoreThenCallback m_storeNewFileSliceDB;
    FileSliceQuestionCallback m_insertCompletedFileSliceDB;
    FileIdQuestionCallback m_deleteFileSliceDB;
    TransferStatusIdCallback m_transferStatusId;
    DuplicateFileCallback m_duplicateFile;
    FinalNameHeldCallback m_finalNameHeld;
    PushMftInfoCallback m_pushMftInfo;
    NoticeCallback m_waitMftCompleted;
    NoticeCallback m_startRelayDownload;
    CompletedFileInfoCallback m_transferCompletedFileInfo;
    ProxyUrlListCallback m_proxyUrlList;
};

// A job that is its own slot owner: Job is made with the owner part, which
// is made first; the other arguments go to Job's constructor.
template <typename Job> class CSlottedJob : public CSlotJobOwner, public Job {
public:
    // Bases are built in the order the class lists them, whatever the initializer list says, so
    // CSlotJobOwner must stay first: Job's constructor then gets a reference to a finished owner.
    // Arguments (a, b) become Job(owner, a, b), each forwarded as it was passed. Calls made during
    // Job's construction find the slots empty, since setters can be used only afterwards.
    // Destruction runs the other way round, so the functions still exist while Job's destructor
    // runs, and whatever they captured by reference must live that long too.
    template <typename... Args>
    explicit CSlottedJob(Args&&... args)
        : CSlotJobOwner(), Job(static_cast<CSlotJobOwner&>(*this), std::forward<Args>(args)...)
    {
    }
};
