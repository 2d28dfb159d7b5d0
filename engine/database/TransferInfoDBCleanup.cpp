// The cleanup thread of the agent: a sweep of the transfer-state folder at
// start and then once a day.
#include "common/thread/ThreadName.h"
#include "engine/database/TransferInfoDBManager.h"

#include <chrono>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/util/Clock.h"
#include "engine/database/TransferStateSweeper.h"

namespace {

constexpr std::int64_t kAgeLimitSeconds = 2592000; // 30 days
constexpr std::int64_t kPeriodSeconds = 86400;     // 1 day

std::int64_t WallClockSeconds()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (CTolvClock::UniversalNow() - epoch).total_seconds();
}

} // namespace

void CTransferInfoDBManager::RunRemoveTransferInfoDbFilesThread()
{
    if (!m_cleanupThread) {
        m_cleanupThread = std::make_unique<std::thread>([this] {
            NameThisThread("store-cleanup");
            EntryRemoveTransferInfoDbFiles(kAgeLimitSeconds, kPeriodSeconds);
        });
    }
}

void CTransferInfoDBManager::EntryRemoveTransferInfoDbFiles(std::int64_t ageLimitSeconds,
                                                            std::int64_t periodSeconds)
{
    TransferStateSweeper::Hooks hooks;
    hooks.stopRequested = [this] { return m_stop.load(); };
    hooks.isTransferOpen = [this](const std::string& transferId) { return IsTransferOpen(transferId); };
    hooks.transferFolderRemoved = [this](const std::string& transferId) {
        RemoveDownloadResumeFileInfo(transferId);
    };
    TransferStateSweeper sweeper(TransferStateFolder(), ageLimitSeconds, std::move(hooks));
    while (!m_stop) {
        if (!sweeper.Sweep(WallClockSeconds())) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_waitMutex);
        if (m_stop) {
            return;
        }
        m_wakeUp.wait_for(lock, std::chrono::seconds(periodSeconds));
    }
}
