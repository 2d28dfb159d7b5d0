#include "engine/job/TransferStatus.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <utility>

#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace {

using std::chrono::microseconds;

// Whole milliseconds of a duration, truncated toward zero; a clock that went
// backwards gives 0.
std::int64_t WholeMilliseconds(microseconds duration)
{
    return duration.count() > 0 ? duration.count() / 1000 : 0;
}

// Bytes per second over whole milliseconds; 0 when no millisecond passed.
std::uint64_t Rate(std::uint64_t bytes, std::int64_t milliseconds)
{
    if (milliseconds <= 0)
        return 0;
    return static_cast<std::uint64_t>(static_cast<double>(bytes) /
                                      (static_cast<double>(milliseconds) / 1000.0));
}

void Add(LockedField<std::uint64_t>& counter, std::uint64_t n)
{
    counter.Update([n](std::uint64_t& value) { value += n; });
}

void Subtract(LockedField<std::uint64_t>& counter, std::uint64_t n)
{
    counter.Update([n](std::uint64_t& value) { value -= n; });
}

} // namespace

CTransferStatus::CTransferStatus(CTransferManagerBaseThread* manager,
                                 std::shared_ptr<CFileInfoList> fileInfoList)
    : m_startTime(CTolvClock::SteadyNow()), m_fileInfoList(std::move(fileInfoList)), m_manager(manager)
{
}

void CTransferStatus::Start()
{
    m_startTime.Set(CTolvClock::SteadyNow());
}

void CTransferStatus::IncTransferTotalBytes(std::uint64_t n)
{
    Add(m_transferredBytes, n);
}

void CTransferStatus::DecTransferTotalBytes(std::uint64_t n)
{
    Subtract(m_transferredBytes, n);
}

void CTransferStatus::IncTotalBytes(std::uint64_t n)
{
    Add(m_totalBytes, n);
}

void CTransferStatus::DecTotalBytes(std::uint64_t n)
{
    Subtract(m_totalBytes, n);
}

void CTransferStatus::IncExcludeTransferBytes(std::uint64_t n)
{
    Add(m_excludedBytes, n);
}

void CTransferStatus::DecExcludeTransferBytes(std::uint64_t n)
{
    Subtract(m_excludedBytes, n);
}

int CTransferStatus::TotalFileCount() const
{
    return m_manager ? m_manager->GetTotalFileCount() : 0;
}

void CTransferStatus::TransferringIds::PushUnlessListed(const std::string& id)
{
    if (m_byId.count(id) != 0)
        return;
    const IdList::iterator added = m_order.insert(m_order.end(), id);
    m_byId.emplace(*added, added);
}

void CTransferStatus::TransferringIds::Erase(const std::string& id)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return;
    const IdList::iterator listed = found->second;
    m_byId.erase(found);
    m_order.erase(listed);
}

void CTransferStatus::PushTransferringId(const std::string& id)
{
    m_transferringIds.Update([&id](TransferringIds& ids) { ids.PushUnlessListed(id); });
}

void CTransferStatus::MoveFromTransferring(LockedField<IdList>& target,
                                           LockedField<TransferringIds>& transferring, std::string id)
{
    std::unique_lock<CSharedWordMutex> targetLock(target.Mutex());
    std::unique_lock<CSharedWordMutex> transferringLock(transferring.Mutex());
    transferring.ValueLocked().Erase(id);
    target.ValueLocked().push_back(std::move(id));
}

void CTransferStatus::PushTransferCompletedId(std::string id)
{
    MoveFromTransferring(m_completedIds, m_transferringIds, std::move(id));
}

void CTransferStatus::PushTransferCancelId(std::string id)
{
    MoveFromTransferring(m_cancelIds, m_transferringIds, std::move(id));
}

void CTransferStatus::EraseFileInfoIndexFromTransferringId(const std::string& id)
{
    m_transferringIds.Update([&id](TransferringIds& ids) { ids.Erase(id); });
}

std::string CTransferStatus::IdAt(const IdList& ids, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= ids.size())
        return std::string();
    return *std::next(ids.begin(), index);
}

std::string CTransferStatus::PopTransferCompletedId(int index) const
{
    return m_completedIds.Read([index](const IdList& ids) { return IdAt(ids, index); });
}

std::string CTransferStatus::PopTransferCancelId(int index) const
{
    return m_cancelIds.Read([index](const IdList& ids) { return IdAt(ids, index); });
}

std::string CTransferStatus::PopTransferringId(int index) const
{
    return m_transferringIds.Read([index](const TransferringIds& ids) { return IdAt(ids.InOrder(), index); });
}

int CTransferStatus::TransferCompletedIdCount() const
{
    return m_completedIds.Read([](const IdList& ids) { return static_cast<int>(ids.size()); });
}

void CTransferStatus::AddEarlierCompletedFiles(int n)
{
    m_earlierCompleted.Update([n](int& value) { value += n; });
}

int CTransferStatus::CompletedFileCount() const
{
    return TransferCompletedIdCount() + m_earlierCompleted.Get();
}

int CTransferStatus::TransferCancelIdCount() const
{
    return m_cancelIds.Read([](const IdList& ids) { return static_cast<int>(ids.size()); });
}

int CTransferStatus::TransferringIdCount() const
{
    return m_transferringIds.Read(
        [](const TransferringIds& ids) { return static_cast<int>(ids.InOrder().size()); });
}

