#pragma once

// One bounded wait that another thread may end early: the wait ends on a
// notice or at its deadline on the monotonic clock, never on a spurious
// wake-up. A notice given before the wait begins ends it at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CTimedWait {
public:
    explicit CTimedWait(unsigned int timeoutMilliseconds) : m_timeout(timeoutMilliseconds) {}

    // True when a notice ended the wait, false at the deadline.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout);
        return m_wake.wait_until(lock, deadline, [this] { return m_notified; });
    }

    void NotifyAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notified = true;
        m_wake.notify_all();
    }

private:
    const unsigned int m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_notified = false;
};
