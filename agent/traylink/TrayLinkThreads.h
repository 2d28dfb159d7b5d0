#pragma once

// The I/O threads of the tray links, owned and joined here: a thread whose
// body has returned is joined by the next JoinEnded (the start of the next
// link), every thread by Close (the finalize) and by the destructor. A
// thread's body must end once its link is closed; it never holds its owner.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CTrayLinkThreads {
public:
    CTrayLinkThreads() = default;
    ~CTrayLinkThreads();
    CTrayLinkThreads(const CTrayLinkThreads&) = delete;
    CTrayLinkThreads& operator=(const CTrayLinkThreads&) = delete;

    // Runs the body on a new thread named "tray-link". False, with nothing
    // started, when closed or when no thread can be made.
    bool Start(std::function<void()> body);
    // Joins the threads whose body has returned; never waits for a running
    // body.
    void JoinEnded();
    // No thread starts any more; every thread is joined (their bodies must
    // have been told to end).
    void Close();
    // Threads may start again after a close.
    void Open();
    // Bodies that have not returned yet.
    int Running() const;

private:
    struct Entry {
        std::thread thread;
        bool ended = false;
    };
    // Joined outside the lock: an ending body takes it.
    static void Join(std::vector<std::thread> threads);

    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::uint64_t m_nextKey = 0;
    std::map<std::uint64_t, Entry> m_threads;
};
