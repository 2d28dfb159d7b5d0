/*
 * Provides a small working transfer job for the job tests: a producer thread fills the file list,
 * a schedule thread turns requests into queue items, and transfer threads book each item as done
 * without moving data. TestJob starts them in a fixed order, waits for the transfer, ends the
 * threads and then reports one end state. Around it are a gate to hold a thread back, builders for
 * settings and files, log readers and a steady clock that moves only on demand.
 */
#include "tests/engine/job/JobTestSupport.h"

#include <thread>

#include <boost/filesystem.hpp>

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// A gate is never closed again: opening frees all waiters, and later calls of Wait return at once.
void Gate::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_condition.notify_all();
}

void Gate::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a gate opened before the wait began as well as spurious wake-ups.
    m_condition.wait(lock, [this] { return m_open; });
}

std::shared_ptr<CPropertyDataBase> JobSettings(const std::string& transferId)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(transferId);
    // Both logs are switched on so that tests can read them back with ReadJobLog.
    settings->SetBasicLog(true);
    settings->SetHttpLog(true);
    return settings;
}

std::shared_ptr<CUploadFileInfo> UploadFile(const std::string& id, std::uint64_t size)
{
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId(id);
    file->SetFileName(Utf8ToWide(id));
    file->SetFileSize(size);
    return file;
}

// Joins all logs of one kind in directory order, which need not be the order of time. A missing
// folder gives an empty text, so callers can poll before the first log exists.
std::string ReadJobLog(const std::wstring& logFolder, const std::string& kind)
{
    namespace fs = boost::filesystem;
    std::string all;
    const fs::path folder(WideToUtf8(logFolder));
    boost::system::error_code error;
    if (!fs::is_directory(folder, error))
        return all;
    const std::string suffix = "_TOLVANE_" + kind + ".LOG";
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test comes first because the subtraction below would wrap around for a
        // shorter name. A name that is only the suffix is left out as well.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            all += ReadWholeFile(it->path().string());
    }
    return all;
}

bool WaitForJobLog(const std::wstring& logFolder, const std::string& kind, const std::string& text)
{
    return WaitUntil([&] { return ReadJobLog(logFolder, kind).find(text) != std::string::npos; });
}

// ---- TestSchedule ----

TestSchedule::TestSchedule(TestJob& job, CTransferQueue* queue)
    : CScheduleBaseThread(job.GetSettingsForTest(), job.Files().List(), queue), m_job(job)
{
}

// Hands out each list position once. The position moves only when a file was found, so a call at
// the end of the list can be repeated after another file arrives.
std::shared_ptr<CFileInfo> TestSchedule::GetNextFileInfo()
{
    std::lock_guard<std::mutex> lock(m_handOutMutex);
    std::shared_ptr<CFileInfo> file = m_fileInfoList->GetFileInfo(m_nextPosition);
    if (file)
        ++m_nextPosition;
    return file;
}

bool TestSchedule::InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file)
{
    // The file must be in the list before the request is queued, since the schedule thread may
    // take the request at once. A refused file gets no request.
    if (!m_fileInfoList->InsertFileInfo(file))
        return false;
    // A file that arrives after the first requests gets a request of its own.
    PushCreateFileSlice(std::string());
    return true;
}

void TestSchedule::Entry()
{
    // Requests may pile up in the queue until the job opens this gate.
    startGate.Wait();
    for (;;) {
        const std::shared_ptr<CScheduleItem> item = m_scheduleQueue.Pop();
        if (item->GetScheduleType() == SCHEDULE_TYPE_TERMINATE) {
            ++ended;
            return;
        }
        if (item->GetScheduleType() != SCHEDULE_TYPE_CREATE_FILE_SLICE)
            continue;
        // A request that finds no file left is dropped.
        if (const std::shared_ptr<CFileInfo> file = GetNextFileInfo()) {
            auto slice = std::make_shared<CTransferItem>();
            slice->SetUniqueId(file->GetUniqueId());
            // One item covers the whole file, and the transfer thread adds this end offset as its
            // byte count: a file of 100 bytes counts as 100.
            slice->SetTransferEndOffset(file->GetFileSize());
            m_transferQueue->Push(slice);
        }
    }
}

