#pragma once

// A job's files: the list it was given and the files added while it runs,
// the notice of a first file that its start-up waits for, and the routing of
// files and slices between the list and the schedule. The schedule is made
// by the job once its workers are (HoldSchedule().Set); from then on a file
// added goes to the schedule, which lists it, and a slice found goes to the
// schedule as well. The schedule is assigned under the same lock that routes,
// so no file falls between the two, and a file added is counted in the job's
// file count under it too.
//
// Lock order (a lock is taken only while none after it in its line is
// held):
//   schedule lock > the schedule's locks > the list's locks;
//   schedule lock > the job's counters' locks (the file count here, the
//     byte and completed counts in the schedule's InsertWorkingFileInfo);
//   schedule lock > first-file lock > the list's locks.
// Under a HoldSchedule the job takes its thread-list lock (the job's note
// gives where the schedule lock stands among its locks).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/filemodel/FileInfoList.h"

class CFileSlice;
class CJobCounter;
class CScheduleBaseThread;
class CTransferFileInfo;

class CJobFileRegistry {
public:
    // fileCount is the job's count of its files; stopRequested is the job's
    // stop request, read under the first-file lock. Both outlive the
    // registry's use.
    CJobFileRegistry(std::shared_ptr<CFileInfoList> list, CJobCounter& fileCount,
                     const std::atomic<bool>& stopRequested);
    ~CJobFileRegistry();
    CJobFileRegistry(const CJobFileRegistry&) = delete;
    CJobFileRegistry& operator=(const CJobFileRegistry&) = delete;

    // The list itself: the workers are made with it, and its own queries
    // need no routing.
    const std::shared_ptr<CFileInfoList>& List() const { return m_list; }

    // ---- the schedule ----
    // The schedule slot under the schedule lock, for as long as the hold
    // lives: the job assigns the schedule through it, and gives it stop
    // items or more sessions under the lock.
    class ScheduleHold {
    public:
        explicit operator bool() const { return m_schedule != nullptr; }
        CScheduleBaseThread* operator->() const { return m_schedule.get(); }
        void Set(std::shared_ptr<CScheduleBaseThread> schedule) { m_schedule = std::move(schedule); }

    private:
        friend class CJobFileRegistry;
        ScheduleHold(std::mutex& mutex, std::shared_ptr<CScheduleBaseThread>& schedule)
            : m_lock(mutex), m_schedule(schedule)
        {
        }

        std::unique_lock<std::mutex> m_lock;
        std::shared_ptr<CScheduleBaseThread>& m_schedule;
    };
    ScheduleHold HoldSchedule() { return ScheduleHold(m_scheduleMutex, m_schedule); }
    // A copy of the schedule pointer (none before it is made).
    std::shared_ptr<CScheduleBaseThread> Schedule();

    // ---- files and slices ----
    // To the schedule once there is one, else to the list; a file taken is
    // counted. The first-file notice is given either way: a waiting start-up
    // checks again.
    void InsertFileInfo(const std::shared_ptr<CFileInfo>& file);
    // The job's file count set to the list's, under the lock InsertFileInfo
    // counts under: a file added while the job starts is counted once, by
    // the list or by the add.
    void CountListedFiles();
    // Counts a file the job puts into the list itself, with its insert and
    // under the same lock as the count above: a file announced as the job
    // starts is counted once, never set back to the list's count between its
    // count and its insert. insert returns whether the list took the file.
    bool InsertCounted(const std::function<bool()>& insert);
    // A file the list took already, handed to the schedule when there is
    // one.
    void ScheduleListedFile(const std::shared_ptr<CFileInfo>& file);
    void EraseFileInfo(const std::shared_ptr<CFileInfo>& file);
    // EraseFileInfo for each file, the list's locks taken once. Only where
    // the list keeps its files in the database; a failed file and one
    // passed over stay. What the completed ones held, by the counting rule,
    // goes into the list's tally for a later run of the job.
    void EraseFileInfos(const std::vector<std::shared_ptr<CFileInfo>>& files);
    // How a run of the job counts a completed file it finds in the list: the
    // schedule of each run sets it, as it counts such records itself.
    using ReleasedCount = std::function<ReleasedFiles(const CFileInfoList&, const CTransferFileInfo&)>;
    void CountReleasedFilesBy(ReleasedCount rule);
    std::shared_ptr<CFileInfo> GetFileInfo(const std::string& uniqueId) const;
    // Into the file's record, and to the schedule when there is one.
    void InsertFileSlice(const std::string& uniqueId, const std::shared_ptr<CFileSlice>& slice);
    // The pushes to the schedule: false before it is made.
    bool PushCreateFileSlice();
    bool PushCreateFileSlice(const std::string& uniqueId, const std::shared_ptr<CFileSlice>& slice);
    bool PushAttachFileCompleted(const std::string& uniqueId);
    void PushRecreateFileSlice(const std::string& uniqueId);
    bool IsMaxFileError() const;
    // The schedule's counts; 0 before it is made.
    int GetWorkFileInfoCount();
    int GetCreateFileSliceCount();

    // ---- the first-file notice ----
    void NotifyFirstFileInfo();
    // Returns at the next first-file notice, as soon as the list holds a
    // file or is finished, or when the job is told to stop. A notice given
    // after GetFirstFileInfoNoticeCount returned `seen` also ends it.
    void WaitFirstFileInfo();
    void WaitFirstFileInfo(std::uint64_t seen);
    std::uint64_t GetFirstFileInfoNoticeCount();
    // Ends the waits once the stop request is set. Notified under the
    // first-file lock, so a waiter that checked the request before it was
    // set is already waiting when the notice comes.
    void WakeForStop();

private:
    bool FirstFileInfoPendingLocked() const;

    const std::shared_ptr<CFileInfoList> m_list;
    CJobCounter& m_fileCount;
    const std::atomic<bool>& m_stopRequested;
    std::mutex m_scheduleMutex;
    // Assigned under the schedule lock once the workers are made.
    std::shared_ptr<CScheduleBaseThread> m_schedule;
    // Its own lock: erases come from under the schedule's work-list lock,
    // which is taken under the schedule lock.
    std::mutex m_releasedCountMutex;
    ReleasedCount m_releasedCount;
    std::mutex m_firstFileMutex;
    std::condition_variable m_firstFileCondition;
    // Under the first-file lock.
    std::uint64_t m_firstFileNotices = 0;
};
