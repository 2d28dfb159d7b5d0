#include "engine/job/CreateMFTTransferInfo.h"

#include <chrono>
#include <cstdio>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/SpeedCheck.h"
#include "engine/http/TransferError.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferStatus.h"

namespace {

eMFTTRANSFER_ACTION EndAction(eTRANSFER_STATE state)
{
    switch (state) {
    case TRANSFER_STATE_COMPLETE:
        return MFT_ACTION_TRANSFER_STATUS_COMPLETE;
    case TRANSFER_STATE_CANCEL:
        return MFT_ACTION_TRANSFER_STATUS_CANCEL;
    case TRANSFER_STATE_PAUSE:
        return MFT_ACTION_TRANSFER_STATUS_PAUSE;
    case TRANSFER_STATE_ERROR:
        return MFT_ACTION_TRANSFER_STATUS_ERROR;
    default:
        return MFT_ACTION_TRANSFER_STATUS;
    }
}

// Only a complete report may say 100 %.
std::int32_t TransferPercent(std::uint64_t transferred, std::uint64_t total, bool capped)
{
    if (transferred == 0 || total == 0)
        return 0;
    const auto percent = static_cast<std::int64_t>(
        static_cast<double>(transferred) / static_cast<double>(total) * 100.0 + 0.5);
    if (percent > 99 && capped)
        return 99;
    return static_cast<std::int32_t>(percent < 100 ? percent : 100);
}

} // namespace

CCreateMFTTransferInfo::CCreateMFTTransferInfo(std::shared_ptr<CPropertyDataBase> settings, bool upload)
    : m_upload(upload), m_settings(std::move(settings))
{
}

void CCreateMFTTransferInfo::SetPushMftInfoCallback(PushMftInfoCallback callback, std::function<bool()> taken)
{
    m_callback = std::move(callback);
    m_taken = std::move(taken);
}

bool CCreateMFTTransferInfo::CallbackPushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record)
{
    if (!m_callback || (m_taken && !m_taken()))
        return true;
    record->CreateString();
    return m_callback(record);
}

bool CCreateMFTTransferInfo::MonitoringOff() const
{
    return !m_settings || m_settings->GetMFTServerUrl().empty();
}

std::wstring CCreateMFTTransferInfo::GetGMTText()
{
    const boost::posix_time::ptime local = CTolvClock::LocalNow();
    const boost::posix_time::ptime universal = CTolvClock::UniversalNow();
    const auto wholeSeconds = [](const boost::posix_time::ptime& time) {
        return boost::posix_time::ptime(time.date(),
                                        boost::posix_time::seconds(time.time_of_day().total_seconds()));
    };
    const std::int64_t hours = (wholeSeconds(local) - wholeSeconds(universal)).total_seconds() / 3600;
    char text[32];
    std::snprintf(text, sizeof text, "GMT+%02d:00", static_cast<int>(hours));
    return Utf8ToWide(text);
}

