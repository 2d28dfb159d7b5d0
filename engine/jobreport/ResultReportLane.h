#pragma once

// The result reports of one job to its callback URL, sent one after another
// on a thread of their own, each with its tries spaced by the retry delay
// (JobCallbackProtocol.h). A report waits for those before it, so the
// receiver hears them in their order; who sends one waits until it got
// through or was given up, or no longer than it asks (a start report holds
// its transfer for one time-out at most and is sent on beside it). A deque
// under the lane's lock rather than a blocking queue: the sender waits for
// its own report's end, and the pauses between tries wait for the stop, on
// the same condition.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost {
class thread;
}

class CPropertyDataBase;

class CResultReportLane {
public:
    struct Report {
        std::shared_ptr<CPropertyDataBase> settings;
        std::wstring url;
        std::wstring logPrefix;
        std::wstring document;
        // One try, no pause: a run the agent itself ends (its stop) is not
        // held up by a receiver that fails.
        bool oneTry = false;
    };

    CResultReportLane() = default;
    // Stop.
    ~CResultReportLane();
    CResultReportLane(const CResultReportLane&) = delete;
    CResultReportLane& operator=(const CResultReportLane&) = delete;

    // Queues the report behind those before it and waits until it got
    // through or was given up; at most `hold` (none: no bound), and no
    // longer once `done` says true (asked again at each Notify). Without a
    // thread to send it, it is given up at once.
    void Send(Report report, std::optional<std::chrono::milliseconds> hold,
              const std::function<bool()>& done);
    // Wakes the senders' waits to ask their `done` again.
    void Notify();
    // The reports not sent yet are given up, the one under way is cut
    // short; the thread is joined.
    void Stop();

private:
    void Entry();
    // The pause between two tries of a report; false once stopped.
    bool Pause(std::chrono::milliseconds pause);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Report> m_queue;
    // Reports queued and settled (sent or given up) so far, in order.
    std::uint64_t m_queued = 0;
    std::uint64_t m_settled = 0;
    bool m_stop = false;
    std::shared_ptr<boost::thread> m_thread;
};
