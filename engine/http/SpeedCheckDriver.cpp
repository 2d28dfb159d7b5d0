// The full speed check: probe threads, the quick probe, and the speeds and
// response time made of what they measured.
#include "engine/http/SpeedCheck.h"

#include <algorithm>

#include "common/log/TolvLog.h"

bool CSpeedCheck::Execute(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                          double& megabytesPerSecond, double& megabitsPerSecond, std::int32_t& responseTimeMs,
                          std::int32_t excludePercent, std::int32_t discountPercent)
{
    const CTolvClock::SteadyTime start = CTolvClock::SteadyNow();
    {
        std::lock_guard<std::mutex> lock(m_byteTotalMutex);
        m_sampleIntervalMs = sampleIntervalMs;
        m_excludePercent = excludePercent;
        m_lastSampleTime = start;
    }
    const std::int32_t threads = std::max(sessionCount, 1);
    const bool started = RunThreads(threads, true, [this](std::int32_t index) {
        if (m_packetMode)
            CheckSpeedFromPacket(index);
        else
            CheckSpeedFromFile(index);
    });
    if (!started)
        return false;

    std::int32_t fastResponseTimeMs = responseTimeMs;
    if (m_packetMode)
        CheckFastSpeedFromPacket(fastResponseTimeMs);
    else
        CheckFastSpeedFromFile(fastResponseTimeMs);
    responseTimeMs = fastResponseTimeMs;

    std::uint64_t bytesPerSecond = GetTransferSpeed();
    if (bytesPerSecond == 0) {
        const std::int64_t elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(CTolvClock::SteadyNow() - start).count();
        const std::uint64_t total = GetTotalTransferByte();
        if (total > 0 && elapsedMs > 0)
            bytesPerSecond = static_cast<std::uint64_t>(static_cast<double>(total) / (elapsedMs / 1000.0));
    }
    const std::uint64_t discount = static_cast<std::uint64_t>(std::clamp(discountPercent, 0, 100));
    const std::uint64_t kept =
        bytesPerSecond - bytesPerSecond / 100 * discount - bytesPerSecond % 100 * discount / 100;
    megabytesPerSecond = static_cast<double>(kept) / 1024.0 / 1024.0;
    megabitsPerSecond = megabytesPerSecond * 8;
    if (megabitsPerSecond <= 0)
        return false;
    const std::int32_t completed = GetSuccessCount();
    if (completed == 0) {
        // Bytes moved but no probe completed a request: no response time.
        LogErrorLine("CSpeedCheck\tno probe completed a request");
        return false;
    }
    responseTimeMs = static_cast<std::int32_t>(static_cast<double>(fastResponseTimeMs) / completed);
    return true;
}

bool CSpeedCheck::ExecuteFastSpeedCheck(std::int32_t& responseTimeMs)
{
    return m_packetMode ? CheckFastSpeedFromPacket(responseTimeMs) : CheckFastSpeedFromFile(responseTimeMs);
}
