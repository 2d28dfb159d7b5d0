/*
 * Lets a test drive a CActivateTransferManagerThread with jobs whose end the test decides, and
 * read the calls back as plain strings. StubJobFactory makes the jobs and gives each an erase sink
 * bound to the dispatcher that attached itself. A job's Run starts a thread that sleeps until
 * Terminate or Finish; unless the run was paused, the thread then hands the request to
 * PushEraseTransfer. Jobs, factory and recording fakes hold a CallRecord by reference, so it must
 * outlive them, and sharing one makes the order of calls across them comparable. Behaviours,
 * refusals, held and stored requests have to be set before the dispatcher asks for them.
 */
#pragma once

// Stub jobs and recording neighbours for the dispatcher tests. A stub job
// runs a real thread that waits until it is terminated or told to finish,
// then ends as a real job does: paused (stays), or with its erase item.

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/util/TextConversion.h"
#include "engine/job/EngineThread.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tests/support/WaitUntil.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolv::test {

// Everything the stubs and fakes were asked, in order.
class CallRecord {
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // Returns a copy, so a test can walk the events while job threads go on adding.
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Matches the whole event text, not a prefix: "Run t1" does not match "Run t10", and an event
    // with flags needs them spelled out, as in "Terminate t1 101".
    bool Has(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& e : m_events)
            if (e == event)
                return true;
        return false;
    }
    int Count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const std::string& e : m_events)
            count += e == event ? 1 : 0;
        return count;
    }
    // Position of the first event, -1 when none.
    int IndexOf(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i] == event)
                return static_cast<int>(i);
        // When comparing positions, check first that the earlier event is there: a missing one
        // gives -1, which is less than a found 0 and would pass for "came before".
        return -1;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Set per transfer id through the factory. StubJob itself reads runFails and holdAfterPause;
// endsInError reaches a command job through its own field, which the factory copies over.
struct StubBehaviour {
    bool runFails = false;
    bool endsInError = false; // command jobs: a run that ends not paused is a failure
    // A paused run shows its pause, then its thread stays inside the run
    // until Release.
    bool holdAfterPause = false;
};

// The thread mechanics shared by both stub kinds.
template <typename Base> class StubJob : public Base {
public:
    // Members are initialised in the order they are declared, so m_request must stay declared
    // before m_id, which reads the id from it after the parameter has been moved away.
    StubJob(CallRecord& record, std::shared_ptr<CTransferBaseInfo> request,
            std::function<void(std::shared_ptr<CTransferBaseInfo>)> pushErase, StubBehaviour behaviour)
        : m_record(record), m_request(std::move(request)), m_id(m_request->GetTransferId()),
          m_pushErase(std::move(pushErase)), m_behaviour(behaviour)
    {
    }
    // Joins before the members the thread uses are destroyed. It sets no flag itself, so a run
    // still waiting must first be ended by Terminate or Finish, and by Release when it is held
    // after a pause.
    ~StubJob() override { JoinEngineThread(m_thread); }

    bool Run() override
    {
        // Recorded before the failure check, so a failed start still shows as an attempt. Such a
        // start makes no thread and pushes no erase item.
        m_record.Add("Run " + m_id);
        if (m_behaviour.runFails)
            return false;
        // The thread of an earlier run must be gone before the flags are cleared, or it could miss
        // its own end signal. After a held pause this blocks until Release.
        JoinEngineThread(m_thread);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Clears what the last run left, so a Terminate or Finish given before Run has no
            // effect on the new run. m_running is set before the thread starts, so IsRunning is
            // already true when Run returns.
            m_terminated = m_finish = m_pause = m_paused = m_released = false;
            m_running = true;
        }
        m_thread = StartEngineThread("stub-job", [this] { Body(); });
        return m_thread != nullptr;
    }
    void TrayTransferStart() override { m_record.Add("TrayTransferStart " + m_id); }
    void ShowWaiting() override { m_record.Add("ShowWaiting " + m_id); }
    std::int64_t RequesterUid() const override { return m_request->GetRequesterUid(); }
    void join() override
    {
        m_record.Add("join " + m_id);
        // Called without m_mutex, because Body needs that mutex to get to its end.
        JoinEngineThread(m_thread);
    }
    // Only asks for the end and returns; the thread acts on it later. Of the arguments only pause
    // changes the outcome, the other two are just recorded: Terminate(true, false, true) on "t1"
    // gives "Terminate t1 101".
    void Terminate(bool pause, bool byCommand, bool stopRetry) override
    {
        m_record.Add("Terminate " + m_id + " " + Flag(pause) + Flag(byCommand) + Flag(stopRetry));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_terminated = true;
        m_pause = pause;
        m_condition.notify_all();
    }
    // Tells that the run has ended as paused, not that a pause was asked for, so it stays false
    // until the thread has handled Terminate.
    bool IsPause() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paused;
    }
    // With holdAfterPause this stays true while IsPause is true as well, until Release: the window
    // in which a job shows its pause but its run has not ended.
    bool IsRunning() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    void IsResume(bool value) override { m_record.Add("IsResume " + m_id + " " + Flag(value)); }

    // Lets a run held after its pause end.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is kept until the next Run, so a Release that comes before the pause still lets
        // the run through.
        m_released = true;
        m_condition.notify_all();
    }
    // Ends the run as completed.
    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finish = true;
        m_condition.notify_all();
    }
    const std::string& Id() const { return m_id; }

