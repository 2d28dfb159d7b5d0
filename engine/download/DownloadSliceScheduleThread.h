#pragma once

// The schedule object of a download whose slices the server defines (relay
// downloads): every create item names one slice of one file, and a worker
// turns exactly that slice into a transfer item after the same preparation
// of the file as CDownloadScheduleThread (start notice, duplicate question,
// final and temporary file, relay notice). Create items without a file only
// sweep finished files out of the work list.

#include <cstdint>
#include <memory>

#include "engine/download/DownloadScheduleThread.h"

class CDownloadSliceScheduleThread : public CDownloadScheduleThread {
public:
    // Lists every file of the list and queues one item per slice it holds.
    CDownloadSliceScheduleThread(CDownloadManagerThread* manager, std::shared_ptr<CPropertyDataBase> settings,
                                 std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CDownloadSliceScheduleThread() override;

    // Always empty: sweeps completed, cancelled and passed files out of the
    // work list and the job.
    std::shared_ptr<CFileInfo> GetNextFileInfo() override;
    // Lists the file (already in the job's list); its slice items come with
    // its slices.
    bool InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file) override;
    void SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file) override;
    void CreateFileSlice(const std::shared_ptr<CScheduleItem>& item) override;
    // Drops the file's slices, here and in the stores, and asks the server
    // for them again.
    void RecreateFileSlice(const std::shared_ptr<CScheduleItem>& item) override;

protected:
    void PushRetryItem(const std::shared_ptr<CScheduleItem>& item) override;

private:
    // An item that cannot be handled yet: back to the end of the queue once
    // a file was let go of after the ticket was taken (or a stop item came),
    // at the latest after a short wait, so that busy files do not make the
    // workers spin.
    void PutBack(const std::shared_ptr<CScheduleItem>& item, std::uint64_t ticket);
    void MakeSliceTransferItem(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                               const std::shared_ptr<CScheduleItem>& item);
};
