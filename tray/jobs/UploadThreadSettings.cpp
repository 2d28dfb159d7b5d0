// The tray upload job's settings, made again before every run: the agent
// folder's "property.conf" over the built-in defaults (or the previous run's
// values), then the request's values, the values this job fixes, and the
// request's headers, form values, monitoring data and no-proxy domains.

#include "tray/jobs/UploadThread.h"

#include "common/constants/ConfigNames.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/records/TransferInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <functional>

namespace {

void ForEachTextMember(const WValue& object, const std::function<void(const std::wstring&, const std::wstring&)>& add)
{
    if (!object.IsObject())
        return;
    for (const auto& member : object.GetObject())
        add(JsonValueToWideString(member.name, L""), JsonValueToWideString(member.value, L""));
}

// The local day as "%d%02d%02d", followed by suffix.
std::wstring LocalDayFolder(const std::wstring& suffix)
{
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                  static_cast<int>(today.day()));
    return digits + suffix;
}

} // namespace

void CUploadThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = std::make_shared<CPropertyDataBase>();
    CPropertyDataBase& settings = *m_propertyData;
    CTransferInfo& request = *m_transferInfo;
    // A missing file leaves the values in force.
    settings.LoadFromFile(AppendPathToString(m_agentPath, std::string(PROPERTYDATA_FILE_NAME)));
    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetUploadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetUploadSessionCount(request.GetSessionCount());
    }
    settings.SetAgentVersion(TOLVANE_VERSION);
    // The verify-key exchange is for transfers that are not slice transfers.
    settings.IsVerifyKey(!request.IsSliceTransfer());
    settings.SetVerifyKey(CTolvagentConfig::Instance()->GetVerifyKey());
    settings.IsOptimizationSession(request.IsOptimizationSession());
    settings.SetCheckOptimizationSessionTime(request.GetCheckOptimizationSessionTime());
    settings.SetOptimizationSessionCount(request.GetOptimizationSessionCount());

    std::wstring savePath = request.GetSavePath();
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = LocalDayFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = LocalDayFolder(request.GetInputDir());
    }
    if (!subDir.empty()) {
        savePath = AppendPath(savePath, subDir);
        // Later runs of the job, and the stored request, keep this folder.
        request.SetDataSubDir(subDir);
    }

    settings.SetProduct(request.GetProduct());
    settings.SetTransferId(request.GetTransferId());
    settings.SetRequestParams(request.GetRequestParamse());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetRootPath(request.GetRootPath());
    if (!request.IsSliceTransfer())
        settings.SetSubDir(savePath);
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetDuplicationFile(request.GetDuplicationFile());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.SetCryptKey(request.GetCryptKey());
    settings.SetCryptIV(request.GetCryptIv());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetResumeInfoPath(m_sqlitePath);
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    settings.SetResume(request.GetResume());
    settings.SetLimitRate(request.GetLimitRate());
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetOrigin(request.GetOrigin());
    settings.SetReferer(request.GetReferer());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    // A proxy switched on by "property.conf" stays on.
    if (!settings.GetUseProxy())
        settings.SetUseProxy(request.IsProxy());
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.SetAttachFileSize(request.GetAttachFileSize());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    settings.IsEncryptMetaDataV2(true);
    settings.IsCancelModifiedUploadFile(request.IsCancelModifiedUploadFile());
    settings.UseYelTransferServerInfoAction(false);
    settings.SetMaxFileCount(request.GetMaxFileCount());
    settings.SetMaxTotalFileSize(request.GetMaxTotalFileSize());

    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CUploadThread::MakeCustomHeader()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetCustomHeader(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->AddCustomHeader(name, value);
    });
}

void CUploadThread::MakePostData()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetPostData(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->PushPostData(name, value);
    });
}

void CUploadThread::MakeMftExtraData()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetMftExtraData(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->PushMFTExtraData(name, value);
    });
}

void CUploadThread::MakeNoProxyDomain()
{
    if (!m_propertyData)
        return;
    const WValue& domains = m_transferInfo->GetNoProxyDomain();
    if (!domains.IsArray())
        return;
    for (const WValue& domain : domains.GetArray())
        m_propertyData->SetNoProxyDomain(JsonValueToString(domain, ""));
}