protected:
    static std::string Flag(bool value) { return value ? "1" : "0"; }
    // How the run ended, under the job's mutex: finished, paused or cancelled.
    virtual void Ended(bool finished, bool paused) = 0;

    CallRecord& m_record;
    std::shared_ptr<CTransferBaseInfo> m_request;
    std::string m_id;
    // Also guards the state of the derived stubs. It is not recursive, so an Ended override must
    // write that state directly and not call a getter that locks.
    std::mutex m_mutex;

private:
    void Body()
    {
        bool paused = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers a signal given before the thread got here, as well as spurious
            // wake-ups.
            m_condition.wait(lock, [this] { return m_terminated || m_finish; });
            // Finish wins over Terminate when both came before the thread woke: with m_terminated,
            // m_pause and m_finish all true, paused is false and the run ends as completed.
            paused = m_terminated && m_pause && !m_finish;
            m_paused = paused;
            // Runs under the same lock that sets m_paused, so a reader that sees the pause also
            // sees the matching state of the derived job.
            Ended(m_finish, paused);
            if (paused && m_behaviour.holdAfterPause)
                m_condition.wait(lock, [this] { return m_released; });
            // Cleared before the erase item is pushed, so whoever handles that item finds the job
            // no longer running.
            m_running = false;
        }
        // Done after the lock is released, so the sink can lead to calls on this job without a
        // deadlock. A paused run pushes nothing, which leaves the job in place to be resumed.
        if (!paused)
            m_pushErase(m_request);
    }

    std::function<void(std::shared_ptr<CTransferBaseInfo>)> m_pushErase;
    StubBehaviour m_behaviour;
    std::shared_ptr<boost::thread> m_thread;
    std::condition_variable m_condition;
    bool m_terminated = false;
    bool m_finish = false;
    bool m_pause = false;
    bool m_paused = false;
    bool m_released = false;
    bool m_running = false;
};

class StubCommandJob : public StubJob<CCommandTransferJob> {
public:
    using StubJob::StubJob;

    void IsRetryTransfer(bool value) override { m_record.Add("IsRetryTransfer " + m_id + " " + Flag(value)); }
    bool IsTransferError() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }
    void PushRetryTransferEvent() override { m_record.Add("PushRetryTransferEvent " + m_id); }
    void PushYelCancel() override { m_record.Add("PushYelCancel " + m_id); }
    // Recorded only; IsRunning keeps following the stub's own thread.
    void SetRunning(bool running) override { m_record.Add("SetRunning " + m_id + " " + Flag(running)); }
    void TrayTransferCompleted() override { m_record.Add("TrayTransferCompleted " + m_id); }
    void TrayTransferCancel() override { m_record.Add("TrayTransferCancel " + m_id); }
    void TrayTransferError() override { m_record.Add("TrayTransferError " + m_id); }
    // The file list itself is not recorded, only the finish flag and the text.
    bool AddDownloadFiles(const WValue&, bool finish, const std::wstring& text) override
    {
        m_record.Add("AddDownloadFiles " + m_id + " " + Flag(finish) + " " + WideToUtf8(text));
        return true;
    }

    bool endsInError = false;

