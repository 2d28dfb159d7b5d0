#include "engine/job/JobFileRegistry.h"

#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/JobCounters.h"
#include "engine/job/WorkerThreadBases.h"

CJobFileRegistry::CJobFileRegistry(std::shared_ptr<CFileInfoList> list, CJobCounter& fileCount,
                                   const std::atomic<bool>& stopRequested)
    : m_list(std::move(list)), m_fileCount(fileCount), m_stopRequested(stopRequested)
{
}

CJobFileRegistry::~CJobFileRegistry() = default;

std::shared_ptr<CScheduleBaseThread> CJobFileRegistry::Schedule()
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    return m_schedule;
}

void CJobFileRegistry::InsertFileInfo(const std::shared_ptr<CFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    const bool taken = m_schedule ? m_schedule->InsertWorkingFileInfo(file) : m_list->InsertFileInfo(file);
    if (taken)
        m_fileCount.Add(1);
    // Given whether the file was taken or not: a waiting Entry re-checks.
    NotifyFirstFileInfo();
}

void CJobFileRegistry::CountListedFiles()
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    m_fileCount.Set(m_list->JobFileCount());
}

bool CJobFileRegistry::InsertCounted(const std::function<bool()>& insert)
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    // Counted first: no file is done before it counts.
    m_fileCount.Add(1);
    if (insert())
        return true;
    m_fileCount.Add(-1);
    return false;
}

void CJobFileRegistry::ScheduleListedFile(const std::shared_ptr<CFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    if (m_schedule && file)
        m_schedule->InsertWorkingFileInfo(file);
}

void CJobFileRegistry::EraseFileInfo(const std::shared_ptr<CFileInfo>& file)
{
    EraseFileInfos({file});
}

void CJobFileRegistry::EraseFileInfos(const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    if (!m_list->UseDb())
        return;
    std::vector<const CFileInfo*> erased;
    erased.reserve(files.size());
    std::vector<ReleasedFiles> finished;
    finished.reserve(files.size());
    std::unique_lock<std::mutex> lock(m_releasedCountMutex);
    for (const std::shared_ptr<CFileInfo>& file : files) {
        // A failed file and one passed over stay: their error texts and the
        // pass mark are in this record only (the stored row does not give
        // them back), and the job's result names them.
        const auto* transfer = dynamic_cast<const CTransferFileInfo*>(file.get());
        if (!file || (transfer && (transfer->IsTransferError() || transfer->IsTransferPass())))
            continue;
        erased.push_back(file.get());
        finished.push_back(transfer && transfer->IsTransferCompleted() && m_releasedCount
                               ? m_releasedCount(*m_list, *transfer)
                               : ReleasedFiles());
    }
    lock.unlock();
    if (!erased.empty())
        m_list->EraseFileInfos(erased, finished);
}

void CJobFileRegistry::CountReleasedFilesBy(ReleasedCount rule)
{
    std::lock_guard<std::mutex> lock(m_releasedCountMutex);
    m_releasedCount = std::move(rule);
}

std::shared_ptr<CFileInfo> CJobFileRegistry::GetFileInfo(const std::string& uniqueId) const
{
    return m_list->GetFileInfo(uniqueId);
}

void CJobFileRegistry::InsertFileSlice(const std::string& uniqueId, const std::shared_ptr<CFileSlice>& slice)
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    m_list->InsertFileSlice(uniqueId, slice);
    if (m_schedule && slice)
        m_schedule->PushCreateFileSlice(uniqueId, slice->GetTransferStartOffset(),
                                        slice->GetTransferEndOffset());
}

bool CJobFileRegistry::PushCreateFileSlice()
{
    const std::shared_ptr<CScheduleBaseThread> schedule = Schedule();
    if (!schedule)
        return false;
    schedule->PushCreateFileSlice(std::string());
    // Sent by a transfer that finished its item: its slot is free for work a
    // pausing schedule worker found none of a moment ago.
    schedule->WakePausedWorkers();
    return true;
}

bool CJobFileRegistry::PushCreateFileSlice(const std::string& uniqueId,
                                           const std::shared_ptr<CFileSlice>& slice)
{
    const std::shared_ptr<CScheduleBaseThread> schedule = Schedule();
    if (!schedule || !slice)
        return false;
    schedule->PushCreateFileSlice(uniqueId, slice->GetTransferStartOffset(), slice->GetTransferEndOffset());
    return true;
}

bool CJobFileRegistry::PushAttachFileCompleted(const std::string& uniqueId)
{
    const std::shared_ptr<CScheduleBaseThread> schedule = Schedule();
    if (!schedule)
        return false;
    schedule->PushAttachFileCompleted(uniqueId);
    return true;
}

void CJobFileRegistry::PushRecreateFileSlice(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    if (m_schedule)
        m_schedule->PushRecreateFileSlice(uniqueId);
}

bool CJobFileRegistry::IsMaxFileError() const
{
    return m_list->IsMaxFileError();
}

int CJobFileRegistry::GetWorkFileInfoCount()
{
    std::lock_guard<std::mutex> lock(m_scheduleMutex);
    return m_schedule ? m_schedule->GetWorkFileInfoCount() : 0;
}

int CJobFileRegistry::GetCreateFileSliceCount()
{
    const std::shared_ptr<CScheduleBaseThread> schedule = Schedule();
    return schedule ? schedule->GetCreateFileSliceCount() : 0;
}

void CJobFileRegistry::NotifyFirstFileInfo()
{
    std::lock_guard<std::mutex> lock(m_firstFileMutex);
    ++m_firstFileNotices;
    m_firstFileCondition.notify_all();
}

bool CJobFileRegistry::FirstFileInfoPendingLocked() const
{
    return m_list->FileInfoListCount() == 0 && m_list->GetFileInfoOrderSize() == 0 &&
           !m_list->IsFinishAdditionFile();
}

std::uint64_t CJobFileRegistry::GetFirstFileInfoNoticeCount()
{
    std::lock_guard<std::mutex> lock(m_firstFileMutex);
    return m_firstFileNotices;
}

void CJobFileRegistry::WaitFirstFileInfo()
{
    WaitFirstFileInfo(GetFirstFileInfoNoticeCount());
}

void CJobFileRegistry::WaitFirstFileInfo(std::uint64_t seen)
{
    std::unique_lock<std::mutex> lock(m_firstFileMutex);
    m_firstFileCondition.wait(
        lock, [&] { return m_stopRequested || m_firstFileNotices != seen || !FirstFileInfoPendingLocked(); });
}

void CJobFileRegistry::WakeForStop()
{
    std::lock_guard<std::mutex> lock(m_firstFileMutex);
    m_firstFileCondition.notify_all();
}