// ---- TestTransferThread ----

TestTransferThread::TestTransferThread(int index, TestJob& job, CTransferQueue* queue)
    : CTransferBaseThread(index, &job, job.GetSettingsForTest(), job.Files().List(), queue), m_testJob(job)
{
    // By now the base and m_testJob are ready for Entry, which may run before the constructor
    // returns. A class derived from this one could not rely on its own members there.
    started = StartThread();
}

void TestTransferThread::Entry()
{
    for (;;) {
        const std::shared_ptr<CTransferItem> item = m_transferQueue->Pop();
        // Ends only the thread that took the item.
        if (item->GetTransferItemType() == TRANSFER_ITEM_TYPE_TERMINATE)
            return;
        // Bytes and id are booked before completion is posted, so whoever that wakes finds them
        // counted.
        m_testJob.IncTransferTotalBytes(item->GetTransferEndOffset());
        m_testJob.PushTransferCompletedId(item->GetUniqueId());
        m_testJob.PostTransferCompleted(true);
    }
}

// ---- TestProducer ----

TestProducer::TestProducer(TestJob& job, std::vector<std::shared_ptr<CFileInfo>> files, bool finishList)
    : CCreateFileInfoBaseThread(&job, job.GetSettingsForTest()), m_testJob(job), m_files(std::move(files)),
      m_finishList(finishList)
{
}

void TestProducer::Entry()
{
    IsCreatingFileInfo(true);
    for (const std::shared_ptr<CFileInfo>& file : m_files) {
        if (IsTerminate())
            break;
        // The size is added first, so a listed file is never missing from the total.
        m_testJob.IncTotalBytes(file->GetFileSize());
        m_testJob.Files().InsertFileInfo(file);
    }
    if (m_finishList)
        m_testJob.IsFinishAdditionFile(true);
    IsCreatingFileInfo(false);
    // Frees a job waiting for its first file even when there was none. It comes after the finish
    // flag, so the woken job sees the final state.
    m_testJob.Files().NotifyFirstFileInfo();
}

// ---- TestJob ----

TestJob::TestJob(std::shared_ptr<CPropertyDataBase> settings,
                 std::shared_ptr<CAdditionFileInfoQueue> announced, std::shared_ptr<CFileInfoList> list)
    : CTransferManagerBaseThread(static_cast<CSlotJobOwner&>(*this), std::move(settings),
                                 list ? list : std::make_shared<CFileInfoList>(), std::move(announced),
                                 CSpeedCheckData(), true, nullptr)
{
    Files().List()->UseDb(false);
}

TestJob::~TestJob()
{
    // Waits while the members and overrides of TestJob still exist; in the base destructor it
    // would be too late for a running Entry.
    join();
}

void TestJob::Event(const std::string& event)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(event);
}

std::vector<std::string> TestJob::Events()
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events;
}

// A test can replace the whole run by setting body; otherwise the standard run is used.
void TestJob::Entry(bool repeatRun, bool waitMonitoring)
{
    if (body)
        body(*this, repeatRun, waitMonitoring);
    else
        StandardEntry(repeatRun, waitMonitoring);
}