protected:
    // Just a cancelled run can count as a failure. With endsInError set, Terminate(false, ...)
    // gives an error, while Finish or a pause gives none. Each end overwrites the result of the
    // run before.
    void Ended(bool finished, bool paused) override { m_error = !finished && !paused && endsInError; }

private:
    bool m_error = false;
};

class StubPageJob : public StubJob<CPageTransferJob> {
public:
    using StubJob::StubJob;

    eWebpageTransferState GetTransferState() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }
    // Fills the text and returns the state under one lock, so the two agree. The text carries the
    // enum's number in the form {"state":N}.
    eWebpageTransferState GetWebpageTransferState(std::wstring& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = L"{\"state\":" + std::to_wstring(m_state) + L"}";
        return m_state;
    }
    // Sets the reported state without touching the thread; the end of the run overwrites it.
    void SetState(eWebpageTransferState state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
    }
    void WriteLog(const std::wstring& text) override
    {
        m_record.Add("WriteLog " + m_id + " " + WideToUtf8(text));
    }
    void RemoveResumeDb() override { m_record.Add("RemoveResumeDb " + m_id); }
    void CreateTransferCancelMftInfo() override { m_record.Add("CreateTransferCancelMftInfo " + m_id); }
    // One half of a two-sided handshake with SetCheckEraseThreadEvent: each sets its own flag and
    // returns whether both are now set. If the event comes first it gets false, and the later
    // enable gets true, so the side that completes the pair learns of it.
    bool SetEnableEraseTransferThread(bool value) override
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_enableErase = value;
        return m_enableErase && m_eraseEvent;
    }
    bool SetCheckEraseThreadEvent(bool value) override
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_eraseEvent = value;
        return m_eraseEvent && m_enableErase;
    }
    bool CheckEraseThreadEvent() override
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        return m_eraseEvent;
    }
    // Pushes the request at once on the caller's thread, whatever the run is doing, so an erase
    // item can come from here as well as from the end of the run.
    void PushEraseTransferThreadEvent() override
    {
        m_record.Add("PushEraseTransferThreadEvent " + m_id);
        m_pushEraseDirect(m_request);
    }
    void TrayTransferCompleted(const std::wstring& result) override
    {
        m_record.Add("TrayTransferCompleted " + m_id + " " + WideToUtf8(result));
    }
    void TrayTransferCancel(const std::wstring& result) override
    {
        m_record.Add("TrayTransferCancel " + m_id + " " + WideToUtf8(result));
    }
    void TrayTransferError(const std::wstring& result) override
    {
        m_record.Add("TrayTransferError " + m_id + " " + WideToUtf8(result));
    }
    bool AddMakeFilesInfo(const std::wstring& filesJson) override
    {
        m_record.Add("AddMakeFilesInfo " + m_id + " " + WideToUtf8(filesJson));
        return true;
    }
    void SetAskResumeResult(const std::wstring& answer) override
    {
        m_record.Add("SetAskResumeResult " + m_id + " " + WideToUtf8(answer));
    }
    void ConditionNotify() override { m_record.Add("ConditionNotify " + m_id); }

    // A second copy of the erase sink, needed because the one in StubJob is private. It must be
    // set before PushEraseTransferThreadEvent, since calling an empty std::function throws; the
    // factory does so right after making the job.
    std::function<void(std::shared_ptr<CTransferBaseInfo>)> m_pushEraseDirect;

protected:
    void Ended(bool finished, bool paused) override
    {
        m_state = finished ? WEBPAGE_TRANSFER_COMPLETE
                  : paused ? WEBPAGE_TRANSFER_PAUSE
                           : WEBPAGE_TRANSFER_CANCEL;
    }

