#pragma once

// The transfer dispatcher: one thread that takes work items from its queue
// and creates, runs, pauses, cancels and forgets the jobs of four tables
// (command uploads, command downloads, page uploads, page downloads), keyed
// by transfer id. Other threads only append items, and call the queries
// below, which never wait for an item to be handled. One query changes a
// page table as well: a state poll that finds its job ended in a final
// state joins it and erases it, on the poll's own thread.
//
// Lock order: table lock (exclusive on the dispatcher thread while it
// handles an item, shared in queries), page mutex (every access to a page
// table), then one of the two id sets' mutexes, then a job's own locks. Job
// threads take none of the first two, so the dispatcher may join a job
// while it holds them. A job leaves its table only after its thread has
// been joined or never started.
//
// A job is its requester's (TransferActor): an item, query or tray report
// naming a job its actor may not act on finds no job and changes nothing,
// and only the requester's own read of a final state lets the job go. The
// forms without an actor are the agent's own side's.
//
// Each local user runs at most kTransfersPerUser transfers at once (the
// rest wait for that user's turns, in the order they came, and read
// "transferWaiting"); the dispatcher looks for ended runs at every item and
// at least once a second, and hands their turns on. A page job whose final
// state no poll reads is forgotten kUnreadEndLife after its end.

#include "agent/dispatcher/DispatcherServices.h"
#include "agent/dispatcher/PageTransferDispatcher.h"
#include "agent/dispatcher/TransferJobs.h"
#include "agent/dispatcher/TransferTurns.h"
#include "common/util/Clock.h"
#include "common/util/Singleton.h"
#include "engine/job/ActivateTransferItem.h"

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CActivateTransferManagerThread : public CSingleton<CActivateTransferManagerThread>,
                                       public CPageTransferDispatcher {
public:
    // The process-wide dispatcher is made with the installed environment.
    // A dispatcher composed without one of its neighbours reports it and
    // does not run: its items stay unhandled.
    CActivateTransferManagerThread();
    explicit CActivateTransferManagerThread(DispatcherEnvironment environment);
    virtual ~CActivateTransferManagerThread();
    CActivateTransferManagerThread(const CActivateTransferManagerThread&) = delete;
    CActivateTransferManagerThread& operator=(const CActivateTransferManagerThread&) = delete;

    static constexpr std::size_t kTransfersPerUser = 8;
    static constexpr std::chrono::minutes kUnreadEndLife{5};

    // Cancels and joins every job, ends the thread, lets go of the
    // process's dispatcher.
    static void FreeInstance();

    // Joins the dispatcher thread (after a kind 18 item).
    void join();
    virtual void Terminate();

    // The user's tray program, for the jobs (which only a running, so fully
    // composed, dispatcher has).
    CTrayTransferControl& GetTrayControl() { return *m_environment.tray; }
    // The stored relay completion notices and their sender; empty when the
    // dispatcher was composed without them.
    std::shared_ptr<CRelayCompletionNotices> GetRelayNotices() { return m_environment.relayNotices; }

    // ---- work items ----
    void PushStartActivateTransfer(std::shared_ptr<CTransferInfo> request);
    void PushPauseActivateTransfer(std::shared_ptr<CTransferInfo> request);
    void PushResumeActivateTransfer(std::shared_ptr<CTransferInfo> request);
    void PushTerminateActivateTransfer(std::shared_ptr<CTransferInfo> request, bool terminateByCommand,
                                       bool stopRetry);
    void PushAllTerminateActivateTransfer();
    void PushStartActivateDownloadTransfer(std::shared_ptr<CTransferDownloadInfo> request);
    void PushPauseActivateDownloadTransfer(std::shared_ptr<CTransferDownloadInfo> request);
    void PushResumeActivateDownloadTransfer(std::shared_ptr<CTransferDownloadInfo> request);
    void PushTerminateActivateDownloadTransfer(std::shared_ptr<CTransferDownloadInfo> request,
                                               bool terminateByCommand, bool stopRetry);
    void PushAllTerminateActivateDownloadTransfer();
    // The id counts as being created until the dispatcher has handled the
    // start.
    void PushStartWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    void PushPauseWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    void PushTerminateWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    void PushAllTerminateWebpageUpload();
    void PushStartWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;
    void PushPauseWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;
    void PushTerminateWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;
    void PushAllTerminateWebpageDownload();
    void PushAllTerminateTransfer();
    // A request of any kind; its type says which table. Its requester uid
    // is its actor.
    void PushEraseTransfer(std::shared_ptr<CTransferBaseInfo> request);

    // ---- queries ----
    bool HasActivateTransferId(const std::string& transferId,
                               const TransferActor& actor = TransferActor::Agent());
    bool HasActivateDownloadTransferId(const std::string& transferId,
                                       const TransferActor& actor = TransferActor::Agent());
    // Whether a stored command request of the id is the actor's to act on
    // (true without one).
    bool MayActOnStoredTransfer(const std::string& transferId, const TransferActor& actor);
    bool HasWebpageUploadTransferID(const std::string& transferId, const TransferActor& actor) override;
    bool HasWebpageDownloadTransferID(const std::string& transferId, const TransferActor& actor) override;
    bool HasWebpageUploadTransferID(const std::string& transferId);
    bool HasWebpageDownloadTransferID(const std::string& transferId);

    bool AddDownloadFiles(const std::string& transferId, const WValue& files, bool finish,
                          const std::wstring& text);
    bool AddUploadFiles(const std::string& transferId, const TransferActor& actor,
                        const std::wstring& filesJson) override;
    bool AddUploadFiles(const std::string& transferId, const std::wstring& filesJson);

    // The page state document of the job into state and true; the owner's
    // read of a final state completes the erase handshake (a job whose
    // thread has ended is joined and erased here, on the caller's thread).
    // Without a job the actor may see: whether its start of the id is being
    // created, state untouched.
    bool GetWebpageUploadTransferState(const std::string& transferId, const TransferActor& actor,
                                       std::wstring& state) override;
    bool GetWebpageDownloadTransferState(const std::string& transferId, const TransferActor& actor,
                                         std::wstring& state) override;
    bool GetWebpageUploadTransferStateUtf8(const std::string& transferId, const TransferActor& actor,
                                           PageStateText& state) override;
    bool GetWebpageDownloadTransferStateUtf8(const std::string& transferId, const TransferActor& actor,
                                             PageStateText& state) override;
    bool GetWebpageUploadTransferState(const std::string& transferId, std::wstring& state);
    bool GetWebpageDownloadTransferState(const std::string& transferId, std::wstring& state);

    // Results of transfers the user's tray ran for a job; true when a job of
    // the kind that the actor may act on was told.
    bool DeliveryTransferStart(eTransferInfoType type, const std::string& transferId,
                               const TransferActor& actor = TransferActor::Agent());
    bool DeliveryTransferPause(eTransferInfoType type, const std::string& transferId,
                               const TransferActor& actor = TransferActor::Agent());
    bool DeliveryTransferCompleted(eTransferInfoType type, const std::string& transferId,
                                   const std::wstring& result,
                                   const TransferActor& actor = TransferActor::Agent());
    bool DeliveryTransferCancel(eTransferInfoType type, const std::string& transferId,
                                const std::wstring& result,
                                const TransferActor& actor = TransferActor::Agent());
    bool DeliveryTransferError(eTransferInfoType type, const std::string& transferId,
                               const std::wstring& result,
                               const TransferActor& actor = TransferActor::Agent());

    bool SetAskResumeResult(const std::string& transferId, const std::wstring& answer);

    // The ids of starts queued and not yet handled, each with the requester
    // uid of its record.
    void InsertCreatingWebpageTransferId(const std::string& transferId, std::int64_t requesterUid = -1);
    bool FindCreatingWebpageTransferId(const std::string& transferId,
                                       const TransferActor& actor = TransferActor::Agent());
    void EraseCreatingWebpageTransferId(const std::string& transferId, std::int64_t requesterUid);
    void InsertDownloadTransferId(const std::string& transferId, std::int64_t requesterUid = -1);
    void EraseDownloadTransferId(const std::string& transferId);
    // Running download ids other than the given one that the actor may see,
    // ascending.
    std::vector<std::string> GetDownloadTransferIds(const std::string& transferId,
                                                    const TransferActor& actor = TransferActor::Agent());

private:
    using CommandTable = std::map<std::string, std::shared_ptr<CCommandTransferJob>>;
    using PageTable = std::map<std::string, std::shared_ptr<CPageTransferJob>>;
    enum class TableKind { CommandUpload, CommandDownload, PageUpload, PageDownload };

    void Entry();
    void Push(CActivateTransferItem item);
    void Handle(const CActivateTransferItem& item);

    // Whether the item's actor may start a new job under the request's id:
    // every job of the other tables under the id, the stored request and the
    // stored files of the id are one it may act on. A start refused here is
    // logged and changes nothing.
    bool MayStartUnderId(const CTransferBaseInfo& request);
    void StartCommandJob(TableKind kind, const std::shared_ptr<CTransferBaseInfo>& request, bool resume);
    void PauseJob(TableKind kind, const std::shared_ptr<CTransferBaseInfo>& request);
    void ResumeCommandJob(TableKind kind, const std::shared_ptr<CTransferBaseInfo>& request);
    void TerminateCommandJob(TableKind kind, const CActivateTransferItem& item);
    void TerminateAllOfKind(TableKind kind);
    void StartWebpageUpload(const std::shared_ptr<CTransferBaseInfo>& request);
    void WaitForPausingPageJob(TableKind kind, const std::string& transferId);
    void StartWebpageDownload(const std::shared_ptr<CTransferBaseInfo>& request);
    void TerminatePageJob(TableKind kind, const std::shared_ptr<CTransferBaseInfo>& request);
    void TerminateEverything();
    void EraseJob(const std::shared_ptr<CTransferBaseInfo>& request);

    std::shared_ptr<CCommandTransferJob> MakeCommandJob(TableKind kind,
                                                        const std::shared_ptr<CTransferBaseInfo>& request);
    std::shared_ptr<CPageTransferJob> MakePageJob(TableKind kind,
                                                  const std::shared_ptr<CTransferBaseInfo>& request);
    // Puts the job into its table and runs it; a job that is missing or does
    // not start leaves the table again (with its running download id).
    template <typename Table, typename Job>
    void StartJob(Table& table, TableKind kind, const std::string& transferId, std::shared_ptr<Job> job,
                  std::int64_t user);
    // Runs a job that is in its table now, or leaves it waiting for a turn
    // of the user's; false when it did not start.
    bool RunInTurn(CTransferJob& job, TableKind kind, const std::string& transferId, std::int64_t user);
    // Ended runs give their turns back, and the first waiting jobs run.
    void PassOnTurns();
    std::shared_ptr<CTransferJob> FindJob(TableKind kind, const std::string& transferId);
    // Forgets page jobs whose final state nobody read in time.
    void ForgetUnreadEnds();
    // Joins the ended page job and takes it out of its table, if the table
    // still holds it; the caller lets go of it.
    void ForgetEndedPageJob(TableKind kind, const std::string& transferId,
                            const std::shared_ptr<CPageTransferJob>& job);
    static CTransferTurns::Key TurnKey(TableKind kind, const std::string& transferId);
    void JoinAndClear(TableKind kind);
    // The job's reply, written by writeReply, and what its state asks of
    // the table: a job that ended is joined and erased.
    bool GetPageTransferState(TableKind kind, const std::string& transferId, const TransferActor& actor,
                              const std::function<eWebpageTransferState(CPageTransferJob&)>& writeReply);
    // The page job of the kind and id that the actor may act on, found
    // under the page mutex; null without one.
    std::shared_ptr<CPageTransferJob> FindPageJobFor(TableKind kind, const std::string& transferId,
                                                     const TransferActor& actor);
    // The job of the kind and id that the actor may act on; the caller
    // holds the table lock (and the page mutex for page kinds).
    std::shared_ptr<CCommandTransferJob> FindCommandJob(eTransferInfoType type, const std::string& transferId,
                                                        const TransferActor& actor);
    std::shared_ptr<CPageTransferJob> FindPageJob(eTransferInfoType type, const std::string& transferId,
                                                  const TransferActor& actor);
    // A tray result to the job of the kind, under the table lock (and the
    // page mutex for page kinds); false when there is none the actor may
    // act on.
    template <typename CommandCall, typename PageCall>
    bool Deliver(eTransferInfoType type, const std::string& transferId, const TransferActor& actor,
                 CommandCall commandCall, PageCall pageCall);

    CommandTable& CommandTableOf(TableKind kind);
    PageTable& PageTableOf(TableKind kind);
    static bool IsDownload(TableKind kind);

    DispatcherEnvironment m_environment;
    CActivateTransferQueue m_queue;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<boost::thread> m_thread;

    boost::shared_mutex m_tableLock;
    std::mutex m_pageMutex;
    CommandTable m_commandUploads;
    CommandTable m_commandDownloads;
    PageTable m_pageUploads;
    PageTable m_pageDownloads;

    // Dispatcher thread only.
    CTransferTurns m_turns{kTransfersPerUser};
    struct UnreadEnd {
        TableKind kind;
        std::string transferId;
        std::weak_ptr<CPageTransferJob> job;
        CTolvClock::SteadyTime since;
    };
    std::deque<UnreadEnd> m_unreadEnds;

    std::mutex m_creatingIdsMutex;
    std::set<std::pair<std::string, std::int64_t>> m_creatingPageIds;
    std::mutex m_downloadIdsMutex;
    // Each running download's id and requester uid.
    std::map<std::string, std::int64_t> m_runningDownloadIds;
};