void TestJob::StandardEntry(bool repeatRun, bool waitMonitoring)
{
    // Held until the threads run and the job is marked as started, so that nobody taking this
    // mutex meets a half-built job. It is released before the long wait for completion.
    std::unique_lock<std::mutex> runLock(runMutex);
    WriteLogLine(LOG_LEVEL_BASIC, L"Upload Start");
    WritePropertyDataLog();
    // A refused start ends with the error callback alone: no thread exists yet and no end state is
    // sent.
    if (!CallbackTransferStart()) {
        CallbackTransferError();
        return;
    }
    PushMFTStartTransfer(true, repeatRun);
    // Read before the producer starts, so that a notice given between the check below and the wait
    // is not lost.
    const std::uint64_t seen = Files().GetFirstFileInfoNoticeCount();
    CreateFileInfoThread();
    const CFileInfoList& list = *Files().List();
    if (list.FileInfoListCount() == 0 && list.GetFileInfoOrderSize() == 0 && !list.IsFinishAdditionFile())
        Files().WaitFirstFileInfo(seen);
    Event("started");
    CreateScheduleThread();
    CreateTransferThread(sessions);
    RunScheduleThread();
    Schedule()->startGate.Open();
    CreateTransferStatusThread();
    RunTransferStatusThread();
    RunSessionManagerThread();
    StartTransferStatus();
    SetTransferStart(true);
    runLock.unlock();

    WaitTransferCompleted();
    // The threads block on their queues, so the request to end must go out before they are joined.
    PushChildThreadsTerminate();
    WaitChildThreads();

    std::wstring endState;
    // The order decides when several apply: pause wins over cancel, and both win over an error. In
    // each branch the monitoring report goes out before the callback.
    if (IsPause()) {
        PushMFTTransferStatus(TRANSFER_STATE_PAUSE);
        Event("pause");
        CallbackTransferPause();
        endState = L"pause";
    } else if (IsTerminate()) {
        PushMFTTransferStatus(TRANSFER_STATE_CANCEL);
        Event("cancel");
        CallbackTransferCancel();
        endState = L"cancel";
    } else if (IsTransferError() || IsTransferErrorAndSkipFile() || Files().IsMaxFileError()) {
        PushMFTTransferStatus(TRANSFER_STATE_ERROR);
        Event("error");
        CallbackTransferError();
        endState = L"error";
    } else {
        PushMFTTransferStatus(TRANSFER_STATE_COMPLETE);
        Event("complete");
        CallbackTransferCompleted();
        endState = L"complete";
    }
    if (waitMonitoring)
        CallbackWaitMftCompleted();
    CTransferError error = GetJobError();
    SendTransferCompleted(endState, error);
    SetTransferStart(false);
}

// Starts no thread; it notes the request and gives the answer the test has set, adding to the
// count only when that answer is true.
bool TestJob::IncRunThread(int count)
{
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    incRunThreadCalls.push_back(count);
    if (incRunThreadResult)
        transferThreadCount += count;
    return incRunThreadResult;
}

bool TestJob::CreateFileInfoThread()
{
    createFileInfoThread = std::make_shared<TestProducer>(*this, files, finishList);
    return createFileInfoThread->Run();
}

// Only creates the object; its thread starts later, so a test can count queued items that nobody
// takes.
bool TestJob::CreateScheduleThread()
{
    Files().HoldSchedule().Set(std::make_shared<TestSchedule>(*this, &transferQueue));
    return true;
}

bool TestJob::CreateTransferThread(int count)
{
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_shared<TestTransferThread>(i, *this, &transferQueue);
        // Threads started before a failure stay in the list and in the count.
        if (!thread->started)
            return false;
        transferThreads.push_back(thread);
        ++transferThreadCount;
    }
    return true;
}

bool TestJob::SendTransferCompleted(const std::wstring& endState, CTransferError&)
{
    sentEndStates.push_back(endState);
    Event("sent " + WideToUtf8(endState));
    return true;
}

std::shared_ptr<TestSchedule> TestJob::Schedule()
{
    // The unchecked cast holds because CreateScheduleThread above stores only a TestSchedule;
    // before that call the result is null.
    return std::static_pointer_cast<TestSchedule>(GetScheduleThread());
}

// ---- ManualSteadyClock ----

namespace {
// Shared by all clock objects and never reset, so time runs on from test to test and only
// differences mean something.
std::atomic<long long> g_manualSteadyMicroseconds{1000000000};
}

ManualSteadyClock::ManualSteadyClock()
{
    CTolvClock::SetSteadySource(&Now);
}

// Removes the source whoever set it, so only one clock object should exist at a time.
ManualSteadyClock::~ManualSteadyClock()
{
    CTolvClock::SetSteadySource(nullptr);
}

void ManualSteadyClock::Advance(std::chrono::microseconds step)
{
    g_manualSteadyMicroseconds += step.count();
}

CTolvClock::SteadyTime ManualSteadyClock::Now()
{
    return CTolvClock::SteadyTime(std::chrono::microseconds(g_manualSteadyMicroseconds.load()));
}

} // namespace tolv::test
