#pragma once

// One speed check over a file of a transfer's file list, turned into the
// session count and the largest slice size of the speed bands.

#include <cstdint>
#include <memory>

#include "common/settings/SpeedCheckData.h"
#include "engine/http/TolvCURL.h"

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;

class COneSpeedCheck {
public:
    COneSpeedCheck(std::shared_ptr<CPropertyDataBase> settings, std::shared_ptr<CFileInfoList> fileList,
                   const CSpeedCheckData& speedBands, bool packetMode);

    void SetProxyUrlListCallback(ProxyUrlListCallback callback)
    {
        m_proxyUrlListCallback = std::move(callback);
    }
    // Measures, then on success sets sessions and maxSliceSize from the bands;
    // on failure leaves them as they were.
    bool Execute(std::int32_t sessionCount, std::int32_t sampleIntervalMs, std::int32_t& sessions,
                 std::int64_t& maxSliceSize);
    bool CheckSpeed(std::int32_t sessionCount, std::int32_t sampleIntervalMs, double& megabytesPerSecond,
                    double& megabitsPerSecond, std::int32_t& responseTimeMs);
    bool CheckSpeedFromPacket(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                              double& megabytesPerSecond, double& megabitsPerSecond,
                              std::int32_t& responseTimeMs);
    bool CheckSpeedFromFile(std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                            double& megabytesPerSecond, double& megabitsPerSecond,
                            std::int32_t& responseTimeMs);
    void ApplyScenario(std::int32_t& sessions, std::int64_t& maxSliceSize) const;
    std::int32_t GetSessionCount(double megabytesPerSecond) const;
    std::int64_t GetMaximumSliceSize(double megabytesPerSecond) const;
    std::int32_t GetResponseSpeed() const { return m_responseTimeMs; }

    // The file a file-mode check measures: the first larger than 192 bytes,
    // else the last that is not empty, else none.
    static std::shared_ptr<CFileInfo> ChooseFileToFetch(const CFileInfoList& fileList);

private:
    bool Measure(std::shared_ptr<CFileInfo> file, std::int32_t sessionCount, std::int32_t sampleIntervalMs,
                 double& megabytesPerSecond, double& megabitsPerSecond, std::int32_t& responseTimeMs);

    std::shared_ptr<CPropertyDataBase> m_settings;
    std::shared_ptr<CFileInfoList> m_fileList;
    bool m_packetMode;
    std::int32_t m_responseTimeMs = 0;
    CSpeedCheckData m_speedBands;
    double m_megabytesPerSecond = 0;
    double m_megabitsPerSecond = 0;
    ProxyUrlListCallback m_proxyUrlListCallback;
};
