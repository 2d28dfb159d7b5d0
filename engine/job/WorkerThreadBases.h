#pragma once

// The abstract bases of a job's workers. The upload, download and variant
// engines derive from them and supply the work loop (Entry); the job creates
// the workers, starts them, tells them to stop, joins and destroys them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/thread/StopSignal.h"
#include "common/util/LockedField.h"
#include "engine/job/WorkQueues.h"

namespace boost {
class thread;
}

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;
class CTolvCURL;
class CTransferFileInfo;
class CTransferManagerBaseThread;

// One object per job that runs one schedule thread per session, all in the
// subclass's Entry on this object. They pop requests from the object's own
// schedule queue, keep the lists of files being sliced and push slices into
// the job's transfer queue.
class CScheduleBaseThread {
public:
    CScheduleBaseThread(std::shared_ptr<CPropertyDataBase> settings,
                        std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    virtual ~CScheduleBaseThread();
    CScheduleBaseThread(const CScheduleBaseThread&) = delete;
    CScheduleBaseThread& operator=(const CScheduleBaseThread&) = delete;

    // Starts one schedule thread per session, the count read through the
    // pointer before each start. A thread that cannot start is skipped.
    virtual void Run(std::int64_t sliceSize, std::int32_t* sessionCount);
    // False when the thread could not be started.
    bool IncScheduleThread();
    // One stop item: the next schedule thread to pop it ends.
    bool DecScheduleThread();
    // One stop item per thread ever started.
    void PushTerminate();
    std::int32_t ThreadCount();
    // Waits for every schedule thread; the stop items must be pushed first.
    void join();

    void PushCreateFileSlice(const std::string& uniqueId);
    void PushCreateFileSlice(const std::string& uniqueId, std::uint64_t startOffset, std::uint64_t endOffset);
    void PushRecreateFileSlice(const std::string& uniqueId);
    void PushAttachFileCompleted(const std::string& uniqueId);
    void PushTransferSkip(const std::string& uniqueId);
    std::int32_t GetCreateFileSliceCount() const { return m_scheduleQueue.GetCreateFileSliceCount(); }
    // Ends the pause of a worker that found nothing to cut (a slice finished).
    void WakePausedWorkers() { m_scheduleQueue.WakePaused(); }
    // Ends the pause of one worker that waits for a file to be let go of.
    void WakeForFile() { m_scheduleQueue.WakeForFile(); }
    void ClearScheduleQueue() { m_scheduleQueue.Clear(); }

    // Files whose slices are being created.
    std::int32_t GetWorkFileInfoCount() const;
    std::string GetWorkFileInfoItem(int n) const;
    bool HasWorkFileInfo(const std::string& uniqueId) const;
    void PushFrontWorkFileInfo(const std::string& uniqueId);
    void EraseWorkFileInfo(int n);
    void EraseWorkFileInfo(const std::string& uniqueId);
    // The producer's back-pressure: waits while the work list holds more
    // than limit files, at most wait. Files leaving the list end it as soon
    // as it is down to limit; so does WakeWorkListWaiters once stopped() is
    // true. stopped() is asked under the work-list lock before every sleep,
    // so it must take no lock but its own.
    void WaitForWorkListRoom(std::size_t limit, std::chrono::milliseconds wait,
                             const std::function<bool()>& stopped);
    void WakeWorkListWaiters();
    // How many wait for room now.
    int WorkListRoomWaiters() const { return m_roomWaiters.load(); }

    // Files whose slices have all been created, in that order, until the
    // worker lets go of them. Held by their records: the worker that lets
    // go of them does not look each one up again.
    std::int32_t GetCreationSliceCompletedFileInfoCount() const;
    void InsertCreationSliceCompletedFileInfo(std::shared_ptr<CTransferFileInfo> file);

    // Chooses the file's slice size unless it has one (base rule for uploads).
    virtual void SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file);
    // The slice budget: slices in preparation or in flight for each session,
    // with the job's slice size.
    virtual int SlicesAheadPerSession(std::int64_t) const { return 2; }

    virtual std::shared_ptr<CFileInfo> GetNextFileInfo() = 0;
    virtual bool InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file) = 0;
    virtual void RemoveTransferCompletedFileInfo() = 0;
    // True when the file's slices were rebuilt from the description.
    virtual bool LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                                const std::wstring& resumeInfo) = 0;

