#include "engine/records/TransferInfo.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "engine/records/RequestJson.h"
#include "engine/records/StoredValueHandlers.h"

namespace {

using R = CTransferInfo;
using H = StoredValueHandlers<R>;

const H::Table& AddedKeys()
{
    static const H::Table table = {
        {TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME, H::Flag(&R::IsEncryptMetaData)},
        {TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME, H::Flag(&R::IsEncryptMetaDataV2)},
        {TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME, H::Flag(&R::IsSkipErrorFile)},
        {TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME, H::Flag(&R::IsShowTransferFileStatus)},
        {TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME, H::Flag(&R::IsCancelModifiedUploadFile)},
        {TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME, H::Flag(&R::IsCreateRootFolder)},
        {TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME, H::Flag(&R::IsNewRelayTransfer)},
        {TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, H::Flag(&R::IsMergeTransfer)},
        {TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME, H::EncryptedWide(&R::SetLastFolderMonitoringUrl)},
        {TRANSFERINFO_SCHEDULEID_COLUMN_NAME, H::Utf8Text(&R::SetScheduleId)},
        {TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME, H::Flag(&R::IsRealTimeSchedule)},
    };
    return table;
}

constexpr std::size_t kContentKeyLength = 32;
constexpr std::size_t kContentIvLength = 16;

}  // namespace

CTransferInfo::CTransferInfo()
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_UPLOAD);
}

CTransferInfo::CTransferInfo(std::string transferId) : CTransferBaseInfo(std::move(transferId))
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_UPLOAD);
}

CTransferInfo::~CTransferInfo() = default;

void CTransferInfo::SetValue(const char* key, const char* value)
{
    CTransferBaseInfo::SetValue(key, value);

    const std::string name(key);
    const std::string text(value);
    if (name == TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME) {
        if (text.empty()) {
            return;
        }
        const std::wstring json = H::OpenWide(*this, name, text);
        if (!json.empty()) {
            ParseInto(m_JsonRequestParams, json);
        }
        return;
    }
    const auto entry = AddedKeys().find(name);
    if (entry != AddedKeys().end()) {
        entry->second(*this, name, text);
    }
}

std::wstring CTransferInfo::GetJsonRequestParamsToString() const
{
    return m_JsonRequestParams.IsNull() ? std::wstring() : WriteJson(m_JsonRequestParams);
}

const WValue* CTransferInfo::GetFiles() const
{
    if (!m_JsonRequestParams.IsObject()) {
        return nullptr;
    }
    const auto files = m_JsonRequestParams.FindMember(L"files");
    return files == m_JsonRequestParams.MemberEnd() ? nullptr : &files->value;
}