private:
    std::mutex m_eraseMutex;
    bool m_enableErase = false;
    bool m_eraseEvent = false;
    // Run does not reset this: a job run again after a pause reports the pause until SetState or
    // the next end changes it.
    eWebpageTransferState m_state = WEBPAGE_TRANSFER_TRANSFERRING;
};

// Makes stub jobs and keeps every one it made, by transfer id in order.
class StubJobFactory : public CTransferJobFactory {
public:
    explicit StubJobFactory(CallRecord& record) : m_record(record) {}

    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override
    {
        return MakeCommand("upload", std::move(request));
    }
    std::shared_ptr<CCommandTransferJob>
    MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        return MakeCommand("download", std::move(request));
    }
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        return MakePage("page upload", std::move(request));
    }
    std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        return MakePage("page download", std::move(request));
    }

    // The dispatcher tells its factory who it is as it is made.
    void AttachDispatcher(CActivateTransferManagerThread* dispatcher) override { m_dispatcher = dispatcher; }
    // Affects jobs made afterwards; a job already made keeps the copy it was given.
    void SetBehaviour(const std::string& transferId, StubBehaviour behaviour)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_behaviours[transferId] = behaviour;
    }
    // An id whose jobs the factory refuses to make (the made call is still
    // recorded): a barrier that leaves no job behind.
    void Refuse(const std::string& transferId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.insert(transferId);
    }
    // The index picks among the jobs made for one id, oldest first: 0 is the first and 1 the one
    // made after it. Null when there is no such job yet, so a test can poll for it.
    std::shared_ptr<StubCommandJob> Command(const std::string& transferId, std::size_t index = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& jobs = m_commandJobs[transferId];
        return index < jobs.size() ? jobs[index] : nullptr;
    }
    std::shared_ptr<StubPageJob> Page(const std::string& transferId, std::size_t index = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& jobs = m_pageJobs[transferId];
        return index < jobs.size() ? jobs[index] : nullptr;
    }
    // Counts command and page jobs together. A refused make adds nothing here, though its "Make"
    // event is recorded.
    std::size_t MadeCount(const std::string& transferId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commandJobs[transferId].size() + m_pageJobs[transferId].size();
    }

private:
    // The dispatcher pointer is copied when the job is made, so AttachDispatcher has to come
    // before any make, and the dispatcher must outlive the threads of the jobs that push to it.
    std::function<void(std::shared_ptr<CTransferBaseInfo>)> EraseSink()
    {
        CActivateTransferManagerThread* dispatcher = m_dispatcher;
        return [dispatcher](std::shared_ptr<CTransferBaseInfo> request) {
            dispatcher->PushEraseTransfer(request);
        };
    }

    // The caller already holds m_mutex; locking it here again would deadlock. An id without a set
    // behaviour gets the defaults: it runs, does not fail and is not held.
    StubBehaviour BehaviourOf(const std::string& id)
    {
        const auto found = m_behaviours.find(id);
        return found == m_behaviours.end() ? StubBehaviour{} : found->second;
    }

    std::shared_ptr<CCommandTransferJob> MakeCommand(const char* kind, std::shared_ptr<CTransferInfo> request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string id = request->GetTransferId();
        m_record.Add(std::string("Make ") + kind + " " + id);
        if (m_refused.count(id))
            return nullptr;
        auto job = std::make_shared<StubCommandJob>(m_record, request, EraseSink(), BehaviourOf(id));
        job->endsInError = BehaviourOf(id).endsInError;
        // The factory's own reference keeps the job alive after the dispatcher has dropped it, so
        // a test can still inspect it.
        m_commandJobs[id].push_back(job);
        return job;
    }

    std::shared_ptr<CPageTransferJob> MakePage(const char* kind, std::shared_ptr<CTransferInfo> request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string id = request->GetTransferId();
        m_record.Add(std::string("Make ") + kind + " " + id);
        if (m_refused.count(id))
            return nullptr;
        auto job = std::make_shared<StubPageJob>(m_record, request, EraseSink(), BehaviourOf(id));
        job->m_pushEraseDirect = EraseSink();
        m_pageJobs[id].push_back(job);
        return job;
    }

    CallRecord& m_record;
    CActivateTransferManagerThread* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::map<std::string, StubBehaviour> m_behaviours;
    std::set<std::string> m_refused;
    std::map<std::string, std::vector<std::shared_ptr<StubCommandJob>>> m_commandJobs;
    std::map<std::string, std::vector<std::shared_ptr<StubPageJob>>> m_pageJobs;
};

