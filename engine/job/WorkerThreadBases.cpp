#include "engine/job/WorkerThreadBases.h"

#include <algorithm>

#include <boost/thread/thread.hpp>

#include "common/settings/PropertyDataBase.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace {

std::string ItemAt(const std::deque<std::string>& list, int n)
{
    if (n < 0 || static_cast<std::size_t>(n) >= list.size())
        return std::string();
    return list[static_cast<std::size_t>(n)];
}

} // namespace

// ---- CScheduleBaseThread ----

CScheduleBaseThread::CScheduleBaseThread(std::shared_ptr<CPropertyDataBase> settings,
                                         std::shared_ptr<CFileInfoList> fileInfoList,
                                         CTransferQueue* transferQueue)
    : m_propertyData(std::move(settings)), m_fileInfoList(std::move(fileInfoList)),
      m_transferQueue(transferQueue)
{
}

CScheduleBaseThread::~CScheduleBaseThread()
{
    // The job joins before it drops us; a thread still running is a fault.
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        std::lock_guard<std::mutex> threadLock(m_threadListMutex);
        threads.swap(m_threads);
    }
    for (const std::shared_ptr<boost::thread>& thread : threads)
        JoinAtOwnersEnd(thread, "a job's schedule");
    std::lock_guard<std::mutex> workLock(m_workListMutex);
    m_workList.clear();
}

bool CScheduleBaseThread::StartScheduleThread()
{
    std::shared_ptr<boost::thread> thread = StartEngineThread("job-schedule", [this] { Entry(); });
    if (!thread)
        return false;
    m_threads.push_back(std::move(thread));
    return true;
}

void CScheduleBaseThread::Run(std::int64_t sliceSize, std::int32_t* sessionCount)
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    m_sessionCount = sessionCount;
    m_sliceSize = sliceSize;
    for (std::int32_t attempts = 0; m_sessionCount && attempts < *m_sessionCount; ++attempts)
        StartScheduleThread();
}

bool CScheduleBaseThread::IncScheduleThread()
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    return StartScheduleThread();
}

bool CScheduleBaseThread::DecScheduleThread()
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    m_scheduleQueue.PushTerminate(1);
    return true;
}

void CScheduleBaseThread::PushTerminate()
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    m_scheduleQueue.PushTerminate(static_cast<int>(m_threads.size()));
}

std::int32_t CScheduleBaseThread::ThreadCount()
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    return static_cast<std::int32_t>(m_threads.size());
}

void CScheduleBaseThread::join()
{
    // Joined outside the thread-list lock: a stop pushed meanwhile (which
    // takes that lock) must not wait for threads that wait for the stop.
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadListMutex);
        threads = m_threads;
    }
    for (const std::shared_ptr<boost::thread>& thread : threads)
        JoinEngineThread(thread);
}

void CScheduleBaseThread::PushCreateFileSlice(const std::string& uniqueId)
{
    m_scheduleQueue.Push(std::make_shared<CScheduleItem>(SCHEDULE_TYPE_CREATE_FILE_SLICE, uniqueId));
}

void CScheduleBaseThread::PushCreateFileSlice(const std::string& uniqueId, std::uint64_t startOffset,
                                              std::uint64_t endOffset)
{
    m_scheduleQueue.Push(std::make_shared<CSliceScheduleItem>(SCHEDULE_TYPE_CREATE_FILE_SLICE, uniqueId,
                                                              startOffset, endOffset));
}

void CScheduleBaseThread::PushRecreateFileSlice(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(std::make_shared<CScheduleItem>(SCHEDULE_TYPE_RECREATE_FILE_SLICE, uniqueId));
}

void CScheduleBaseThread::PushAttachFileCompleted(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(std::make_shared<CScheduleItem>(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, uniqueId));
}

void CScheduleBaseThread::PushTransferSkip(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(std::make_shared<CScheduleItem>(SCHEDULE_TYPE_TRANSFER_SKIP, uniqueId));
}

std::int32_t CScheduleBaseThread::GetWorkFileInfoCount() const
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    return static_cast<std::int32_t>(m_workList.size());
}

std::string CScheduleBaseThread::GetWorkFileInfoItem(int n) const
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    return ItemAt(m_workList, n);
}

bool CScheduleBaseThread::HasWorkFileInfo(const std::string& uniqueId) const
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    return std::find(m_workList.begin(), m_workList.end(), uniqueId) != m_workList.end();
}

void CScheduleBaseThread::PushFrontWorkFileInfo(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    m_workList.push_front(uniqueId);
}

void CScheduleBaseThread::EraseWorkFileInfo(int n)
{
    {
        std::lock_guard<std::mutex> lock(m_workListMutex);
        if (n >= 0 && static_cast<std::size_t>(n) < m_workList.size())
            m_workList.erase(m_workList.begin() + n);
    }
    NoteWorkListRoom();
}

void CScheduleBaseThread::EraseWorkFileInfo(const std::string& uniqueId)
{
    {
        std::lock_guard<std::mutex> lock(m_workListMutex);
        const auto found = std::find(m_workList.begin(), m_workList.end(), uniqueId);
        if (found != m_workList.end())
            m_workList.erase(found);
    }
    NoteWorkListRoom();
}

void CScheduleBaseThread::WaitForWorkListRoom(std::size_t limit, std::chrono::milliseconds wait,
                                              const std::function<bool()>& stopped)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_workListMutex);
    // Counted under the lock: a worker that removes files after this sees
    // the waiter, and removals before it are seen by the first look.
    if (m_roomWaiters.fetch_add(1) == 0 || limit > m_roomLimit)
        m_roomLimit = limit;
    m_workListRoom.wait_until(lock, until, [&] { return m_workList.size() <= limit || stopped(); });
    m_roomWaiters.fetch_sub(1);
}

