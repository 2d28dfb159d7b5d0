#include "engine/records/TransferInfo.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "engine/records/RequestJson.h"
#include "engine/records/RequestStoredFields.h"

const StoredFieldTable<CTransferInfo>& TransferInfoStoredFields()
{
    using R = CTransferInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::SecretJson(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, &R::GetJsonRequestParamsToString,
                      &R::SetJsonRequestParams),
        F::Flag(TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME, &R::IsEncryptMetaData, &R::IsEncryptMetaData),
        F::Flag(TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME, &R::IsEncryptMetaDataV2,
                &R::IsEncryptMetaDataV2),
        F::Flag(TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME, &R::IsSkipErrorFile, &R::IsSkipErrorFile),
        F::Flag(TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME, &R::IsShowTransferFileStatus,
                &R::IsShowTransferFileStatus),
        F::Flag(TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME, &R::IsCancelModifiedUploadFile,
                &R::IsCancelModifiedUploadFile),
        F::Flag(TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME, &R::IsCreateRootFolder, &R::IsCreateRootFolder),
        F::Flag(TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME, &R::IsNewRelayTransfer, &R::IsNewRelayTransfer),
        F::Flag(TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, &R::IsMergeTransfer, &R::IsMergeTransfer),
        F::SecretWide(TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME, &R::GetLastFolderMonitoringUrl,
                      &R::SetLastFolderMonitoringUrl),
        F::Utf8Text(TRANSFERINFO_SCHEDULEID_COLUMN_NAME, &R::GetScheduleId, &R::SetScheduleId),
        F::Flag(TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME, &R::IsRealTimeSchedule, &R::IsRealTimeSchedule),
    };
    return table;
}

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
    TransferInfoStoredFields().Read(*this, key, value);
}

