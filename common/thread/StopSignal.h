#pragma once

// A stop that ends the waits on it at once. Its owner's stop sets it; the
// threads the owner runs ask it between steps and wait on it for their
// pauses, so that a pause never holds up a stop. A wait may also name what
// it waits for (ready): whoever changes that calls Notify after the change.
// Reset makes it usable again for an owner that runs once more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class CStopSignal {
public:
    CStopSignal() = default;
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    void Stop()
    {
        // Set under the lock: a waiter between its look and its sleep holds
        // it, so it cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
    }
    bool IsStopped() const { return m_stopped.load(); }
    // The flag itself, for code that only asks it.
    const std::atomic<bool>& Flag() const { return m_stopped; }

    // Wakes the waits so that they look at what they wait for again; call
    // it after the change.
    void Notify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }

    // Waits up to pause; true when it passed without a stop.
    template <typename Rep, typename Period> bool WaitFor(std::chrono::duration<Rep, Period> pause) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_for(lock, pause, [this] { return m_stopped.load(); });
    }

    // Waits up to pause for ready() (asked under the signal's lock) or a
    // stop; ready()'s last answer.
    template <typename Rep, typename Period, typename Ready>
    bool WaitFor(std::chrono::duration<Rep, Period> pause, Ready ready) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool done = false;
        m_wake.wait_for(lock, pause, [&] { return (done = ready()) || m_stopped.load(); });
        return done;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    std::atomic<bool> m_stopped{false};
};
