#pragma once

// The owner's answers to a job's error confirmations, and the pacing of the
// retries they grant. The answers are counted under the confirm lock, so a
// waiter knows whether an answer came after its question; a file whose
// confirmation is under way maps to the count its asker saw. A retry waits
// out what is left of the retry delay since the job's last retry before the
// owner decides on it, so an error is retried (and counted) at most once a
// delay. Every wait ends at the job's stop request.
//
// Lock order: the retry lock > the confirm lock > a file record's own lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "common/util/Clock.h"

class CTransferError;
class CTransferFileInfo;

class CRetryAnswers {
public:
    // stopRequested is the job's stop request, read under the confirm lock.
    explicit CRetryAnswers(const std::atomic<bool>& stopRequested) : m_stopRequested(stopRequested) {}
    CRetryAnswers(const CRetryAnswers&) = delete;
    CRetryAnswers& operator=(const CRetryAnswers&) = delete;

    // The owner's answer; wakes every waiter.
    void Answer(bool retry);
    // The last answer.
    bool Retry() const;
    std::uint64_t Count();
    // Waits until an answer after `seen` arrives or a stop is requested;
    // true when answered.
    bool WaitAnswer(std::uint64_t seen);
    // Only the first thread failing on the file asks (true); a later one
    // takes the answer to that question: the first answer after `seen`, the
    // asker's count.
    bool BeginFileQuestion(CTransferFileInfo& file, std::uint64_t& seen);
    // The file's question is over (asking: this caller asked it).
    void EndFileQuestion(CTransferFileInfo& file, bool asking);
    // Waits out the pacing before a question of an error that asks for a
    // decision; false when a stop came first.
    bool WaitPacing(const CTransferError& error);
    // The next retry of the job may go no sooner than the error's delay
    // from now.
    void PaceNext(const CTransferError& error);
    // A worker's pause: up to `pause`, ended at once by the stop request;
    // false when it was.
    bool PauseUnlessStopped(std::chrono::milliseconds pause);
    // Wakes every wait, once the stop request is set. Notified under the
    // confirm lock, so a waiter that checked the request before it was set
    // is already waiting when the notice comes.
    void WakeForStop();

private:
    const std::atomic<bool>& m_stopRequested;
    mutable std::mutex m_retryMutex;
    bool m_retry = false;
    std::mutex m_confirmMutex;
    std::condition_variable m_condition;
    // Under the confirm lock.
    std::uint64_t m_count = 0;
    std::map<const CTransferFileInfo*, std::uint64_t> m_pending;
    // No retry before this (unset: at once).
    std::optional<CTolvClock::SteadyTime> m_notBefore;
};
