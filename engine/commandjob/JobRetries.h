#pragma once

// The retry decisions of a transfer job's error confirmations, the same in
// both programs: the engine retries while the run's counted retries do not
// exceed the error's retry count; errors closer together than the retry
// delay are retried without being counted. One confirmation at a time.

#include "common/util/Clock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;

class CJobRetries {
public:
    // A new run: no retry counted, no confirmation held.
    void Reset();
    // true claims the confirmation (false while another holds it); false
    // releases it and answers false.
    bool Claim(bool claim);
    // Counts a retry unless the last counted one is less than delaySeconds
    // ago; the first is always counted.
    void Count(std::int64_t delaySeconds);
    void ResetCount();
    std::int32_t Counted();
    // The engine told whether to retry after error; an error past its
    // retries that stops retrying marks the request never to be retried.
    // False while another confirmation is held.
    bool Confirm(CTransferError& error, const std::shared_ptr<CTransferManagerBaseThread>& engine,
                 const std::shared_ptr<CTransferInfo>& request);

private:
    std::mutex m_confirmMutex;
    bool m_confirm = false;
    std::mutex m_countMutex;
    std::int32_t m_count = 0;
    // Monotonic, as the engine paces its retries on the same clock.
    std::optional<CTolvClock::SteadyTime> m_lastCounted;
};

// The request stored in the transfer-state database (nothing without its
// database switch).
void StoreRequest(const std::shared_ptr<CTransferInfo>& request);
// The request marked never to be retried by the retry scheduler, and stored.
void StoreNeverRetry(const std::shared_ptr<CTransferInfo>& request);
