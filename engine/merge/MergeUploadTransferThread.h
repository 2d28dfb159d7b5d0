#pragma once

// One session of a merge upload job: sends each merge slice of the job's
// merge record as one attachFile whose body is the member pieces' bytes in
// merge order and whose "_mergeFileInfo" lists the pieces. An accepted
// slice completes its pieces, and each member whose last piece it was; the
// record's last slice queues the record's completion. Never a pre-signed
// PUT, never a separate slice completion.

#include "common/system/LocalUser.h"

#include <memory>
#include <optional>

#include "engine/filemodel/MergeFileSlice.h"
#include "engine/upload/UploadData.h"
#include "engine/upload/UploadTransferThread.h"

class CMergeUploadFileInfo;

class CMergeUploadTransferThread : public CUploadTransferThread {
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    CMergeUploadTransferThread(int index, CTransferManagerBaseThread* job,
                               std::shared_ptr<CPropertyDataBase> settings,
                               std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CMergeUploadTransferThread() override;

    bool SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item, CTransferError& error) override;

protected:
    const wchar_t* ThreadLogName() const override { return L"CMergeUploadTransferThread"; }
    // Every item is a slice of the merge record.
    std::shared_ptr<CUploadFileInfo> ItemFile(const std::shared_ptr<CUploadTransferItem>& item) override;
    bool SendsSliceByPut(const CUploadFileInfo&) const override { return false; }
    // Also starts every piece again from its first byte, so a retried
    // slice never begins at a piece that a failed attempt used up.
    void TakeBackAttempt(const std::shared_ptr<CUploadTransferItem>& item,
                         const std::shared_ptr<CUploadFileInfo>& file) override;

private:
    std::shared_ptr<CMergeUploadFileInfo> Record() const;
    // Takes the member whose read failed out of the slice and fails it;
    // false when the slice holds nothing of it.
    bool WithdrawMember(CMergeFileSlice& slice, const CMergeFileSlice::MemberFailure& failed);
    // An accepted slice: its pieces, the members they finish, the record.
    void CompleteSlice(const std::shared_ptr<CMergeUploadFileInfo>& record,
                       const std::shared_ptr<CMergeFileSlice>& slice);
};

// One attempt of a merged slice: the body is read from the member files.
class CMergeUploadData : public CUploadData {
public:
    CMergeUploadData(CTransferManagerBaseThread* job, std::shared_ptr<CTolvCURL> curl,
                     std::shared_ptr<CMergeUploadFileInfo> record, std::shared_ptr<CMergeFileSlice> slice,
                     std::shared_ptr<CUploadTransferItem> item);

    // The merged bytes from where the slice's progress stands; -1 (and the
    // failed-file flag) when a member cannot be read as it was placed.
    // Client I/O switched off does not apply: members are always read.
    std::int64_t GetBuffer(unsigned char* buffer, std::int64_t size) override;
    // The bytes of the slice's pieces; none for a slice of empty members.
    std::int64_t BodyLength() const override;
    // Each member is looked at as its segment is read.
    bool SourceUnchanged() const override { return true; }
    // The member whose read failed this attempt; empty id when none did.
    const CMergeFileSlice::MemberFailure& FailedMember() const { return m_failedMember; }

private:
    std::shared_ptr<CMergeFileSlice> m_mergeSlice;
    CMergeFileSlice::MemberFailure m_failedMember;
    std::uint64_t m_start;
    std::int64_t m_bodyLength;
    // The members are read with the rights of the user the job is for.
    std::optional<LocalUser> m_fileUser;
};