// Push is recorded but stores nothing: GetTransferInfo finds only what the test put in with Hold,
// until Remove takes it out.
class RecordingRetryScheduler : public CRetryTransferScheduler {
public:
    explicit RecordingRetryScheduler(CallRecord& record) : m_record(record) {}
    void Push(std::shared_ptr<CTransferBaseInfo> request) override
    {
        m_record.Add("Retry.Push " + request->GetTransferId());
    }
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& transferId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_held.find(transferId);
        return found == m_held.end() ? nullptr : found->second;
    }
    void Remove(const std::wstring& transferId) override
    {
        m_record.Add("Retry.Remove " + WideToUtf8(transferId));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.erase(transferId);
    }
    void Hold(std::shared_ptr<CTransferBaseInfo> request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The key is read from the request before it is emptied: std::move is only a cast, and the
        // pointer moves inside the assignment. Keys are wide here because the lookups come with
        // wide ids.
        m_held[Utf8ToWide(request->GetTransferId())] = std::move(request);
    }

private:
    CallRecord& m_record;
    std::mutex m_mutex;
    std::map<std::wstring, std::shared_ptr<CTransferBaseInfo>> m_held;
};

class RecordingTray : public CTrayTransferControl {
public:
    explicit RecordingTray(CallRecord& record) : m_record(record) {}
    void TrayTransferAllCancel(eTransferInfoType type) override
    {
        // The type is recorded as its enum number.
        m_record.Add("Tray.TrayTransferAllCancel " + std::to_string(type));
    }

private:
    CallRecord& m_record;
};

class RecordingLogSender : public CTransferLogSender {
public:
    explicit RecordingLogSender(CallRecord& record) : m_record(record) {}
    void NotifyWait() override { m_record.Add("LogSender.NotifyWait"); }

private:
    CallRecord& m_record;
};

// Stored relay completion notices by id; each Push is recorded.
class RecordingRelayNotices : public CRelayCompletionNotices {
public:
    explicit RecordingRelayNotices(CallRecord& record) : m_record(record) {}
    std::shared_ptr<CRelayCompletionNotice> GetRelayFileList(const std::string& transferId) override
    {
        // A lookup is recorded even when nothing is stored for the id, so a test can tell "not
        // asked" from "asked and not found".
        m_record.Add("Relay.GetRelayFileList " + transferId);
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_stored.find(transferId);
        return found == m_stored.end() ? nullptr : found->second;
    }
    // Does not add to the stored notices; those come from Store alone. The notice must not be
    // null, as its fields are read for the event.
    void Push(std::shared_ptr<CRelayCompletionNotice> notice) override
    {
        m_record.Add("Relay.Push " + notice->transferId + " " + WideToUtf8(notice->relayUrl));
    }
    void Store(std::shared_ptr<CRelayCompletionNotice> notice)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stored[notice->transferId] = std::move(notice);
    }

private:
    CallRecord& m_record;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CRelayCompletionNotice>> m_stored;
};

// Requests the test stores by id for the dispatcher to look up. Unlike the recording fakes it
// leaves no events; an unknown id gives null, and storing the same id again replaces the request.
class StoredRequests : public CStoredTransferRequests {
public:
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& transferId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_stored.find(transferId);
        return found == m_stored.end() ? nullptr : found->second;
    }
    void Store(std::shared_ptr<CTransferBaseInfo> request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stored[request->GetTransferId()] = std::move(request);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CTransferBaseInfo>> m_stored;
};

} // namespace tolv::test
