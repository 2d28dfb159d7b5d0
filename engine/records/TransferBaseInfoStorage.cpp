// CTransferBaseInfo::SetValue: one stored column back into its field.
#include "common/constants/RequestStorageKeys.h"
#include "engine/records/StoredValueHandlers.h"
#include "engine/records/TransferBaseInfo.h"

namespace {

using R = CTransferBaseInfo;
using H = StoredValueHandlers<R>;
constexpr auto kKeep = eBadStoredNumber::KeepValue;
constexpr auto kReplace = eBadStoredNumber::Replace;

// Text forms of the three JSON fields: compact JSON, stored encrypted.
H::Handler EncryptedJson(void (R::*set)(const std::wstring&))
{
    return [set](R& r, const std::string& k, const std::string& v) { (r.*set)(H::OpenWide(r, k, v)); };
}

const H::Table& BaseKeys()
{
    static const H::Table table = {
        {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, H::Utf8Text(&R::SetTransferId)},
        {TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, H::EncryptedWide(&R::SetRequestParams)},
        {TRANSFERBASEINFO_TYPE_COLUMN_NAME, H::Enumeration<eTransferInfoType>(&R::SetTransferInfoType)},
        {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, H::Time(&R::SetFirstTransferTime)},
        {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, H::Time(&R::SetLastTransferTime)},
        {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, H::Number(&R::SetRetryTransferCount)},
        {TRANSFERBASEINFO_ACTION_COLUMN_NAME, H::WideText(&R::SetAction)},
        {TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, H::EncryptedWide(&R::SetTransferServer)},
        {TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, H::EncryptedWide(&R::SetMonitorServer)},
        {TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, H::EncryptedWide(&R::SetResponseServer)},
        {TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, H::EncryptedWide(&R::SetRootPath)},
        {TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, H::EncryptedWide(&R::SetSavePath)},
        {TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, H::WideText(&R::SetDataSubDir)},
        {TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, H::EncryptedWide(&R::SetMonitoringPath)},
        {TRANSFERBASEINFO_USERID_COLUMN_NAME, H::WideText(&R::SetUserId)},
        {TRANSFERBASEINFO_USERPART_COLUMN_NAME, H::WideText(&R::SetUserPart)},
        {TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, H::WideText(&R::SetServerHost)},
        {TRANSFERBASEINFO_SERVERID_COLUMN_NAME, H::WideText(&R::SetServerId)},
        {TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, H::WideText(&R::SetServerGroupId)},
        {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, H::Enumeration<eDuplicationFile>(&R::SetDuplicationFile)},
        {TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, H::WideText(&R::SetTargetSubMode)},
        {TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, H::EncryptedWide(&R::SetInputDir)},
        {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, H::Enumeration<eSpecificFile>(&R::SetSpecificFile)},
        {TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, H::WideText(&R::SetRegularExpression)},
        {TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, H::Flag(&R::SetIgnoreCase)},
        {TRANSFERBASEINFO_SECURITY_COLUMN_NAME, H::Flag(&R::SetIsCrypt)},
        {TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, H::WideText(&R::SetIntegritySlice)},
        {TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, H::WideText(&R::SetIntegrityFile)},
        {TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, H::EncryptedWide(&R::SetCallbackUrl)},
        {TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, H::EncryptedWide(&R::SetCallbackExecute)},
        {TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, H::EncryptedWide(&R::SetCallbackRequestBody)},
        {TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, EncryptedJson(&R::SetMftExtraData)},
        {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, H::Flag(&R::IsUpload)},
        {TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, H::Flag(&R::IsStream)},
        {TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, H::Flag(&R::IsHighSpeed)},
        {TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, H::WideText(&R::SetProduct)},
        {TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, H::EncryptedUtf8(&R::SetDomain)},
        {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, H::Number(&R::SetSliceSize, kKeep)},
        {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, H::Number(&R::SetSessionCount, kKeep)},
        {TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, H::Flag(&R::IsSliceTransfer)},
        {TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, H::Flag(&R::IsViaTransfer)},
        {TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, H::Flag(&R::IsPresignedUrl)},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, H::Number(&R::SetSocketTimeoutSecond, kKeep)},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
         H::Number(&R::SetSocketTimeoutSecondsPerBytes, kKeep)},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, H::Number(&R::SetSocketTimeoutBytes, kKeep)},
        {TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, H::EncryptedWide(&R::SetNetworkId)},
        {TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, H::EncryptedWide(&R::SetNetworkPassword)},
        {TRANSFERBASEINFO_COOKIE_COLUMN_NAME, H::EncryptedUtf8(&R::SetCookie)},
        {TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, H::Flag(&R::IsProxy)},
        {TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME, EncryptedJson(&R::SetCustomHeader)},
        {TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, EncryptedJson(&R::SetPostData)},
        {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, H::Number(&R::SetRetryCount, kReplace, 10)},
        {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, H::Number(&R::SetRetryDelay, kReplace, 5)},
        {TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, H::EncryptedWide(&R::SetFileListUrl)},
        {TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, H::EncryptedWide(&R::SetServerInfoUrl)},
        {TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, H::EncryptedWide(&R::SetTargetDeviceId)},
        {TRANSFERBASEINFO_CHARSET_COLUMN_NAME, H::Utf8Text(&R::SetCharset)},
        {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, H::Number(&R::SetLimitRate)},
        {TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, H::Flag(&R::IsSentFileInfoList)},
        {TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, H::Flag(&R::IsStopRetry)},
        {TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, H::Number(&R::SetMaxRetryTransferCount)},
        {TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, H::Flag(&R::IsRetryTransfer)},
        {TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME, H::Flag(&R::IsSafeRelayTransfer)},
        {TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME,
         H::Number(&R::SetAttachFileSize, kReplace, std::int64_t{0})},
        {TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME, H::Flag(&R::IsYelVersion2)},
        {TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME, H::Flag(&R::UseSendTransferCompleted)},
        {TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME, H::EncryptedWide(&R::SetTransferCompletedUrl)},
        {TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME, H::Number(&R::SetMaxFileCount, kKeep)},
        {TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, H::Number(&R::SetMaxTotalFileSize, kKeep)},
        {TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME, H::Flag(&R::IsOptimizationSession)},
        {TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME,
         H::Number(&R::SetCheckOptimizationSessionTime)},
        {TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME, H::Number(&R::SetOptimizationSessionCount)},
        {TRANSFERBASEINFO_ORIGIN_COLUMN_NAME, H::EncryptedUtf8(&R::SetOrigin)},
        {TRANSFERBASEINFO_REFERER_COLUMN_NAME, H::EncryptedUtf8(&R::SetReferer)},
        {TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME, H::EncryptedWide(&R::SetSendLogUrl)},
        {TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME, H::Flag(&R::IsCompress)},
        {TRANSFERBASEINFO_USERNAME_COLUMN_NAME, H::EncryptedWide(&R::SetTrayUserName)},
    };
    return table;
}

}  // namespace

void CTransferBaseInfo::SetValue(const char* key, const char* value)
{
    const std::string name(key);
    const auto entry = BaseKeys().find(name);
    if (entry != BaseKeys().end()) {
        entry->second(*this, name, std::string(value));
    }
}