std::uint64_t CTransferStatus::GetTransferSpeed(std::uint64_t transferred, std::uint64_t limitRate,
                                                bool adjust, std::uint64_t reference)
{
    // A paused job moves nothing: no speed, nor a sample of its idle time.
    if (m_manager != nullptr && m_manager->IsPause())
        return 0;
    // While the job's run goes on, time without new bytes is transfer time
    // too: a sender whose bytes sit in the socket's buffers until the server
    // takes them moves in bursts, and leaving the waits out would give the
    // rate of the bursts, many times the real one. Only a job that is not
    // moving (stopped, failed, done) keeps its idle time out. Read before
    // the speed locks are taken.
    const bool underWay = m_manager != nullptr && !m_manager->IsTerminate() &&
                          !m_manager->IsTransferError() && !m_manager->IsPause() &&
                          transferred < m_totalBytes.Get();
    std::shared_lock<CSharedWordMutex> excludedLock(m_excludedBytes.Mutex());
    std::unique_lock<CSharedWordMutex> lastLock(m_lastTransferredBytes.Mutex());
    std::unique_lock<CSharedWordMutex> samplesLock(m_speedSamples.Mutex());
    std::unique_lock<CSharedWordMutex> startLock(m_startTime.Mutex());
    std::unique_lock<CSharedWordMutex> elapsedLock(m_elapsedTime.Mutex());
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();

    const std::uint64_t excluded = m_excludedBytes.ValueLocked();
    std::uint64_t& last = m_lastTransferredBytes.ValueLocked();
    std::vector<std::uint64_t>& samples = m_speedSamples.ValueLocked();
    CTolvClock::SteadyTime& start = m_startTime.ValueLocked();
    microseconds& elapsed = m_elapsedTime.ValueLocked();
    const microseconds interval = std::chrono::duration_cast<microseconds>(now - start);

    std::uint64_t result = 0;
    if (transferred < excluded) {
        // Fewer bytes than were carried over: nothing moved in this run that
        // can be measured; a difference here would wrap.
        samples.push_back(0);
    } else if (transferred == excluded) {
        // Only carried-over bytes so far: no sample, no active time.
    } else if (transferred == last) {
        const std::uint64_t moved = transferred - excluded;
        if (limitRate == 0 && !underWay) {
            // The idle interval stays out of the average.
            result = Rate(moved, WholeMilliseconds(elapsed));
            if (adjust)
                result = GetModifyTransferSpeed(transferred, result, reference);
        } else {
            elapsed += interval;
            result = Rate(moved, WholeMilliseconds(elapsed));
            samples.push_back(0);
            if (adjust && limitRate == 0)
                result = GetModifyTransferSpeed(transferred, result, reference);
        }
    } else if (transferred < last) {
        // Bytes were taken back for a retry: the interval counts as active
        // but its rate is 0, never a wrapped difference.
        elapsed += interval;
        samples.push_back(0);
        last = transferred;
    } else {
        elapsed += interval;
        const std::uint64_t moved = transferred - excluded;
        result = Rate(moved, WholeMilliseconds(elapsed));
        const std::int64_t intervalMs = WholeMilliseconds(interval);
        const std::uint64_t sample =
            intervalMs > 0 ? static_cast<std::uint64_t>(static_cast<double>(transferred - last) *
                                                        (1000.0 / static_cast<double>(intervalMs)))
                           : 0;
        if (adjust)
            result = GetModifyTransferSpeed(transferred, result, reference);
        last = transferred;
        samples.push_back(sample);
    }
    start = now;
    return result;
}

std::uint64_t CTransferStatus::GetTransferSpeed()
{
    if (m_manager != nullptr && m_manager->IsPause())
        return 0;
    return m_speedSamples.Update([](std::vector<std::uint64_t>& samples) -> std::uint64_t {
        if (samples.empty())
            return 0;
        std::sort(samples.begin(), samples.end());
        const std::size_t first = samples.size() * 50 / 100;
        const std::uint64_t sum = std::accumulate(samples.begin() + first, samples.end(), std::uint64_t(0));
        return sum / (samples.size() - first);
    });
}

std::uint64_t CTransferStatus::GetModifyTransferSpeed(std::uint64_t transferred, std::uint64_t speed,
                                                      std::uint64_t reference)
{
    // Below 100 B/s one percent of the reference is 0 and a speed of 0 cannot
    // divide the bytes left: no reshaping then.
    if (reference < 100 || speed == 0)
        return speed;
    const std::uint64_t onePercent = reference / 100;
    const std::uint64_t jitter = transferred % onePercent;
    const std::uint64_t cap = 95 * reference / 100;
    if (speed > cap)
        return cap - jitter;
    const std::uint64_t floor = 90 * reference / 100;
    if (speed >= floor)
        return speed;
    const std::uint64_t total = m_totalBytes.Get();
    const auto secondsLeft = static_cast<std::int32_t>((total - transferred) / speed);
    auto gap = static_cast<std::int32_t>(90 - 100 * speed / reference);
    if (secondsLeft != 0)
        gap /= secondsLeft;
    return speed + jitter +
           static_cast<std::uint64_t>(static_cast<std::int64_t>(gap) * static_cast<std::int64_t>(onePercent));
}
