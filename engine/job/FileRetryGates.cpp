#include "engine/job/FileRetryGates.h"

#include <algorithm>
#include <chrono>
#include <utility>

CFileRetryGates::Turn CFileRetryGates::Enter(const std::string& file,
                                             const std::shared_ptr<CTransferItem>& item, bool startsOpen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto [found, created] = m_gates.try_emplace(file);
    Gate& gate = found->second;
    if (created)
        gate.open = startsOpen;
    Turn turn;
    turn.epoch = gate.epoch;
    if (gate.open || gate.released)
        return turn;
    if (gate.probing) {
        gate.aside.push_back(item);
        turn.parked = true;
        return turn;
    }
    gate.probing = true;
    turn.probe = true;
    turn.notBefore = gate.notBefore;
    return turn;
}

CFileRetryGates::Turn CFileRetryGates::EnterAlone(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Gate& gate = m_gates[file];
    Turn turn;
    turn.epoch = gate.epoch;
    if (!gate.open && !gate.released)
        turn.notBefore = gate.notBefore;
    return turn;
}

CFileRetryGates::Items CFileRetryGates::Opened(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_gates.find(file);
    if (found == m_gates.end())
        return Items();
    Gate& gate = found->second;
    gate.failures = 0;
    gate.waits = 0;
    gate.firstWait.reset();
    if (gate.open)
        return Items();
    gate.open = true;
    gate.probing = false;
    return std::exchange(gate.aside, Items());
}

CFileRetryGates::Items CFileRetryGates::Left(const std::string& file, const Turn& turn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_gates.find(file);
    if (found == m_gates.end())
        return Items();
    Gate& gate = found->second;
    if (!turn.probe || !gate.probing || gate.open || gate.epoch != turn.epoch)
        return Items();
    gate.probing = false;
    return std::exchange(gate.aside, Items());
}

CFileRetryGates::Failure CFileRetryGates::Failed(const std::string& file, const Turn& turn,
                                                 const std::shared_ptr<CTransferItem>& item, const Rule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Gate& gate = m_gates[file];
    Failure failure;
    if (turn.epoch != gate.epoch || gate.released) {
        if (gate.open || gate.released)
            failure.requeue = true;
        else if (item)
            gate.aside.push_back(item);
        return failure;
    }
    failure.counted = true;
    ++gate.epoch;
    gate.open = false;
    gate.probing = false;
    ++gate.failures;
    const std::int64_t count = std::max<std::int32_t>(rule.retryCount, 0);
    failure.spent = gate.failures > count;
    std::int64_t delay = std::max<std::int32_t>(rule.retryDelaySeconds, 0);
    if (rule.retryAfterSeconds > delay)
        delay = std::min<std::int64_t>(rule.retryAfterSeconds, std::max<std::int64_t>(delay, count * delay));
    gate.notBefore = CTolvClock::SteadyNow() + std::chrono::seconds(delay);
    return failure;
}

CFileRetryGates::Wait CFileRetryGates::Waited(const std::string& file, std::int32_t retryDelaySeconds,
                                              std::int32_t mostSeconds)
{
    constexpr std::chrono::milliseconds kFirstWait(100);
    std::lock_guard<std::mutex> lock(m_mutex);
    Gate& gate = m_gates[file];
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    if (!gate.firstWait)
        gate.firstWait = now;
    Wait wait;
    if (mostSeconds > 0 && now - *gate.firstWait > std::chrono::seconds(mostSeconds)) {
        wait.givenUp = true;
        return wait;
    }
    const std::chrono::milliseconds most = std::max<std::chrono::milliseconds>(
        std::chrono::seconds(std::max<std::int32_t>(retryDelaySeconds, 0)), kFirstWait);
    std::chrono::milliseconds pause = kFirstWait;
    for (std::int32_t i = 0; i < gate.waits && pause < most; ++i)
        pause *= 2;
    ++gate.waits;
    wait.notBefore = now + std::min(pause, most);
    return wait;
}

CFileRetryGates::Items CFileRetryGates::Release(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_gates.find(file);
    if (found == m_gates.end())
        return Items();
    found->second.probing = false;
    found->second.released = true;
    return std::exchange(found->second.aside, Items());
}

void CFileRetryGates::Forget(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gates.erase(file);
}

std::size_t CFileRetryGates::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gates.size();
}
