#pragma once

// The one schedule worker of a merge upload job. It registers the job's
// merge record with the transfer server once, packs the member files one
// after the other into the record's merge slices (at most the slice size
// and 100 members each; one create item fills a slice, not one member),
// queues every full slice for the senders, flushes
// the last one when the list is complete, and completes the record when its
// last slice is sent. A skipped member completes the record as it stands.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/merge/MergeMemberChecks.h"
#include "engine/upload/UploadScheduleThread.h"

class CMergeUploadFileInfo;

class CMergeUploadScheduleThread : public CUploadScheduleThread {
public:
    CMergeUploadScheduleThread(CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings,
                               std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CMergeUploadScheduleThread() override;

    // Starts exactly one worker, whatever the session count.
    void Run(std::int64_t sliceSize, std::int32_t* sessionCount) override;
    // Two: each merged slice carries many small files, which register and
    // complete as one record, not one by one.
    int SlicesAheadPerSession(std::int64_t) const override { return 2; }
    void CreateFileSlice(const std::shared_ptr<CTolvCURL>& curl,
                         const std::shared_ptr<CScheduleItem>& item) override;
    // getFileInfo for the merge record: "_merge", a size of 0, never data.
    bool SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl, const std::shared_ptr<CUploadFileInfo>& file,
                         std::wstring& resumeInfo, CTransferError& error, bool& viaWait) override;
    // attachFileCompleted for the merge record, with the part list of its
    // slices' ETags. A record a member left after its bytes were placed is
    // passed over instead (see FailMember).
    bool SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                 const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                                 bool& viaWait) override;
    // A member that is gone (else changed) since it was listed fails alone,
    // with its file-access code, and the others are still sent. Once any of
    // its bytes were placed the server holds the record with a hole or a
    // member cut short, and would refuse it whole, dropping the others with
    // it: the record is then not completed, and the job ends in error.
    void FailMember(const std::shared_ptr<CUploadFileInfo>& member, bool gone, int systemError);

protected:
    // Nothing rebuilds merge slices: a recreate item is dropped.
    void HandleRecreate(const std::string& uniqueId) override;
    // Completion and skip items complete the merge record.
    std::shared_ptr<CUploadFileInfo> CompletionFile(const std::string& uniqueId) const override;
    // After the server refused the assembled record (and the record was
    // reset) a retry cannot rebuild it: the job fails with that error.
    void RetryCompletion(const std::shared_ptr<CUploadFileInfo>& file, const CTransferError& error,
                         const std::string& uniqueId, bool wholeFileReset) override;

private:
    std::shared_ptr<CMergeUploadFileInfo> Record() const;
    // Places one member taken for the record (registering the record first
    // when needed); true when the member went into a slice that stays open,
    // so the caller may go on with the next member. On false the member's
    // outcome, and the item's place in the slice budget, are settled.
    bool PackMember(const std::shared_ptr<CTolvCURL>& curl,
                    const std::shared_ptr<CMergeUploadFileInfo>& record,
                    const std::shared_ptr<CUploadFileInfo>& member);
    // The next member for the open slice, taken as an item would take it; empty
    // when the job stops, another worker holds the record or no member is
    // ready, and the item then goes back to the queue.
    std::shared_ptr<CUploadFileInfo>
    NextMemberForOpenSlice(const std::shared_ptr<CMergeUploadFileInfo>& record);
    // Every member is in: the list is finished, nothing announced is left
    // queued, and the job is not stopping.
    bool AllMembersListed() const;
    // The list is complete and no member is left: the last slice.
    void FlushLastSlice(const std::shared_ptr<CMergeUploadFileInfo>& record);
    // A member whose every byte is placed leaves the front of the work list
    // for the list of sliced files, as the next member is looked for.
    void LeaveWorkListIfPlaced(const std::shared_ptr<CUploadFileInfo>& member);
    // Queues the merge slice for the senders.
    void QueueSlice(const std::shared_ptr<CMergeUploadFileInfo>& record,
                    const std::shared_ptr<CFileSlice>& slice,
                    const std::shared_ptr<CUploadFileInfo>& storedWith);
    // Keeps the checks two to four slices (as many members as the last
    // slice took, each) ahead of first: begins them at first when it is not
    // checked ahead, else tops them up after those begun last once two
    // slices' worth or fewer are left.
    void BeginMemberChecks(const std::shared_ptr<CUploadFileInfo>& first);
    // Opens the member (not blocking) and checks it for changes on the open
    // file, or at its path when it does not open.
    CMergeMemberChecks::Answer CheckMember(const CUploadFileInfo& member) const;
    // Keeps the sent slices the record joined into others until no sender
    // holds them either, and lets go of those nobody else holds.
    void KeepJoinedSlices(std::vector<std::shared_ptr<CFileSlice>>& joined);

    // A member failed after some of its bytes were placed.
    std::atomic<bool> m_memberWithdrawn{false};
    // The free pages went back once the last slice was out (packer only).
    bool m_freeMemoryReturned = false;
    // Members checked ahead per slice: as many as the last slice placed,
    // and a few more.
    std::size_t m_checksAhead;
    CMergeMemberChecks m_memberChecks;
    // A joined slice ends here, on the thread that made its hundred
    // segments: a sender letting go of it last would free them into this
    // thread's heap, each free waiting for the heap's lock while this
    // thread makes the next slice's segments.
    std::mutex m_joinedSlicesMutex;
    std::vector<std::shared_ptr<CFileSlice>> m_joinedSlices;
};
