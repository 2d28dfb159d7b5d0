/*
 * Measures transfer speed on one file of a list and turns the result into a session count and a
 * slice size. Packet mode takes the entry at index 0, while file mode picks one by size; both end
 * in Measure, which builds a new CSpeedCheck for each run. A proxy callback therefore has to be
 * set before the run that should use it. Execute keeps the measured figures in members, from which
 * the speed bands are then applied.
 */
#include "engine/http/OneSpeedCheck.h"

#include <algorithm>

#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/SpeedCheck.h"

namespace {

constexpr std::uint64_t kSmallestFetchedFile = 192;
constexpr std::int64_t kMebibyte = 1048576;

} // namespace

COneSpeedCheck::COneSpeedCheck(std::shared_ptr<CPropertyDataBase> settings,
                               std::shared_ptr<CFileInfoList> fileList, const CSpeedCheckData& speedBands,
                               bool packetMode)
    : m_settings(std::move(settings)), m_fileList(std::move(fileList)), m_packetMode(packetMode),
      m_speedBands(speedBands)
{
}

bool COneSpeedCheck::Execute(std::int32_t sessionCount, std::int32_t sampleIntervalMs, std::int32_t& sessions,
                             std::int64_t& maxSliceSize)
{
    // The members are passed as the outputs, because ApplyScenario and GetResponseSpeed read them
    // afterwards.
    const bool measured = CheckSpeed(sessionCount, sampleIntervalMs, m_megabytesPerSecond,
                                     m_megabitsPerSecond, m_responseTimeMs);
    if (measured)
        ApplyScenario(sessions, maxSliceSize);
    return measured;
}

// Writes to the caller's variables and not to the members, so a direct call changes neither what
// ApplyScenario works from nor what GetResponseSpeed returns.
bool COneSpeedCheck::CheckSpeed(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                                double& megabytesPerSecond, double& megabitsPerSecond,
                                std::int32_t& responseTimeMs)
{
    // A count of zero or less is measured with one session.
    sessionCount = std::max(sessionCount, 1);
    return m_packetMode ? CheckSpeedFromPacket(sessionCount, sampleIntervalMs, megabytesPerSecond,
                                               megabitsPerSecond, responseTimeMs)
                        : CheckSpeedFromFile(sessionCount, sampleIntervalMs, megabytesPerSecond,
                                             megabitsPerSecond, responseTimeMs);
}

bool COneSpeedCheck::CheckSpeedFromPacket(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                                          double& megabytesPerSecond, double& megabitsPerSecond,
                                          std::int32_t& responseTimeMs)
{
    responseTimeMs = 0;
    // Without a file list the file is null, and the check is still run with it; the result then
    // rests with CSpeedCheck.
    std::shared_ptr<CFileInfo> file = m_fileList ? m_fileList->GetFileInfo(0) : nullptr;
    return Measure(file, sessionCount, sampleIntervalMs, megabytesPerSecond, megabitsPerSecond,
                   responseTimeMs);
}

bool COneSpeedCheck::CheckSpeedFromFile(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                                        double& megabytesPerSecond, double& megabitsPerSecond,
                                        std::int32_t& responseTimeMs)
{
    responseTimeMs = 0;
    std::shared_ptr<CFileInfo> file = m_fileList ? ChooseFileToFetch(*m_fileList) : nullptr;
    return Measure(file, sessionCount, sampleIntervalMs, megabytesPerSecond, megabitsPerSecond,
                   responseTimeMs);
}

std::shared_ptr<CFileInfo> COneSpeedCheck::ChooseFileToFetch(const CFileInfoList& fileList)
{
    std::shared_ptr<CFileInfo> lastNotEmpty;
    // Sizes 0, 500, 900 give the 500 byte file, as the search stops at the first match. Sizes 100,
    // 192, 50, 0 give the 50 byte one: 192 is not larger than the limit, and each later file that
    // is not empty replaces the one before it.
    for (std::int32_t i = 0; i < fileList.GetFileInfoOrderSize(); ++i) {
        std::shared_ptr<CFileInfo> file = fileList.GetFileInfo(i);
        if (!file)
            continue;
        if (file->GetFileSize() > kSmallestFetchedFile)
            return file;
        if (file->GetFileSize() > 0)
            lastNotEmpty = file;
    }
    return lastNotEmpty;
}

bool COneSpeedCheck::Measure(std::shared_ptr<CFileInfo> file, std::int32_t sessionCount,
                             std::int32_t sampleIntervalMs, double& megabytesPerSecond,
                             double& megabitsPerSecond, std::int32_t& responseTimeMs)
{
    CSpeedCheck check(m_settings, std::move(file), m_packetMode);
    if (m_proxyUrlListCallback)
        check.SetProxyUrlListCallback(m_proxyUrlListCallback);
    return check.Execute(sessionCount, sampleIntervalMs, megabytesPerSecond, megabitsPerSecond,
                         responseTimeMs, 0, 0);
}

void COneSpeedCheck::ApplyScenario(std::int32_t& sessions, std::int64_t& maxSliceSize) const
{
    sessions = GetSessionCount(m_megabytesPerSecond);
    maxSliceSize = GetMaximumSliceSize(m_megabytesPerSecond);
}

std::int32_t COneSpeedCheck::GetSessionCount(double megabytesPerSecond) const
{
    // At least one session comes back, even where the band holds zero.
    return std::max(m_speedBands.GetSessionCount(megabytesPerSecond), 1);
}

std::int64_t COneSpeedCheck::GetMaximumSliceSize(double megabytesPerSecond) const
{
    // The band's value counts mebibytes and is raised to at least 1 before scaling: 8 gives
    // 8388608 bytes, and 0 gives 1048576. The 64-bit type matters for large values, since 4096
    // already gives 4294967296, too much for 32 bits.
    return std::max<std::int64_t>(m_speedBands.GetSliceSize(megabytesPerSecond), 1) * kMebibyte;
}
