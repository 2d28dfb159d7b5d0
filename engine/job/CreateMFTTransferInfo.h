#pragma once

// Decides when a transfer produces a monitoring report and fills the records
// from the transfer's settings, status counters and files: one start report,
// a server report whenever a file's transfer server changes, at most one
// progress report per monitoring interval and exactly one end report. With
// no monitoring server URL in the settings nothing at all is produced.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/TransferMode.h"
#include "common/util/Clock.h"
#include "common/util/LockedField.h"
#include "engine/job/TransferState.h"

class CMFTTransferInfo;
class CPropertyDataBase;
class CTransferError;
class CTransferFileInfo;
class CTransferStatus;

class CCreateMFTTransferInfo {
public:
    using PushMftInfoCallback = std::function<bool(std::shared_ptr<CMFTTransferInfo>)>;
    using ProxyUrlListCallback = std::function<std::vector<std::wstring>(const std::wstring&)>;

    CCreateMFTTransferInfo(std::shared_ptr<CPropertyDataBase> settings, bool upload);
    CCreateMFTTransferInfo(const CCreateMFTTransferInfo&) = delete;
    CCreateMFTTransferInfo& operator=(const CCreateMFTTransferInfo&) = delete;

    // taken, where given, says whether the callback takes records now.
    void SetPushMftInfoCallback(PushMftInfoCallback callback, std::function<bool()> taken = nullptr);
    // Renders the record and hands it to the callback; true without one, or
    // while it takes none (the record is then dropped unrendered).
    bool CallbackPushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record);

    void PushStartTransfer(bool upload, eTransferMode mode, const std::wstring& serverHost,
                           const std::wstring& serverId, const std::wstring& serverGroupId);
    // A resumed run: only restarts the interval.
    void PassStartTransfer();
    void PushTransferServerInfo(const std::shared_ptr<CTransferFileInfo>& file,
                                const std::wstring& serverHost, const std::wstring& serverId,
                                const std::wstring& serverGroupId, const std::wstring& latitude,
                                const std::wstring& longitude, bool packetMode,
                                const ProxyUrlListCallback& proxyUrlList);
    void PushTransferStatus(eTRANSFER_STATE state, const std::wstring& serverHost,
                            const std::wstring& serverId, const std::wstring& serverGroupId,
                            CTransferStatus* status, CTransferError error);

    bool IsCompletedTransferStatus() const { return m_completed.Get(); }
    void SetIsCompletedTransferStatus(bool value) { m_completed.Set(value); }
    bool IsPushTransferStatus() const { return m_pushing.Get(); }
    void SetIsPushTransferStatus(bool value) { m_pushing.Set(value); }

    // "GMT+%02d:00" of the whole hours between local time and UTC now, as
    // the monitoring servers read it ("GMT+-5:00" west of Greenwich).
    static std::wstring GetGMTText();

private:
    bool MonitoringOff() const;
    // The probe's response time in milliseconds for the server, from the
    // cache or from one probe of the file's server.
    std::int32_t GetResponseTime(const std::shared_ptr<CTransferFileInfo>& file, const std::wstring& serverId,
                                 bool packetMode, const ProxyUrlListCallback& proxyUrlList);

    bool m_upload;
    // Lock order: main lock, then status-time lock; the flag locks last.
    std::mutex m_mainMutex;
    std::mutex m_statusTimeMutex;
    std::shared_ptr<CPropertyDataBase> m_settings;
    LockedField<bool> m_pushing{false};
    LockedField<bool> m_completed{false};
    std::mutex m_startMutex;
    LockedField<std::map<std::wstring, std::int32_t>> m_responseTimes;
    // The start stamp or the last progress report, on the monotonic clock;
    // empty before the start.
    std::optional<CTolvClock::SteadyTime> m_lastStatusTime;
    PushMftInfoCallback m_callback;
    std::function<bool()> m_taken;
};
