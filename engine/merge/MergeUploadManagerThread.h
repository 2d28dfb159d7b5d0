#pragma once

// A merge upload job: many (typically small) files sent as one pseudo-file,
// the merge record, whose slices carry the member files back to back. The
// transfer server sees one registration and one completion; each merge
// slice goes out as one attachFile with the list of the member pieces it
// holds. The job is the upload job with one schedule worker, merge senders
// and the merge record counted as one file more than its members, so it
// completes only once the record itself is completed.

#include <memory>

#include "engine/upload/UploadManagerThread.h"

class CMergeUploadFileInfo;

class CMergeUploadManagerThread : public CUploadManagerThread {
public:
    CMergeUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CMergeUploadFileInfo> mergeRecord,
                              std::shared_ptr<CPropertyDataBase> settings,
                              std::shared_ptr<CFileInfoList> fileInfoList,
                              std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                              const CSpeedCheckData& speedCheckData,
                              std::shared_ptr<CStringTable> stringTable);
    CMergeUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CMergeUploadFileInfo> mergeRecord,
                              std::shared_ptr<CPropertyDataBase> settings,
                              std::shared_ptr<CFileInfoList> fileInfoList,
                              const CSpeedCheckData& speedCheckData,
                              std::shared_ptr<CStringTable> stringTable);
    ~CMergeUploadManagerThread() override;

    // Set once at construction; may be empty (the job then fails at once).
    std::shared_ptr<CMergeUploadFileInfo> GetMergeUploadFileInfo() const { return m_mergeRecord; }

protected:
    // No merge record: "Upload Error" without end report. Else the upload
    // job's opening, with the record counted as one file more.
    bool OpenJob() override;
    // A complete and empty list fails the job (FileAccessCode::Open, "open_files").
    void NoFileToSend(CTransferError& error) override;
    // The record gets the job's slice size; the server information without
    // the NAS flag. No verify key, no NAS connection.
    bool BeforeWorkers(CTransferError& error, bool repeatRun, bool waitMonitoring,
                       std::unique_lock<std::mutex>& runLock) override;
    std::shared_ptr<CTransferBaseThread> NewTransferThread(int index) override;
    std::shared_ptr<CScheduleBaseThread> NewScheduleThread() override;
    // One schedule worker whatever the session count.
    bool SchedulesPerSession() const override { return false; }
    // The merge record stands for the transfer: stored with the members'
    // rows (under a key that changes as it grows), every walk of the
    // transfer's files would report it as files of its own.
    bool HasFileRow(const CFileInfo& file) const override;

private:
    // Each run registers a new merge record, holding nothing of an earlier
    // one: a member not completed is placed again from its first byte. With
    // its earlier slices kept, a member placed into a slice never sent (open
    // at a pause) had its bytes covered, was never placed again, and the
    // packer took it over and over.
    void DropEarlierRecordSlices();

    const std::shared_ptr<CMergeUploadFileInfo> m_mergeRecord;
};
