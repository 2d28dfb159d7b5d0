#include "engine/jobreport/ResultReportLane.h"

#include "common/log/TolvLog.h"
#include "engine/job/EngineThread.h"
#include "engine/jobreport/JobCallbackProtocol.h"

#include <boost/thread/thread.hpp>

CResultReportLane::~CResultReportLane()
{
    Stop();
}

void CResultReportLane::Send(Report report, std::optional<std::chrono::milliseconds> hold,
                             const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop)
        return;
    if (!m_thread) {
        m_thread = StartEngineThread("job-reports", [this] { Entry(); });
        if (!m_thread) {
            LogErrorLine(report.logPrefix + report.url + L"\tno thread to send the report on: given up");
            return;
        }
    }
    m_queue.push_back(std::move(report));
    const std::uint64_t ticket = ++m_queued;
    m_changed.notify_all();
    const auto over = [&] { return m_settled >= ticket || m_stop || (done && done()); };
    if (hold)
        m_changed.wait_for(lock, *hold, over);
    else
        m_changed.wait(lock, over);
}

void CResultReportLane::Notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void CResultReportLane::Stop()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
        thread = m_thread;
    }
    JoinEngineThread(thread);
}

bool CResultReportLane::Pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, pause, [this] { return m_stop; });
}

void CResultReportLane::Entry()
{
    ReportTries tries;
    tries.pause = [this](std::chrono::milliseconds pause) { return Pause(pause); };
    tries.aborted = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const Report report = std::move(m_queue.front());
        m_queue.pop_front();
        // Once stopped, what is left is given up unsent.
        if (!m_stop) {
            lock.unlock();
            const ReportTries oneTry{[](std::chrono::milliseconds) { return false; }, tries.aborted};
            SendTransferResultReport(
                report.settings, report.url, report.logPrefix, [&report] { return report.document; },
                report.oneTry ? oneTry : tries);
            lock.lock();
        }
        ++m_settled;
        m_changed.notify_all();
    }
}