void CTransferInfo::SetJsonRequestParams(const std::wstring& text)
{
    if (!text.empty()) {
        ParseInto(m_JsonRequestParams, text);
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

void CTransferInfo::AdoptRequestParams(std::wstring text, WDocument&& parsed)
{
    SetRequestParams(std::move(text));
    m_JsonRequestParams = std::move(parsed);
    m_paramsAdopted = true;
}

void CTransferInfo::AdoptRequestParams(std::string text, WDocument&& parsed)
{
    SetRequestParamsUtf8(std::move(text));
    m_JsonRequestParams = std::move(parsed);
    m_paramsAdopted = true;
}

bool CTransferInfo::LoadFromParams()
{
    if (m_paramsAdopted) {
        m_paramsAdopted = false;
    } else {
        m_JsonRequestParams.SetNull();
        if (!ParseJson(m_JsonRequestParams, GetRequestParamse())) {
            m_JsonRequestParams.SetNull();
            return false;
        }
    }
    const WValue& request = m_JsonRequestParams;
    SetAction(RequestText(request, L"action"));
    SetTransferServer(RequestText(request, L"transferServer"));
    SetViaUrl(RequestText(request, L"viaUrl"));
    SetMonitorServer(RequestText(request, L"monitorServer"));
    SetResponseServer(RequestText(request, L"responseServer"));
    SetMonitoringPath(RequestText(request, L"MonitoringPath"));
    SetRootPath(RequestText(request, L"rootpath"));
    SetSavePath(RequestText(request, L"savepath"));
    SetUserId(RequestText(request, L"userid"));
    SetUserPart(RequestText(request, L"UserPart"));
    SetServerId(RequestText(request, L"ServerId"));
    SetServerGroupId(RequestText(request, L"ServerGroupId"));
    SetDuplicationFile(RequestText(request, L"target-action"));
    SetTargetSubMode(RequestText(request, L"target-submode"));
    SetInputDir(RequestText(request, L"target-submode-cus"));
    eSpecificFile filter = GetSpecificFile();
    if (SpecificFileFromWord(RequestText(request, L"send-filetype"), filter)) {
        SetSpecificFile(filter);
    }

    if (HasJsonMember(request, L"advanced")) {
        const WValue& advanced = JsonMember(request, L"advanced");
        SetIsCrypt(RequestFlag(advanced, L"security", false));
        CEncryption base64;
        const std::string key = base64.StringDecryptBase64(RequestUtf8(advanced, L"key"));
        const std::string iv = base64.StringDecryptBase64(RequestUtf8(advanced, L"iv"));
        // A key or IV of another length would later be read past its end
        // or used short as a 32/16-byte AES key: refuse the request, whether
        // or not the other one is given.
        if ((!key.empty() && key.size() != AES_KEY_LENGTH) || (!iv.empty() && iv.size() != AES_IV_LENGTH)) {
            CTolvLog().Write(LOG_LEVEL_ERROR,
                             L"Transfer request rejected: the content key must be 32 "
                             L"bytes and its IV 16 bytes.\n",
                             LOG_FLAG_TIME);
            return false;
        }
        if (!key.empty() && !iv.empty()) {
            SetCryptKey(key);
            SetCryptIv(iv);
        }
        if (HasJsonMember(advanced, L"integrity")) {
            SetIntegrityType(JsonMember(advanced, L"integrity"));
        }
    }

    SetRegularExpression(RequestText(request, L"send-filetype-cus"));
    SetIgnoreCase(RequestFlag(request, L"ignoreCase", false));
    SetResume(RequestFlag(request, L"resume", false));
    IsHighSpeed(RequestFlag(request, L"isHighSpeed", true));
    SetProduct(RequestText(request, L"product"));
    SetSliceSize(JsonValueToIntmax_t(JsonMember(request, L"sliceSize"), 0));
    SetSessionCount(RequestInt(request, L"sessionCount", 0));
    IsOptimizationSession(RequestFlag(request, L"optimizationSession", false));
    SetCheckOptimizationSessionTime(
        RequestInt(request, L"checkOptimizationSessionTime", GetCheckOptimizationSessionTime()));
    SetOptimizationSessionCount(
        RequestInt(request, L"optimizationSessionCount", GetOptimizationSessionCount()));
    IsSliceTransfer(RequestFlag(request, L"isSliceTransfer", false));
    IsViaTransfer(RequestFlag(request, L"isViaTransfer", false));
    IsPresignedUrl(RequestFlag(request, L"isPresignedUrl", false));

    if (HasJsonMember(request, L"timeout")) {
        const WValue& timeout = JsonMember(request, L"timeout");
        SetSocketTimeoutSecond(RequestInt(timeout, L"minSeconds", GetSocketTimeoutSecond()));
        const std::int32_t bytes =
            RequestInt(timeout, L"bytes", static_cast<std::int32_t>(GetSocketTimeoutBytes()));
        SetSocketTimeoutBytes(static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes)));
        const std::uintmax_t seconds = JsonValueToUIntmax_t(
            JsonMember(timeout, L"seconds"),
            static_cast<std::uintmax_t>(static_cast<std::intmax_t>(GetSocketTimeoutSecondsPerBytes())));
        SetSocketTimeoutSecondsPerBytes(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
    }

    SetCallbackUrl(RequestText(request, L"callbackURL"));
    SetCallbackExecute(RequestText(request, L"callbackExecute"));
    SetCallbackRequestBody(RequestText(request, L"callbackRequestBody"));
    SetNetworkId(RequestText(request, L"nId"));
    SetNetworkPassword(RequestText(request, L"nPass"));
    SetCookie(RequestUtf8(request, L"cookie"));
    const std::string referer = RequestUtf8(request, L"referer");
    if (!referer.empty()) {
        SetReferer(referer);
    }
    IsProxy(RequestFlag(request, L"useProxy", false));
    IsSpeedCheck(RequestFlag(request, L"isSpeedCheck", false));
    SetRetryCount(RequestInt(request, L"retryCount", 10));
    SetRetryDelay(RequestInt(request, L"retryDelay", 5));
    SetMaxRetryTransferCount(RequestInt(request, L"maxRetryTransferCount", 0));
    SetMaxFileCount(JsonValueToUIntmax_t(JsonMember(request, L"maxFileCount"), 0));
    SetMaxTotalFileSize(JsonValueToUIntmax_t(JsonMember(request, L"maxTotalFileSize"), 0));
    SetFileListUrl(RequestText(request, L"fileListUrl"));
    SetServerInfoUrl(RequestText(request, L"serverInfoUrl"));
    SetTargetDeviceId(RequestText(request, L"targetDeviceId"));
    IsEncryptMetaData(RequestFlag(request, L"encryptMetaData", false));
    IsSkipErrorFile(RequestFlag(request, L"skipErrorFile", false));
    IsShowTransferFileStatus(RequestFlag(request, L"showTransferFileStatus", false));
    IsCancelModifiedUploadFile(RequestFlag(request, L"uploadPolicy", false));
    SetCharset(RequestUtf8(request, L"charset", GetCharset()));
    SetLimitRate(RequestInt(request, L"limitRate", 0));
    IsSafeRelayTransfer(RequestFlag(request, L"safeRelayTransfer", false));
    SetAttachFileSize(JsonValueToIntmax_t(JsonMember(request, L"attachFileSize"), 0));
    IsYelVersion2(RequestFlag(request, L"yelVersion2", false));
    IsEncryptMetaDataV2(RequestFlag(request, L"encryptMetaDataV2", false));

    if (HasJsonMember(request, L"transferCompletedEvent")) {
        const WValue& event = JsonMember(request, L"transferCompletedEvent");
        UseSendTransferCompleted(RequestFlag(event, L"use", false));
        SetTransferCompletedUrl(RequestText(event, L"url"));
    }

    IsLastFiles(RequestFlag(request, L"lastFiles", true));
    SetDomain(RequestUtf8(request, L"domain"));
    SetResumeId(RequestUtf8(request, L"resumeId"));
    IsCreateRootFolder(RequestFlag(request, L"createRootFolder", false));
    IsNewRelayTransfer(RequestFlag(request, L"newRelayTransfer", false));
    IsMergeTransfer(RequestFlag(request, L"isMerge", false));
    SetLastFolderMonitoringUrl(RequestText(request, L"lastFolderMonitoringUrl"));
    SetScheduleId(RequestUtf8(request, L"scheduleId"));
    IsRealTimeSchedule(RequestFlag(request, L"isRealTimeSchedule", false));
    SetSendLogUrl(RequestText(request, L"sendLogUrl"));
    IsCompress(RequestFlag(request, L"isCompress", false));
    SetCustomHeader(JsonMember(request, L"customHeader"));
    SetPostData(JsonMember(request, L"postData"));
    SetNoProxyDomain(JsonMember(request, L"whiteList"));
    SetMftExtraData(JsonMember(request, L"custom"));
    return true;
}
