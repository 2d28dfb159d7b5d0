#include "engine/job/PeriodicThreads.h"

#include <chrono>

#include <boost/thread/thread.hpp>

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferManagerBaseThread.h"

// ---- CPeriodicTick ----

void CPeriodicTick::Loop(const std::atomic<bool>& stop,
                         const std::function<std::int64_t()>& periodMilliseconds,
                         const std::function<void()>& work)
{
    while (!stop.load()) {
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMilliseconds());
            // The flag is read under the lock before the wait: a stop that
            // came between the loop's check and the lock (its wake-up found
            // no waiter) ends the loop here instead of after the period.
            m_condition.wait_until(lock, deadline, [&stop] { return stop.load(); });
        }
        if (stop.load())
            return;
        work();
    }
}

void CPeriodicTick::Wake()
{
    m_condition.notify_all();
}

// ---- CTransferStatusThread ----

CTransferStatusThread::CTransferStatusThread(CTransferManagerBaseThread* manager,
                                             std::shared_ptr<CPropertyDataBase> settings)
    : m_manager(manager), m_settings(std::move(settings))
{
}

CTransferStatusThread::~CTransferStatusThread() = default;

bool CTransferStatusThread::RunTransferStatus()
{
    m_statusThread = StartEngineThread("job-status", [this] { EntryTransferStatus(); });
    return m_statusThread != nullptr;
}

bool CTransferStatusThread::RunMftStatus()
{
    m_mftThread = StartEngineThread("job-reports", [this] { EntryMftStatus(); });
    return m_mftThread != nullptr;
}

void CTransferStatusThread::EntryTransferStatus()
{
    m_statusTick.Loop(
        m_terminate, [this] { return static_cast<std::int64_t>(m_settings->GetTransferStatusDelay()); },
        [this] { m_manager->CallTransferStatus(); });
}

void CTransferStatusThread::EntryMftStatus()
{
    m_mftTick.Loop(
        m_terminate, [this] { return static_cast<std::int64_t>(m_settings->GetMFTSendingInterval()); },
        [this] { m_manager->PushMFTTransferStatus(TRANSFER_STATE_TRANSFERRING); });
}

void CTransferStatusThread::Terminate()
{
    m_terminate = true;
    // Holding each timer's lock waits for a tick in progress to end.
    std::lock_guard<std::mutex> statusLock(m_statusTick.Mutex());
    m_statusTick.Wake();
    std::lock_guard<std::mutex> mftLock(m_mftTick.Mutex());
    m_mftTick.Wake();
}

void CTransferStatusThread::join()
{
    JoinEngineThread(m_statusThread);
    JoinEngineThread(m_mftThread);
}

// ---- CSessionManagerThread ----

CSessionManagerThread::CSessionManagerThread(CTransferManagerBaseThread* manager,
                                             std::shared_ptr<CPropertyDataBase> settings)
    : m_manager(manager), m_settings(std::move(settings))
{
}

CSessionManagerThread::~CSessionManagerThread() = default;

bool CSessionManagerThread::Run()
{
    if (!m_settings->IsHighSpeed() || !m_settings->IsOptimizationSession())
        return true;
    m_thread = StartEngineThread("job-sessions", [this] { Entry(); });
    return m_thread != nullptr;
}

void CSessionManagerThread::Entry()
{
    // Read once: a running optimiser keeps the values it started with.
    const std::int64_t period = m_settings->GetCheckOptimizationSessionTime();
    const std::int32_t step = m_settings->GetOptimizationSessionCount();
    m_tick.Loop(
        m_terminate, [period] { return period; }, [this, step] { Check(step); });
}

void CSessionManagerThread::Check(std::int32_t step)
{
    const bool developerLog = m_settings->GetDeveloperLog();
    const auto log = [this](const std::wstring& text) {
        m_manager->WriteLog(LOG_LEVEL_BASIC, text, LOG_FLAG_TIME);
    };
    if (m_lastSpeed == 0) {
        m_lastSpeed = m_manager->GetTransferSpeed();
        m_sessionCount = m_manager->GetRunningTransferThreadCount();
    } else {
        // A count of 0 is taken as 1: the threshold is then twice the baseline.
        const std::uint64_t share =
            m_lastSpeed / static_cast<std::uint64_t>(m_sessionCount > 0 ? m_sessionCount : 1);
        if (m_lastSpeed + share < m_manager->GetTransferSpeed()) {
            m_raisedOnDrop = false;
            if (m_manager->IncRunThread(step))
                m_sessionCount = m_manager->GetRunningTransferThreadCount();
            m_lastSpeed = m_manager->GetTransferSpeed();
            if (developerLog)
                log(L"Session Count : " + std::to_wstring(m_sessionCount) + L"\r\n");
        } else if (m_manager->GetTransferSpeed() < m_lastSpeed && !m_raisedOnDrop) {
            if (m_manager->IncRunThread(step)) {
                m_raisedOnDrop = true;
                m_sessionCount = m_manager->GetRunningTransferThreadCount();
                if (developerLog)
                    log(L"Session Count : " + std::to_wstring(m_sessionCount) + L"\r\n");
            }
            m_lastSpeed = m_manager->GetTransferSpeed();
            if (developerLog)
                log(L"Session Speed : " + std::to_wstring(m_lastSpeed) + L"\r\n");
        }
    }
    if (developerLog)
        log(L"Transfer Speed : " + std::to_wstring(m_manager->GetTransferSpeed()) + L"\r\n");
}

void CSessionManagerThread::Terminate()
{
    m_terminate = true;
    std::lock_guard<std::mutex> lock(m_tick.Mutex());
    m_tick.Wake();
}

void CSessionManagerThread::join()
{
    JoinEngineThread(m_thread);
}
