#include "engine/commandjob/JobRetries.h"

#include "common/util/Clock.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferInfo.h"

#include <chrono>

namespace {

// A stop-retry count: the retry scheduler never starts the transfer again.
constexpr std::int32_t kNeverRetry = 999999;

} // namespace

void StoreRequest(const std::shared_ptr<CTransferInfo>& request)
{
    if (!request->UseDb())
        return;
    CTransferInfoDBManager::Instance()->InsertTransferInfo(request);
}

void StoreNeverRetry(const std::shared_ptr<CTransferInfo>& request)
{
    request->SetRetryTransferCount(kNeverRetry);
    request->IsStopRetry(true);
    StoreRequest(request);
}

void CJobRetries::Reset()
{
    ResetCount();
    Claim(false);
}

bool CJobRetries::Claim(bool claim)
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    if (!claim) {
        m_confirm = false;
        return false;
    }
    if (m_confirm)
        return false;
    m_confirm = true;
    return true;
}

void CJobRetries::Count(std::int64_t delaySeconds)
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    if (!m_lastCounted || now - *m_lastCounted >= std::chrono::seconds(delaySeconds)) {
        ++m_count;
        m_lastCounted = now;
    }
}

void CJobRetries::ResetCount()
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    m_count = 0;
}

std::int32_t CJobRetries::Counted()
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    return m_count;
}

bool CJobRetries::Confirm(CTransferError& error, const std::shared_ptr<CTransferManagerBaseThread>& engine,
                          const std::shared_ptr<CTransferInfo>& request)
{
    if (Counted() > error.GetRetryCount() || !error.IsConfirm()) {
        if (error.IsStopRetryTransfer())
            StoreNeverRetry(request);
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    }
    // Another thread decides now; the engine waits for that answer rather
    // than reading a stale one.
    if (!Claim(true))
        return false;
    Count(error.GetRetryDelay());
    if (engine)
        engine->SetRetryTransfer(true);
    Claim(false);
    return true;
}
