#pragma once

// What the two page-started jobs share: the job thread and its flags, the
// page state with its status texts and end result texts, the erase
// handshake with the dispatcher, the retry decision on engine errors, the
// browser watchdog and the skeleton of the state reply the page polls.
//
// Threads: the dispatcher thread runs, terminates and drops the job and
// makes the handshake calls; the job thread runs Entry, which creates, runs
// and joins one engine per run; the engine's threads call the callbacks;
// page request threads build the state reply. Each member group has its own
// lock and none is held while another is taken, so no order between them
// is needed. The job never waits for the dispatcher: it only appends items.

#include "agent/dispatcher/TransferJobs.h"
#include "common/util/Clock.h"
#include "engine/job/TransferState.h"
#include "engine/pagejob/PageErrorConfirm.h"
#include "engine/pagejob/PageJobPage.h"
#include "engine/pagejob/PageWatchdog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace boost {
class thread;
}

class CActivateTransferManagerThread;
class CFileInfoList;
class CMFTTransferInfo;
class CMonitoringOutbox;
class CPropertyDataBase;
class CStringTable;
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;

class CPageJobThread : public CPageTransferJob, private CPageRetryCount {
public:
    ~CPageJobThread() override;
    CPageJobThread(const CPageJobThread&) = delete;
    CPageJobThread& operator=(const CPageJobThread&) = delete;

    // ---- the dispatcher's job operations ----
    // Init, then the job thread on Entry; a handle left from a paused run is
    // joined first. False when the thread cannot start.
    bool Run() override;
    void join() override;
    // Marks the job stopped (paused when pause is set) and stops a running
    // engine; a stop also ends every wait of the job. stopRetry is not used
    // by page jobs.
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override;
    bool IsPause() override;
    bool IsRunning() override;
    void IsResume(bool value) override;
    bool IsTerminate();
    void ShowWaiting() override { SetStatusId(L"transferWaiting", L"", L""); }

    // ---- page state ----
    eWebpageTransferState GetTransferState() override { return m_page.GetState(); }
    void SetTransferState(eWebpageTransferState state) { m_page.SetState(state); }
    eWebpageTransferState GetWebpageTransferState(std::wstring& state) override;
    eWebpageTransferState GetWebpageTransferStateUtf8(PageStateText& state) override;
    void WriteLog(const std::wstring& text) override;
    bool SetEnableEraseTransferThread(bool value) override;
    bool SetCheckEraseThreadEvent(bool value) override;
    bool CheckEraseThreadEvent() override;
    void PushEraseTransferThreadEvent() override;
    void TrayTransferCompleted(const std::wstring& result) override;
    void TrayTransferCancel(const std::wstring& result) override;
    void TrayTransferError(const std::wstring& result) override;
    // The cancel report of a paused job, whose engine is gone and reports
    // nothing itself: only for a job that ran an engine, names a monitoring
    // server and is stored.
    void CreateTransferCancelMftInfo() override;

    // ---- status texts ----
    void SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                     const std::wstring& customError)
    {
        m_page.SetStatus(resourceId, resourceCode, customError);
    }
    // The engine's status ids 0, 1, 2, 3 and 5 as phase texts; others are
    // ignored.
    void SetTransferStatusId(eTRANSFER_STATUS_ID id) { m_page.SetStatusId(id); }

    // ---- engine callbacks ----
    // Decides with SetRetryTransfer whether the engine retries a failed
    // step: at most one counted attempt per retry delay, and no more than
    // the error's retry count of them without progress in between.
    bool TransferErrorConfirm(CTransferError& error);
    // The browser watchdog, on every status tick of the engine.
    void CheckTimeout();

    std::shared_ptr<CTransferInfo> GetRequest() const { return m_request; }
    std::int64_t RequesterUid() const override;
    std::shared_ptr<CPropertyDataBase> GetSettings() const { return m_settings; }
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();

