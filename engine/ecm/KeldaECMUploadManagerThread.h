#pragma once

// A page upload to the customer's document-management (ECM) server: the
// upload job whose files go there as documents. Before any file is
// registered the job mirrors its folder tree on the server, level by level
// (each new folder registered, then given its authority setting); then its
// producer, schedule workers and senders are the ECM ones: every file is one
// slice, sent whole as one document. Nothing goes to a transfer server
// before the transfer: no server information, verify key or NAS request,
// no relay downloads.
//
// Lock order: the job base's, then the folder lock (held by CreateFolder for
// one whole registration).

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/upload/UploadManagerThread.h"

class CKeldaECMUploadManagerThread : public CUploadManagerThread {
public:
    // Both queues must be given: the producer's announced items and the
    // same items for the folder mirroring (the owner pushes every item into
    // both, and the end marker when its list is final).
    CKeldaECMUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                                 std::shared_ptr<CFileInfoList> fileInfoList,
                                 std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                                 std::shared_ptr<CAdditionFileInfoQueue> folderCreationQueue,
                                 const CSpeedCheckData& speedCheckData,
                                 std::shared_ptr<CStringTable> stringTable);
    ~CKeldaECMUploadManagerThread() override;

    // Also ends the folder mirroring's wait for announced items, without
    // the job lock that the start-up holds meanwhile.
    void Terminate(bool pause) override;
    bool CreateFileInfoThread() override;

    // Mirrors the job's folders on the server: true when every folder was
    // created, when there was none, and when the job was stopped (the item
    // the stop came to stays queued); false at the first folder that could
    // not be created.
    bool CreateFolders();
    // Registers the folder (relative to the transfer's server folder) and
    // gives it the authority setting "C"; a folder registered before in
    // this job, and an empty path, succeed without a request.
    bool CreateFolder(const std::wstring& path);
    // Applies the authority setting to the server folder. Also called by
    // the senders for the empty folders they register.
    bool GetAuthSetting(const std::string& actType, const std::string& folderId);

protected:
    // The upload job's opening, then the folder mirroring; a failed
    // mirroring ends the job ("FileAccess" FileAccessCode::DocumentFolder).
    bool OpenJob() override;
    // The monitoring start report only.
    bool BeforeWorkers(CTransferError& error, bool repeatRun, bool waitMonitoring,
                       std::unique_lock<std::mutex>& runLock) override;
    // The ECM sender, also for sessions the optimiser adds.
    std::shared_ptr<CTransferBaseThread> NewTransferThread(int index) override;
    std::shared_ptr<CScheduleBaseThread> NewScheduleThread() override;
    bool StartsRelayDownloads() const override { return false; }

private:
    class FolderMirror;
    bool Stopped() const;
    // CreateFolder for each growing prefix of the path's parts (a, a/b,
    // a/b/c); empty parts are dropped.
    bool CreateFolderLevels(const std::wstring& relative);

    std::mutex m_folderMutex;
    // Server paths registered in this job; under m_folderMutex.
    std::set<std::wstring> m_createdFolders;
    const std::shared_ptr<CAdditionFileInfoQueue> m_folderCreationQueue;
};
