#pragma once

// What a page reads of a page job, in both programs: the page state, the
// result of each end, the status texts and the "stopRetrying" flag, and the
// state reply the page polls, built from them and the engine's counters.
// One lock guards the state with its results, so a reply never sees a state
// whose result is still coming; another the status texts.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"
#include "engine/job/TransferState.h"
#include "engine/job/WebpageTransferState.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageStateText.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CFileInfoList;
class CTransferManagerBaseThread;

// The page state's word in "transferState".
const wchar_t* WebpageTransferStateWord(eWebpageTransferState state);

// The engine's counters as a reply shows them.
struct PageReplyProgress {
    std::uint64_t transferBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t speed = 0;
    std::int32_t fileCount = 0;
    std::int32_t completedCount = 0;
};

// The parts of a reply that the job's kind and program decide.
struct PageReplyParts {
    std::wstring controlId;
    std::string transferId;
    // The "files" of a transferring job; false leaves the member out.
    std::function<bool(WValue& files, WAllocator& allocator)> transferringFiles;
    // Members between "client_ip" and "resourceID" (the upload's listing
    // progress), given the status id.
    std::function<void(WValue& reply, WAllocator& allocator, const std::wstring& resourceId)> listProgress;
};

class CPageJobPage {
public:
    // State Ready, no end seen, "stopRetrying" clear, the status open to
    // the engine's again; the texts stay.
    void Reset();

    eWebpageTransferState GetState();
    // Sets the state; whileLocked runs under the state lock after it, so
    // that no reader sees the state before what it did.
    void SetState(eWebpageTransferState state, const std::function<void()>& whileLocked = {});
    // Stores the result of an end, then sets its state (and runs
    // whileLocked) under the same lock. Taken by value: a result of
    // thousands of files is moved in, not copied.
    void PublishResult(eWebpageTransferState state, PageResult result,
                       const std::function<void()>& whileLocked = {});
    // Stores the result of an end and leaves the state as it is.
    void StoreResult(eWebpageTransferState state, PageResult result);
    // The state only, when the run saw no end event (PublishResult).
    void SetStateIfNoEnd(eWebpageTransferState state);
    std::wstring ResultText(eWebpageTransferState state);

    // The job's own status texts (its preparation, its listing, its wait).
    void SetStatus(const std::wstring& resourceId, const std::wstring& resourceCode,
                   const std::wstring& customError);
    // The engine's status ids 0, 1, 2, 3 and 5 as status texts; others
    // change nothing, as does any once the run has ended (EndStatus).
    void SetStatusId(eTRANSFER_STATUS_ID id);
    // A failure the job gave up on: "errorSocket", its code and title;
    // nothing once the run has ended.
    void SetFailureStatus(const std::wstring& code, const std::wstring& title);
    // The run has ended in the state: from now until the next run (Reset)
    // the engine's status ids and failures change the status no more, as
    // the threads of a run that is ending still send them (a session that
    // started a slice as it ended tells "transferring"). An end in error
    // tells the failure that ended it, when the engine knows it, else the
    // failure given up on last. Returns the run's end its files are told by.
    RunEnd EndStatus(eWebpageTransferState state, const std::optional<RunFailure>& failure);
    void GetStatus(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError);
    void SetStopRetrying(bool value);
    bool StopRetrying();

    // The state document the page polls; returns the state it shows.
    eWebpageTransferState StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                     std::wstring& out);
    // The same document in UTF-8, the form it is sent in, without a wide
    // copy of a result's files.
    eWebpageTransferState StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                     std::string& out);
    // The same as its pieces, the result's files shared, not copied.
    eWebpageTransferState StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                     PageStateText& out);
    // The upload's "makeTransferList" member while its list is made.
    static void AddListProgress(WValue& reply, WAllocator& allocator, const std::wstring& resourceId,
                                std::int32_t listed, std::int32_t requested);

private:
    // The reply with a result's "files" as null, the state it shows and
    // the result whose files go there.
    std::wstring ReplyWithoutFiles(const PageReplyProgress& progress, const PageReplyParts& parts,
                                   eWebpageTransferState& state, std::shared_ptr<const PageResult>& result);

    std::mutex m_stateMutex;
    eWebpageTransferState m_state = WEBPAGE_TRANSFER_READY;
    bool m_endSeen = false;
    // Shared with the replies being written, which copy nothing under the lock.
    std::map<eWebpageTransferState, std::shared_ptr<const PageResult>> m_results;

    std::mutex m_statusMutex;
    std::wstring m_resourceId;
    std::wstring m_resourceCode;
    std::wstring m_customError;
    bool m_stopRetrying = false;
    bool m_runEnded = false;
};

// The page's EndStatus for a run that ended in the state, an end in error
// told by the failure the engine ended on, else (no engine ran, or it gave
// up on nothing) by the first failed file of the job's list.
RunEnd EndPageRun(CPageJobPage& page, eWebpageTransferState state, const CTransferManagerBaseThread* engine,
                  const CFileInfoList* list);