void CScheduleBaseThread::WakeWorkListWaiters()
{
    // Under the lock, so that a waiter between its look at stopped() and
    // its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(m_workListMutex);
    m_workListRoom.notify_all();
}

void CScheduleBaseThread::NoteWorkListRoom()
{
    if (m_roomWaiters.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(m_workListMutex);
    if (m_workList.size() <= m_roomLimit)
        m_workListRoom.notify_all();
}

std::int32_t CScheduleBaseThread::GetCreationSliceCompletedFileInfoCount() const
{
    std::lock_guard<std::mutex> lock(m_completedListMutex);
    return static_cast<std::int32_t>(m_completedList.size());
}

void CScheduleBaseThread::InsertCreationSliceCompletedFileInfo(std::shared_ptr<CTransferFileInfo> file)
{
    std::lock_guard<std::mutex> lock(m_completedListMutex);
    m_completedList.push_back(std::move(file));
}

void CScheduleBaseThread::SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file)
{
    if (file->GetSliceSize() > 0)
        return;
    std::int64_t size = m_sliceSize;
    if (file->GetFileSliceCount() > 0) {
        const std::int64_t calculated = file->GetSliceSizeCalculation();
        if (calculated != 0)
            size = calculated;
    }
    const std::uint64_t fileSize = file->GetFileSize();
    if (m_propertyData && m_propertyData->IsPreSignedUrl() && !file->IsSliceTransfer()) {
        // Pre-signed uploads allow at most 10000 parts.
        const std::uint64_t partSize = fileSize / 10000 + (fileSize % 10000 != 0 ? 1 : 0);
        if (partSize > static_cast<std::uint64_t>(m_sliceSize))
            size = static_cast<std::int64_t>(partSize);
    }
    std::uint64_t chosen = std::min(static_cast<std::uint64_t>(size), fileSize);
    if (file->IsCrypt() && chosen % 16 != 0)
        chosen += 16 - chosen % 16;
    file->SetSliceSize(static_cast<std::int64_t>(chosen));
}

// ---- CTransferBaseThread ----

CTransferBaseThread::CTransferBaseThread(int index, CTransferManagerBaseThread* job,
                                         std::shared_ptr<CPropertyDataBase> settings,
                                         std::shared_ptr<CFileInfoList> fileInfoList,
                                         CTransferQueue* transferQueue)
    : m_transferQueue(transferQueue), m_propertyData(std::move(settings)),
      m_fileInfoList(std::move(fileInfoList)), m_index(index), m_job(job)
{
    m_curl = std::make_shared<CTolvCURL>(
        m_propertyData->GetBrowserInfo(), m_propertyData->GetConnectTimeoutSecond(),
        m_propertyData->GetSocketTimeoutSecond(), m_propertyData->GetUseProxy(),
        m_propertyData->GetProxyUserId(), m_propertyData->GetProxyPassword(), true);
    if (m_job)
        m_curl->SetProxyUrlListCallback(m_job->GetProxyUrlListCallback());
}

CTransferBaseThread::~CTransferBaseThread()
{
    JoinAtOwnersEnd(m_thread, "a job's transfer session");
}

bool CTransferBaseThread::StartThread()
{
    m_thread = StartEngineThread("job-session", [this] {
        Entry();
        // The client keeps its connection open: the session object lives
        // on with its job, which may wait long for a page to read its end.
        m_curl.reset();
    });
    return m_thread != nullptr;
}

void CTransferBaseThread::join()
{
    JoinEngineThread(m_thread);
}

// ---- CCreateFileInfoBaseThread ----

CCreateFileInfoBaseThread::CCreateFileInfoBaseThread(CTransferManagerBaseThread* job,
                                                     std::shared_ptr<CPropertyDataBase> settings)
    : m_job(job), m_propertyData(std::move(settings))
{
}

CCreateFileInfoBaseThread::~CCreateFileInfoBaseThread()
{
    JoinAtOwnersEnd(m_thread, "a job's file-list producer");
}

bool CCreateFileInfoBaseThread::Run()
{
    // A run again follows a producer that has stopped: it is joined before
    // the next one starts on the same object.
    if (m_thread && m_thread->joinable() && !JoinEngineThread(m_thread))
        return false;
    IsTerminate(false);
    m_creating.Set(false);
    m_created.Set(false);
    m_thread = StartEngineThread("job-files", [this] { Entry(); });
    return m_thread != nullptr;
}

void CCreateFileInfoBaseThread::InsertRetryFileId(const std::string&) {}

void CCreateFileInfoBaseThread::join()
{
    JoinEngineThread(m_thread);
}

bool CCreateFileInfoBaseThread::WaitForWorkRoom(std::size_t limit, const std::function<bool()>& stopped)
{
    // The fallback of a wait that nothing woke; files leave the work list
    // on other paths than the schedule workers' items too.
    constexpr std::chrono::seconds kLookAgain{1};
    while (!stopped()) {
        const std::shared_ptr<CScheduleBaseThread> schedule = m_job->GetScheduleThread();
        if (!schedule || static_cast<std::size_t>(schedule->GetWorkFileInfoCount()) <= limit)
            return true;
        // Only the producer's own flag under the work-list lock: the job
        // sets it whenever it stops, and then wakes this wait.
        schedule->WaitForWorkListRoom(limit, kLookAgain, [this] { return IsTerminate(); });
    }
    return false;
}
