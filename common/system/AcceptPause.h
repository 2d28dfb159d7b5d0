#pragma once

// An acceptor whose accept failed for want of descriptors or memory waits a
// moment before it accepts again, rather than failing at once round after
// round on the same full table, and says so once in the error log for as
// long as the shortage lasts: until it has gone kQuiet without a pause. The
// connections waiting meanwhile stay in the listen queue and are taken as
// soon as descriptors are free again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class CAcceptPause {
public:
    static constexpr std::chrono::milliseconds kPause{100};
    static constexpr std::chrono::seconds kQuiet{10};

    // server: how the log line names the server, e.g. "local HTTP server".
    explicit CAcceptPause(std::string server);
    ~CAcceptPause();
    CAcceptPause(const CAcceptPause&) = delete;
    CAcceptPause& operator=(const CAcceptPause&) = delete;

    // After an accept that failed with the system error `error`: true when
    // the acceptor is to wait kPause before its next accept.
    bool PauseAfter(int error);

private:
    void SayShort(int error);

    const std::string m_server;
    // The monotonic time of the last pause, in nanoseconds; 0: none yet.
    std::atomic<std::int64_t> m_lastPause{0};
    // A descriptor kept in reserve, so that the line can be written when the
    // log has to open its file and none is left; -1 once spent.
    std::mutex m_spareMutex;
    int m_spare = -1;
};
