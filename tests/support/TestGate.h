#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolv::test {

// A point where a thread under test stops until the test opens it, and
// the test can wait for the thread to get there.
class TestGate {
public:
    // On the thread under test: marks the gate reached and waits until open.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when no thread got there within the bound (a hang's guard).
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_entered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

} // namespace tolv::test