bool CTransferInfo::LoadFromParams()
{
    m_JsonRequestParams.SetNull();
    m_JsonRequestParams.Parse(GetRequestParamse().c_str());
    if (m_JsonRequestParams.HasParseError()) {
        m_JsonRequestParams.SetNull();
        return false;
    }
    const WValue& request = m_JsonRequestParams;
    const auto text = [](const WValue& object, const wchar_t* key, std::wstring fallback = L"") {
        return JsonValueToWideString(RequestMember(object, key), std::move(fallback));
    };
    const auto utf8 = [](const WValue& object, const wchar_t* key, std::string fallback = "") {
        return JsonValueToString(RequestMember(object, key), std::move(fallback));
    };
    const auto flag = [](const WValue& object, const wchar_t* key, bool fallback) {
        return JsonValueToBool(RequestMember(object, key), fallback);
    };
    const auto int32 = [](const WValue& object, const wchar_t* key, std::int32_t fallback) {
        return JsonValueToInt(RequestMember(object, key), fallback);
    };

    SetAction(text(request, L"action"));
    SetTransferServer(text(request, L"transferServer"));
    SetViaUrl(text(request, L"viaUrl"));
    SetMonitorServer(text(request, L"monitorServer"));
    SetResponseServer(text(request, L"responseServer"));
    SetMonitoringPath(text(request, L"MonitoringPath"));
    SetRootPath(text(request, L"rootpath"));
    SetSavePath(text(request, L"savepath"));
    SetUserId(text(request, L"userid"));
    SetUserPart(text(request, L"UserPart"));
    SetServerId(text(request, L"ServerId"));
    SetServerGroupId(text(request, L"ServerGroupId"));
    SetDuplicationFile(text(request, L"target-action"));
    SetTargetSubMode(text(request, L"target-submode"));
    SetInputDir(text(request, L"target-submode-cus"));
    eSpecificFile filter = GetSpecificFile();
    if (SpecificFileFromWord(text(request, L"send-filetype"), filter)) {
        SetSpecificFile(filter);
    }

    if (HasRequestMember(request, L"advanced")) {
        const WValue& advanced = RequestMember(request, L"advanced");
        SetIsCrypt(flag(advanced, L"security", false));
        if (HasRequestMember(advanced, L"key") && HasRequestMember(advanced, L"iv")) {
            CEncryption base64;
            const std::string key = base64.StringDecryptBase64(utf8(advanced, L"key"));
            const std::string iv = base64.StringDecryptBase64(utf8(advanced, L"iv"));
            if (!key.empty() && !iv.empty()) {
                // A short key or IV would later be read past its end as a
                // 32/16-byte AES key: refuse the request instead.
                if (key.size() != kContentKeyLength || iv.size() != kContentIvLength) {
                    CTolvLog().Write(LOG_LEVEL_ERROR,
                                     L"Transfer request rejected: the content key must be 32 "
                                     L"bytes and its IV 16 bytes.\n",
                                     1);
                    return false;
                }
                SetCryptKey(key);
                SetCryptIv(iv);
            }
        }
        if (HasRequestMember(advanced, L"integrity")) {
            SetIntegrityType(RequestMember(advanced, L"integrity"));
        }
    }

    SetRegularExpression(text(request, L"send-filetype-cus"));
    SetIgnoreCase(flag(request, L"ignoreCase", false));
    SetResume(flag(request, L"resume", false));
    IsHighSpeed(flag(request, L"isHighSpeed", true));
    SetProduct(text(request, L"product"));
    SetSliceSize(JsonValueToIntmax_t(RequestMember(request, L"sliceSize"), 0));
    SetSessionCount(int32(request, L"sessionCount", 0));
    IsOptimizationSession(flag(request, L"optimizationSession", false));
    SetCheckOptimizationSessionTime(
        int32(request, L"checkOptimizationSessionTime", GetCheckOptimizationSessionTime()));
    SetOptimizationSessionCount(
        int32(request, L"optimizationSessionCount", GetOptimizationSessionCount()));
    IsSliceTransfer(flag(request, L"isSliceTransfer", false));
    IsViaTransfer(flag(request, L"isViaTransfer", false));
    IsPresignedUrl(flag(request, L"isPresignedUrl", false));

    if (HasRequestMember(request, L"timeout")) {
        const WValue& timeout = RequestMember(request, L"timeout");
        SetSocketTimeoutSecond(int32(timeout, L"minSeconds", GetSocketTimeoutSecond()));
        const std::int32_t bytes =
            int32(timeout, L"bytes", static_cast<std::int32_t>(GetSocketTimeoutBytes()));
        SetSocketTimeoutBytes(static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes)));
        const std::uintmax_t seconds = JsonValueToUIntmax_t(
            RequestMember(timeout, L"seconds"),
            static_cast<std::uintmax_t>(static_cast<std::intmax_t>(GetSocketTimeoutSecondsPerBytes())));
        SetSocketTimeoutSecondsPerBytes(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
    }

    SetCallbackUrl(text(request, L"callbackURL"));
    SetCallbackExecute(text(request, L"callbackExecute"));
    SetCallbackRequestBody(text(request, L"callbackRequestBody"));
    SetNetworkId(text(request, L"nId"));
    SetNetworkPassword(text(request, L"nPass"));
    SetCookie(utf8(request, L"cookie"));
    const std::string referer = utf8(request, L"referer");
    if (!referer.empty()) {
        SetReferer(referer);
    }
    IsProxy(flag(request, L"useProxy", false));
    IsSpeedCheck(flag(request, L"isSpeedCheck", false));
    SetRetryCount(int32(request, L"retryCount", 10));
    SetRetryDelay(int32(request, L"retryDelay", 5));
    SetMaxRetryTransferCount(int32(request, L"maxRetryTransferCount", 0));
    SetMaxFileCount(JsonValueToUIntmax_t(RequestMember(request, L"maxFileCount"), 0));
    SetMaxTotalFileSize(JsonValueToUIntmax_t(RequestMember(request, L"maxTotalFileSize"), 0));
    SetFileListUrl(text(request, L"fileListUrl"));
    SetServerInfoUrl(text(request, L"serverInfoUrl"));
    SetTargetDeviceId(text(request, L"targetDeviceId"));
    IsEncryptMetaData(flag(request, L"encryptMetaData", false));
    IsSkipErrorFile(flag(request, L"skipErrorFile", false));
    IsShowTransferFileStatus(flag(request, L"showTransferFileStatus", false));
    IsCancelModifiedUploadFile(flag(request, L"uploadPolicy", false));
    SetCharset(utf8(request, L"charset", GetCharset()));
    SetLimitRate(int32(request, L"limitRate", 0));
    IsSafeRelayTransfer(flag(request, L"safeRelayTransfer", false));
    SetAttachFileSize(JsonValueToIntmax_t(RequestMember(request, L"attachFileSize"), 0));
    IsYelVersion2(flag(request, L"yelVersion2", false));
    IsEncryptMetaDataV2(flag(request, L"encryptMetaDataV2", false));

    if (HasRequestMember(request, L"transferCompletedEvent")) {
        const WValue& event = RequestMember(request, L"transferCompletedEvent");
        UseSendTransferCompleted(flag(event, L"use", false));
        SetTransferCompletedUrl(text(event, L"url"));
    }

    IsLastFiles(flag(request, L"lastFiles", true));
    SetDomain(utf8(request, L"domain"));
    SetResumeId(utf8(request, L"resumeId"));
    IsCreateRootFolder(flag(request, L"createRootFolder", false));
    IsNewRelayTransfer(flag(request, L"newRelayTransfer", false));
    IsMergeTransfer(flag(request, L"isMerge", false));
    SetLastFolderMonitoringUrl(text(request, L"lastFolderMonitoringUrl"));
    SetScheduleId(utf8(request, L"scheduleId"));
    IsRealTimeSchedule(flag(request, L"isRealTimeSchedule", false));
    SetSendLogUrl(text(request, L"sendLogUrl"));
    IsCompress(flag(request, L"isCompress", false));
    SetCustomHeader(RequestMember(request, L"customHeader"));
    SetPostData(RequestMember(request, L"postData"));
    SetNoProxyDomain(RequestMember(request, L"whiteList"));
    SetMftExtraData(RequestMember(request, L"custom"));
    return true;
}
