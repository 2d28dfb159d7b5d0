#include "engine/commandjob/CommandJobSettings.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonValue.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/LocalUser.h"
#include "common/util/Clock.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/records/TransferDownloadInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <functional>

namespace {

void ForEachTextMember(const WValue& object,
                       const std::function<void(const std::wstring&, const std::wstring&)>& add)
{
    if (!object.IsObject())
        return;
    for (const auto& member : object.GetObject())
        add(JsonValueToWideString(member.name, L""), JsonValueToWideString(member.value, L""));
}

} // namespace

void CopyCustomHeaders(CPropertyDataBase& settings, const CTransferInfo& request)
{
    ForEachTextMember(request.GetCustomHeader(),
                      [&settings](const std::wstring& name, const std::wstring& value) {
                          settings.AddCustomHeader(name, value);
                      });
}

void CopyPostData(CPropertyDataBase& settings, const CTransferInfo& request)
{
    ForEachTextMember(request.GetPostData(),
                      [&settings](const std::wstring& name, const std::wstring& value) {
                          settings.PushPostData(name, value);
                      });
}

void CopyMftExtraData(CPropertyDataBase& settings, const CTransferInfo& request)
{
    ForEachTextMember(request.GetMftExtraData(),
                      [&settings](const std::wstring& name, const std::wstring& value) {
                          settings.PushMFTExtraData(name, value);
                      });
}

void CopyNoProxyDomains(CPropertyDataBase& settings, const CTransferInfo& request)
{
    const WValue& domains = request.GetNoProxyDomain();
    if (domains.IsArray())
        for (const WValue& domain : domains.GetArray())
            settings.SetNoProxyDomain(JsonValueToString(domain, ""));
}

void CopyRequestMaps(CPropertyDataBase& settings, const CTransferInfo& request)
{
    CopyCustomHeaders(settings, request);
    CopyPostData(settings, request);
    CopyMftExtraData(settings, request);
    CopyNoProxyDomains(settings, request);
}

void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request,
                         const JobSettingRules& rules)
{
    settings.SetAgentVersion(TOLVANE_VERSION);
    settings.IsOptimizationSession(request.IsOptimizationSession());
    settings.SetCheckOptimizationSessionTime(request.GetCheckOptimizationSessionTime());
    settings.SetOptimizationSessionCount(request.GetOptimizationSessionCount());
    settings.SetProduct(request.GetProduct());
    // This also names the transfer's log folder.
    settings.SetTransferId(request.GetTransferId());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.SetCryptKey(request.GetCryptKey());
    settings.SetCryptIV(request.GetCryptIv());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetResumeInfoPath(rules.storeFolder);
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    settings.SetResume(request.GetResume());
    settings.SetLimitRate(request.GetLimitRate());
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetOrigin(request.GetOrigin());
    settings.SetReferer(request.GetReferer());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    // A proxy switched on by the property data file stays on.
    if (!settings.GetUseProxy())
        settings.SetUseProxy(request.IsProxy());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    if (rules.actAsRequester) {
        settings.SetFileUser(RequesterFileUser(request.GetRequesterUid(), request.GetRequesterFileMask()));
        // Encrypted copies of slices are made in the store folder: the process's own.
        settings.AddOwnFileFolder(settings.GetResumeInfoPath());
    }
}

std::wstring LocalDateFolder(const std::wstring& suffix)
{
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                  static_cast<int>(today.day()));
    return digits + suffix;
}

std::wstring TakeDataSubFolder(CTransferInfo& request)
{
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = LocalDateFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = LocalDateFolder(request.GetInputDir());
    }
    if (!subDir.empty())
        request.SetDataSubDir(subDir);
    return subDir;
}

void MergeUploadRequest(CPropertyDataBase& settings, CTransferInfo& request, const JobSettingRules& rules)
{
    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetUploadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetUploadSessionCount(request.GetSessionCount());
    }
    CopyRequestSettings(settings, request, rules);
    settings.UseYelTransferServerInfoAction(false);
    if (rules.oneDuplicateNameLock)
        settings.UseOneDuplicationFileMutex(true);
    // The verify-key exchange is for requests that are not slice transfers.
    settings.IsVerifyKey(!request.IsSliceTransfer());
    settings.SetVerifyKey(CTolvagentConfig::Instance()->GetVerifyKey());
    std::wstring savePath = request.GetSavePath();
    const std::wstring subDir = TakeDataSubFolder(request);
    if (!subDir.empty())
        savePath = AppendPath(savePath, subDir);
    settings.SetRootPath(request.GetRootPath());
    if (!request.IsSliceTransfer())
        settings.SetSubDir(savePath);
    settings.SetDuplicationFile(request.GetDuplicationFile());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.SetAttachFileSize(request.GetAttachFileSize());
    settings.IsEncryptMetaDataV2(true);
    settings.IsCancelModifiedUploadFile(request.IsCancelModifiedUploadFile());
    settings.SetMaxFileCount(request.GetMaxFileCount());
    settings.SetMaxTotalFileSize(request.GetMaxTotalFileSize());
    CopyRequestMaps(settings, request);
}

void MergeDownloadRequest(CPropertyDataBase& settings, CTransferDownloadInfo& request,
                          const JobSettingRules& rules)
{
    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetDownloadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetDownloadSessionCount(request.GetSessionCount());
    }
    CopyRequestSettings(settings, request, rules);
    settings.UseYelTransferServerInfoAction(false);
    if (rules.oneDuplicateNameLock)
        settings.UseOneDuplicationFileMutex(true);
    if (request.IsStream())
        settings.SetDownloadType("stream");
    if (rules.requestDownloadSteps) {
        settings.IsDownloadAction(request.IsDownloadAction());
        settings.IsDownloadFileSliceCompleted(request.IsDownloadFileSliceCompleted());
    }
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    settings.SetDownloadSliceInfoUrl(request.GetDownloadSliceInfoUrl());
    settings.SetRelayTransferId(request.GetRelayTransferId());
    settings.SetDeviceId(CTolvagentConfig::Instance()->GetUniqueId());
    settings.IsNewRelayTransfer(request.IsNewRelayTransfer());
    CopyRequestMaps(settings, request);
}
