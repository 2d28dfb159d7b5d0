#include "engine/job/RetryAnswers.h"

#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"

void CRetryAnswers::Answer(bool retry)
{
    std::lock_guard<std::mutex> retryLock(m_retryMutex);
    m_retry = retry;
    std::lock_guard<std::mutex> confirmLock(m_confirmMutex);
    ++m_count;
    m_condition.notify_all();
}

bool CRetryAnswers::Retry() const
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    return m_retry;
}

std::uint64_t CRetryAnswers::Count()
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    return m_count;
}

bool CRetryAnswers::WaitAnswer(std::uint64_t seen)
{
    std::unique_lock<std::mutex> lock(m_confirmMutex);
    m_condition.wait(lock, [&] { return m_count != seen || m_stopRequested.load(); });
    return m_count != seen;
}

bool CRetryAnswers::BeginFileQuestion(CTransferFileInfo& file, std::uint64_t& seen)
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    seen = m_count;
    if (!file.IsConfirmError(true)) {
        m_pending[&file] = seen;
        return true;
    }
    const auto pending = m_pending.find(&file);
    if (pending != m_pending.end())
        seen = pending->second;
    return false;
}

void CRetryAnswers::EndFileQuestion(CTransferFileInfo& file, bool asking)
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    if (asking)
        m_pending.erase(&file);
    file.IsConfirmError(false);
}

bool CRetryAnswers::WaitPacing(const CTransferError& error)
{
    // An error that asks for no decision is given up at once.
    if (!error.IsConfirm())
        return true;
    std::unique_lock<std::mutex> lock(m_confirmMutex);
    if (!m_notBefore)
        return !m_stopRequested.load();
    const CTolvClock::SteadyTime until = *m_notBefore;
    while (!m_stopRequested.load() && CTolvClock::SteadyNow() < until)
        m_condition.wait_for(lock, until - CTolvClock::SteadyNow());
    return !m_stopRequested.load();
}

void CRetryAnswers::PaceNext(const CTransferError& error)
{
    if (error.GetRetryDelay() <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    m_notBefore = CTolvClock::SteadyNow() + std::chrono::seconds(error.GetRetryDelay());
}

bool CRetryAnswers::PauseUnlessStopped(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_confirmMutex);
    return !m_condition.wait_for(lock, pause, [this] { return m_stopRequested.load(); });
}

void CRetryAnswers::WakeForStop()
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    m_condition.notify_all();
}
