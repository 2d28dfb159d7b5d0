#pragma once

// A small job for the tests to own: the workers move "files" through the
// queues without any network, and the job body is the test's to script.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings/PropertyDataBase.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/WorkerThreadBases.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/WaitUntil.h"

namespace tolv::test {

// A gate that threads wait at until the test opens it.
class Gate {
public:
    void Open();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

// Settings of a job whose logs (basic, HTTP) are on.
std::shared_ptr<CPropertyDataBase> JobSettings(const std::string& transferId = "job-1");
std::shared_ptr<CUploadFileInfo> UploadFile(const std::string& id, std::uint64_t size = 10);
// Every line of the job's log of that kind ("BASIC", "HTTP", "TRANSFERERROR").
std::string ReadJobLog(const std::wstring& logFolder, const std::string& kind);
// Waits (bounded, against a hang only) until the text appears in that log.
bool WaitForJobLog(const std::wstring& logFolder, const std::string& kind, const std::string& text);

class TestJob;

// Pops schedule items: a create-slice request hands the next file of the
// list that has none yet to the transfer threads; a stop item ends it.
class TestSchedule : public CScheduleBaseThread {
public:
    TestSchedule(TestJob& job, CTransferQueue* queue);

    std::shared_ptr<CFileInfo> GetNextFileInfo() override;
    bool InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file) override;
    void RemoveTransferCompletedFileInfo() override {}
    bool LoadResumeFile(const std::shared_ptr<CTransferFileInfo>&, const std::wstring&) override
    {
        return false;
    }

    using CScheduleBaseThread::Run;
    std::int32_t QueuedItems() const { return m_scheduleQueue.Count(); }
    // Threads wait here before their first pop.
    Gate startGate;
    std::atomic<int> ended{0};

protected:
    void Entry() override;

private:
    TestJob& m_job;
    std::mutex m_handOutMutex;
    int m_nextPosition = 0;
};

// Moves a slice by counting its file complete.
class TestTransferThread : public CTransferBaseThread {
public:
    TestTransferThread(int index, TestJob& job, CTransferQueue* queue);
    bool started = false;

protected:
    void Entry() override;

private:
    TestJob& m_testJob;
};

// Inserts the job's prepared files, then finishes the list.
class TestProducer : public CCreateFileInfoBaseThread {
public:
    TestProducer(TestJob& job, std::vector<std::shared_ptr<CFileInfo>> files, bool finishList);

protected:
    void Entry() override;

private:
    TestJob& m_testJob;
    std::vector<std::shared_ptr<CFileInfo>> m_files;
    bool m_finishList;
};

// Its own owner (the slots part is made first), so a test sets the calls it
// watches on the job itself.
class TestJob : public CSlotJobOwner, public CTransferManagerBaseThread {
public:
    explicit TestJob(std::shared_ptr<CPropertyDataBase> settings = JobSettings(),
                     std::shared_ptr<CAdditionFileInfoQueue> announced = nullptr,
                     std::shared_ptr<CFileInfoList> list = nullptr);
    ~TestJob() override;

    // The job body; by default StandardEntry.
    std::function<void(TestJob&, bool, bool)> body;
    // A run as an upload job runs it: start-up under runMutex, the wait,
    // the stop of the children and the end in the order pause, cancel,
    // error, limit, complete.
    void StandardEntry(bool repeatRun, bool waitMonitoring);

    // Files the producer will insert.
    std::vector<std::shared_ptr<CFileInfo>> files;
    int sessions = 2;
    // Whether the producer tells the list that no more files come.
    bool finishList = true;
    bool incRunThreadResult = true;
    std::vector<int> incRunThreadCalls;
    std::vector<std::wstring> sentEndStates;
    std::vector<std::string> events;
    std::mutex eventsMutex;
    void Event(const std::string& event);
    std::vector<std::string> Events();

    bool IncRunThread(int count) override;
    bool CreateFileInfoThread() override;
    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    bool SendTransferCompleted(const std::wstring& endState, CTransferError& error) override;

    std::shared_ptr<TestSchedule> Schedule();
    std::shared_ptr<CPropertyDataBase> GetSettingsForTest() const { return propertyData; }
    using CTransferManagerBaseThread::adapter;
    using CTransferManagerBaseThread::runMutex;
    using CTransferManagerBaseThread::transferQueue;
    using CTransferManagerBaseThread::transferThreadCount;
    using CTransferManagerBaseThread::transferThreadMutex;

protected:
    void Entry(bool repeatRun, bool waitMonitoring) override;
};

// Steady time the tests move by hand.
class ManualSteadyClock {
public:
    ManualSteadyClock();
    ~ManualSteadyClock();
    void Advance(std::chrono::microseconds step);
    void AdvanceMs(long long milliseconds) { Advance(std::chrono::milliseconds(milliseconds)); }

private:
    static CTolvClock::SteadyTime Now();
};

} // namespace tolv::test