void CCreateMFTTransferInfo::PushStartTransfer(bool upload, eTransferMode mode,
                                               const std::wstring& serverHost, const std::wstring& serverId,
                                               const std::wstring& serverGroupId)
{
    std::lock_guard<std::mutex> startLock(m_startMutex);
    if (MonitoringOff())
        return;
    m_responseTimes.Set({});
    {
        std::lock_guard<std::mutex> timeLock(m_statusTimeMutex);
        m_lastStatusTime = CTolvClock::SteadyNow();
    }
    auto record = std::make_shared<CMFTStartTransferInfo>();
    record->SetAction(MFT_ACTION_START_TRANSFER);
    record->SetProduct(m_settings->GetProduct());
    record->SetUserId(m_settings->GetUserId());
    record->SetTransferId(m_settings->GetTransferId());
    record->SetUpload(upload);
    record->SetSecurity(mode == TRANSFER_MODE_ENCRYPT);
    record->SetHighSpeed(m_settings->IsHighSpeed());
    record->SetIpAddress(GetLocalIP());
    record->SetMacAddress(GetLocalMAC());
    record->SetBrowserInfo(Utf8ToWide(m_settings->GetBrowserInfo()));
    record->SetGMT(GetGMTText());
    record->SetServerId(serverId);
    record->SetServerHost(serverHost);
    record->SetServerGroupId(serverGroupId);
    record->SetTransferStartTime(m_settings->GetTransferStartTime());
    record->SetExtraData(m_settings->GetMFTExtraData());
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PassStartTransfer()
{
    std::lock_guard<std::mutex> startLock(m_startMutex);
    std::lock_guard<std::mutex> timeLock(m_statusTimeMutex);
    m_lastStatusTime = CTolvClock::SteadyNow();
}

std::int32_t CCreateMFTTransferInfo::GetResponseTime(const std::shared_ptr<CTransferFileInfo>& file,
                                                     const std::wstring& serverId, bool packetMode,
                                                     const ProxyUrlListCallback& proxyUrlList)
{
    std::optional<std::int32_t> cached = m_responseTimes.Read([&serverId](const auto& times) {
        const auto found = times.find(serverId);
        return found == times.end() ? std::optional<std::int32_t>()
                                    : std::optional<std::int32_t>(found->second);
    });
    if (cached)
        return *cached;
    // Probed outside the cache's lock; two threads missing the same server
    // at once may both probe, the later store wins.
    int responseTime = 0;
    CSpeedCheck probe(m_settings, file, packetMode);
    probe.SetProxyUrlListCallback(proxyUrlList);
    probe.ExecuteFastSpeedCheck(responseTime);
    m_responseTimes.Update([&](auto& times) { times[serverId] = responseTime; });
    return responseTime;
}

void CCreateMFTTransferInfo::PushTransferServerInfo(
    const std::shared_ptr<CTransferFileInfo>& file, const std::wstring& serverHost,
    const std::wstring& serverId, const std::wstring& serverGroupId, const std::wstring& latitude,
    const std::wstring& longitude, bool packetMode, const ProxyUrlListCallback& proxyUrlList)
{
    if (MonitoringOff() || !file || file->GetServerId() == serverId)
        return;
    if (!serverHost.empty())
        file->SetServerHost(serverHost);
    if (!serverId.empty())
        file->SetServerId(serverId);
    if (!serverGroupId.empty())
        file->SetServerGroupId(serverGroupId);
    if (!latitude.empty())
        file->SetServerLatitude(latitude);
    if (!longitude.empty())
        file->SetServerLongitude(longitude);
    if (!m_settings->UseYelTransferServerInfoAction())
        return;
    auto record = std::make_shared<CMFTServerInfo>();
    record->SetAction(MFT_ACTION_TRANSFER_SERVER_INFO);
    record->SetTransferId(m_settings->GetTransferId());
    record->SetTransferFileInfo(file);
    record->SetResponseTime(std::to_wstring(GetResponseTime(file, serverId, packetMode, proxyUrlList)));
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PushTransferStatus(eTRANSFER_STATE state, const std::wstring& serverHost,
                                                const std::wstring& serverId,
                                                const std::wstring& serverGroupId, CTransferStatus* status,
                                                CTransferError error)
{
    std::lock_guard<std::mutex> mainLock(m_mainMutex);
    if (MonitoringOff() || IsCompletedTransferStatus() || !status)
        return;
    eMFTTRANSFER_ACTION action = MFT_ACTION_TRANSFER_STATUS;
    bool capped = true;
    if (state == TRANSFER_STATE_TRANSFERRING) {
        std::lock_guard<std::mutex> timeLock(m_statusTimeMutex);
        // No start stamped yet: no progress report.
        if (!m_lastStatusTime)
            return;
        const auto sinceLast = std::chrono::duration_cast<std::chrono::milliseconds>(CTolvClock::SteadyNow() -
                                                                                     *m_lastStatusTime);
        if (m_settings->GetMFTSendingInterval() > sinceLast.count() || IsPushTransferStatus())
            return;
    } else {
        SetIsCompletedTransferStatus(true);
        action = EndAction(state);
        capped = state != TRANSFER_STATE_COMPLETE;
    }

    SetIsPushTransferStatus(true);
    auto record = std::make_shared<CMFTTransferStatusInfo>(m_upload, m_settings->IsYelVersion2());
    record->SetAction(action);
    record->SetTransferStatus(state);
    record->SetTransferId(m_settings->GetTransferId());
    const std::uint64_t transferred = status->GetTransferTotalBytes();
    const std::uint64_t total = status->GetTotalBytes();
    record->SetTransferBytes(transferred);
    record->SetTotalBytes(total);
    record->SetTransferSpeed(static_cast<std::int64_t>(status->GetTransferSpeed(
        transferred, static_cast<std::uint64_t>(static_cast<std::int64_t>(m_settings->GetLimitRate())), false,
        0)));
    record->SetTotalFileCount(status->TotalFileCount());
    record->SetTransferringFileCount(status->TransferringIdCount());
    record->SetTransferPercent(TransferPercent(transferred, total, capped));
    record->SetServerId(serverId);
    record->SetServerHost(serverHost);
    record->SetServerGroupId(serverGroupId);
    if (state == TRANSFER_STATE_ERROR) {
        record->SetErrorType(error.GetErrorType());
        record->SetErrorCode(error.GetStatusCode());
        record->SetErrorMessage(error.GetErrorMessage());
    }
    if (state != TRANSFER_STATE_TRANSFERRING) {
        record->SetTransferTime(m_settings->GetTransferElapsedTime());
        record->SetTransferEndTime(CTolvClock::UniversalNow());
    }
    CallbackPushMftInfo(record);
    if (state == TRANSFER_STATE_TRANSFERRING) {
        std::lock_guard<std::mutex> timeLock(m_statusTimeMutex);
        m_lastStatusTime = CTolvClock::SteadyNow();
    }
    SetIsPushTransferStatus(false);
}