protected:
    // The job files its monitoring reports in the outbox; the page job
    // factory makes no job without one, a job made by hand without one
    // reports it.
    CPageJobThread(std::shared_ptr<CTransferInfo> request, CActivateTransferManagerThread* dispatcher,
                   std::uint32_t browserCheckTime, std::shared_ptr<CMonitoringOutbox> monitoring);

    // Called by Run before the thread starts: the per-run state back to its
    // start (state Ready, flags clear). Overrides call it first.
    virtual void Init();
    virtual void Entry() = 0;
    // The dispatcher item that cancels this job (the watchdog's).
    virtual void PushTerminateSelf() = 0;
    // "Upload" or "Download", for the log lines.
    virtual std::wstring KindName() const = 0;
    // The page's "controlID".
    virtual std::wstring ControlId() const = 0;

    // ---- the state reply's varying parts ----
    // The speed to show, from the engine's speed and transferred bytes.
    virtual std::uint64_t ReplySpeed(CTransferManagerBaseThread& engine, std::uint64_t transferred) = 0;
    // The "files" of a transferring job; false to leave the member out.
    virtual bool AddTransferringFiles(WValue& files, WAllocator& allocator) = 0;
    // Members between "client_ip" and "resourceID".
    virtual void AddListProgress(WValue& reply, WAllocator& allocator, const std::wstring& resourceId)
    {
        (void)reply, (void)allocator, (void)resourceId;
    }
    // After a reply for a final or paused state was built.
    virtual void AfterStateReply(eWebpageTransferState state) { (void)state; }
    // The handshake has completed: the dispatcher drops the job next.
    virtual void HandshakeCompleted() {}
    // The run has ended: the stores it opened are closed (a next run opens
    // them again), so that a job waiting for its page holds no descriptor.
    virtual void CloseRunStores() {}
    // The job has ended for good (not paused): the files it made for
    // itself go before the page can read its final state, not whenever the
    // job is let go.
    virtual void RemoveOwnFiles() {}

    // Stores the result of an end event, then sets the state, under the
    // state lock, so a reply never sees a state whose result is still coming.
    void PublishResult(eWebpageTransferState state, PageResult result)
    {
        m_page.PublishResult(state, std::move(result));
    }
    // A run that ended without any end event (file list failed, stopped
    // before its engine, engine not started) still tells the page how it
    // ended: Cancel after a stop, else Error. Called before the erase item.
    void SetFinalStateIfNone();
    // Closes the run's stores and the engine's log files, clears the
    // running flag and appends the erase item. Only a run whose
    // engine step was reached stays for its page when paused (`engineStep`):
    // one stopped before it has nothing to resume and ends as cancelled.
    void EndRun(bool engineStep = false);

    // Engine slot: set by the job thread; the stop flag is read under the
    // same lock, so an engine made after a stop is never run.
    bool InstallEngine(std::shared_ptr<CTransferManagerBaseThread> engine);
    void SetRunning(bool running);
    void SetStopRetrying(bool value) { m_page.SetStopRetrying(value); }
    bool GetStopRetrying() { return m_page.StopRetrying(); }
    void ResetRetryCounter();
    bool IsResumeRun();
    // Wakes the job's own waits when it is stopped.
    virtual void StopWaits() {}
    // The run has ended in the state: from now on the page's status is the
    // end's (CPageJobPage::EndStatus), an end in error telling the failure
    // the engine ended on. The run's end, that the end's files are told by.
    RunEnd EndRunStatus(eWebpageTransferState state);

    CActivateTransferManagerThread* Dispatcher() const { return m_dispatcher; }

    // ---- monitoring reports ----
    // The transfer's report sender learns the settings and starts, before
    // the engine runs, when the page names a monitoring server and the
    // transfer is stored.
    void StartMonitoringSender();
    // The engine's reports into the outbox (the sender started on the
    // first); a transfer that is not stored drops them, as success.
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    // The engine's owner forwards the engine's reports here.
    template <class Job> friend class CPageEngineOwner;

    std::shared_ptr<CTransferInfo> m_request;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::shared_ptr<CFileInfoList> m_fileList;
    std::shared_ptr<CStringTable> m_stringTable;

private:
    void ThreadBody();
    // The state reply in either form: the engine's counters, the reply
    // written by writeReply, then the poll told to the watchdog.
    eWebpageTransferState
    ReplyState(const std::function<eWebpageTransferState(const PageReplyProgress&, const PageReplyParts&)>&
                   writeReply);
    std::int32_t RetriesCounted() override;
    void CountRetryAfter(std::int64_t delaySeconds) override;
    bool ClaimConfirmation(bool claim) override;

    // Joins the job's thread unless called on it; one joiner at a time.
    void JoinThread(const std::shared_ptr<boost::thread>& thread);

    CActivateTransferManagerThread* m_dispatcher;
    std::shared_ptr<CMonitoringOutbox> m_monitoring;

    std::mutex m_flagsMutex; // thread flags and the engine slot
    std::shared_ptr<boost::thread> m_thread;
    std::mutex m_joinMutex; // one joiner at a time
    std::shared_ptr<CTransferManagerBaseThread> m_engine;
    bool m_running = false;
    bool m_pause = false;
    bool m_terminate = false;
    bool m_resume = false;
    bool m_errorConfirm = false;

    CPageJobPage m_page;

    std::mutex m_retryMutex;
    std::int32_t m_retryCounter = 0;
    // Monotonic, as the engine paces its retries on the same clock.
    std::optional<CTolvClock::SteadyTime> m_lastRetryTime;
    std::uint64_t m_maxTransferBytes = 0;

    CPageWatchdog m_watchdog;

    std::mutex m_eraseMutex;
    bool m_finalStateRead = false;
    bool m_eraseEventSeen = false;
};
