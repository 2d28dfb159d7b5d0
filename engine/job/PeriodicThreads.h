#pragma once

// The periodic threads of a job: the status timer and the monitoring timer
// (CTransferStatusThread) and the session optimiser (CSessionManagerThread).
// Each tick tries its lock, waits on the monotonic clock until the period has
// passed or a stop wakes it, re-checks the stop flag and only then works,
// holding the lock, so a stop returns only after a tick in progress ended and
// no work is done once the stop was seen.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace boost {
class thread;
}

class CPropertyDataBase;
class CTransferManagerBaseThread;

// One periodic loop: a lock and a condition on the monotonic clock, shared
// with the stop. The period is read afresh before every wait.
class CPeriodicTick {
public:
    // Runs ticks until the flag is set: work() at the end of each period.
    void Loop(const std::atomic<bool>& stop, const std::function<std::int64_t()>& periodMilliseconds,
              const std::function<void()>& work);
    // Wakes a waiting loop; the caller has set the flag.
    void Wake();
    std::mutex& Mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

// The job's two clocks: the owner's status callback every transfer-status
// delay, the monitoring progress push every monitoring interval.
class CTransferStatusThread {
public:
    CTransferStatusThread(CTransferManagerBaseThread* manager, std::shared_ptr<CPropertyDataBase> settings);
    ~CTransferStatusThread();
    CTransferStatusThread(const CTransferStatusThread&) = delete;
    CTransferStatusThread& operator=(const CTransferStatusThread&) = delete;

    bool RunTransferStatus();
    bool RunMftStatus();
    void Terminate();
    void join();

private:
    void EntryTransferStatus();
    void EntryMftStatus();

    std::shared_ptr<boost::thread> m_statusThread;
    std::shared_ptr<boost::thread> m_mftThread;
    CTransferManagerBaseThread* m_manager;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::atomic<bool> m_terminate{false};
    CPeriodicTick m_statusTick;
    CPeriodicTick m_mftTick;
};

// Opens more sessions while the job's speed keeps rising with each added
// session, and once more when it drops; never closes any. Runs only for
// high-speed jobs with session optimisation on.
class CSessionManagerThread {
public:
    CSessionManagerThread(CTransferManagerBaseThread* manager, std::shared_ptr<CPropertyDataBase> settings);
    ~CSessionManagerThread();
    CSessionManagerThread(const CSessionManagerThread&) = delete;
    CSessionManagerThread& operator=(const CSessionManagerThread&) = delete;

    // True without a thread when the settings do not ask for optimisation.
    bool Run();
    void Terminate();
    void join();

    // One decision on the current speed summary.
    void Check(std::int32_t step);

private:
    void Entry();

    std::shared_ptr<boost::thread> m_thread;
    CTransferManagerBaseThread* m_manager;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::atomic<bool> m_terminate{false};
    CPeriodicTick m_tick;
    std::uint64_t m_lastSpeed = 0;
    std::int32_t m_sessionCount = 0;
    bool m_raisedOnDrop = false;
};