protected:
    virtual void Entry() = 0;
    // Starts one thread on Entry and lists it; caller holds the thread-list lock.
    bool StartScheduleThread();
    // Called without the work-list lock after files may have left the list
    // (by the workers after each item): ends a wait for room that now has it.
    void NoteWorkListRoom();

    // Held by the subclass's threads while one of them claims the file whose
    // next slice it will cut; taken before the work-list lock.
    std::mutex m_sliceCreationMutex;
    std::mutex m_threadListMutex;
    std::vector<std::shared_ptr<boost::thread>> m_threads;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    // The job's live session count; read without a lock of ours.
    std::int32_t* m_sessionCount = nullptr;
    std::int64_t m_sliceSize = 0;
    CScheduleQueue m_scheduleQueue;
    CTransferQueue* m_transferQueue;
    mutable std::mutex m_workListMutex;
    std::deque<std::string> m_workList;
    mutable std::mutex m_completedListMutex;
    std::deque<std::shared_ptr<CTransferFileInfo>> m_completedList;

private:
    // The waits for room, and the largest limit among them, changed under
    // the work-list lock; the count is read without it too, so that
    // NoteWorkListRoom takes no lock while nobody waits.
    std::condition_variable m_workListRoom;
    std::size_t m_roomLimit = 0;
    std::atomic<int> m_roomWaiters{0};
};

// One object per transfer thread. Owns the thread's HTTP client; the
// subclass's constructor starts the thread on its Entry, which pops slices
// from the job's transfer queue until it meets a stop item.
class CTransferBaseThread {
public:
    CTransferBaseThread(int index, CTransferManagerBaseThread* job,
                        std::shared_ptr<CPropertyDataBase> settings,
                        std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    virtual ~CTransferBaseThread();
    CTransferBaseThread(const CTransferBaseThread&) = delete;
    CTransferBaseThread& operator=(const CTransferBaseThread&) = delete;

    void Terminate() { m_terminate.Set(true); }
    // Returns at once when the thread was never started or is joined.
    void join();

protected:
    virtual void Entry() = 0;
    // For the subclass's constructor: starts the thread on Entry with the
    // engine's stack; false when it could not be started.
    bool StartThread();

    std::shared_ptr<boost::thread> m_thread;
    CTransferQueue* m_transferQueue;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CTolvCURL> m_curl;
    LockedField<bool> m_terminate{false};
    int m_index;
    CTransferManagerBaseThread* m_job;
};

// The one producer thread of a job, which turns the requested files into
// file records of the job's list.
class CCreateFileInfoBaseThread {
public:
    CCreateFileInfoBaseThread(CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings);
    virtual ~CCreateFileInfoBaseThread();
    CCreateFileInfoBaseThread(const CCreateFileInfoBaseThread&) = delete;
    CCreateFileInfoBaseThread& operator=(const CCreateFileInfoBaseThread&) = delete;

    // Clears the flags and starts (or starts again) the producer thread.
    bool Run();
    // True ends a pause of the producer at once.
    void IsTerminate(bool value) { value ? m_terminate.Stop() : m_terminate.Reset(); }
    bool IsTerminate() const { return m_terminate.IsStopped(); }
    void IsCreatingFileInfo(bool value) { m_creating.Set(value); }
    bool IsCreatingFileInfo() const { return m_creating.Get(); }
    bool IsCreatedFileInfo() const { return m_created.Get(); }
    virtual void InsertRetryFileId(const std::string& uniqueId);
    void join();
    // The back-pressure of a producer: while the job's schedule holds more
    // than limit files in work, waits until files leave it, asking again at
    // least once a second; false, at once, when stopped() is or becomes true
    // (the job wakes the wait when it stops the producer).
    bool WaitForWorkRoom(std::size_t limit, const std::function<bool()>& stopped);

protected:
    virtual void Entry() = 0;

    std::shared_ptr<boost::thread> m_thread;
    CTransferManagerBaseThread* m_job;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    // The pause between the producer's rounds: false when the producer was
    // told to end, at once or during the pause.
    bool PauseUnlessTerminated(std::chrono::milliseconds pause) const { return m_terminate.WaitFor(pause); }

    CStopSignal m_terminate;
    LockedField<bool> m_creating{false};
    // Set by the download producers themselves.
    LockedField<bool> m_created{false};
};
