// The stored fields of a request's base table: one line per field drives
// CTransferBaseInfo::SetValue, the stored base row and the key list.
#include "common/constants/RequestStorageKeys.h"
#include "engine/records/RequestStoredFields.h"
#include "engine/records/TransferBaseInfo.h"

namespace {

using R = CTransferBaseInfo;
using F = StoredFields<R>;
constexpr auto kKeep = eBadStoredNumber::KeepValue;
constexpr auto kReplace = eBadStoredNumber::Replace;

} // namespace

const StoredFieldTable<CTransferBaseInfo>& TransferBaseInfoStoredFields()
{
    // In column order, "transferId" first.
    static const StoredFieldTable<R> table = {
        F::Utf8Text(TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, &R::GetTransferId, &R::SetTransferId),
        F::SecretWide(TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, &R::GetRequestParamse,
                      &R::SetRequestParams),
        F::Enumeration<eTransferInfoType>(TRANSFERBASEINFO_TYPE_COLUMN_NAME, &R::GetTransferInfoType,
                                          &R::SetTransferInfoType),
        F::Time(TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, &R::GetFirstTransferTime,
                &R::SetFirstTransferTime),
        F::Time(TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, &R::GetLastTransferTime,
                &R::SetLastTransferTime),
        F::Number(TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, &R::GetRetryTransferCount,
                  &R::SetRetryTransferCount),
        F::WideText(TRANSFERBASEINFO_ACTION_COLUMN_NAME, &R::GetAction, &R::SetAction),
        F::SecretWide(TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, &R::GetTransferServer,
                      &R::SetTransferServer),
        F::SecretWide(TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, &R::GetMonitorServer, &R::SetMonitorServer),
        F::SecretWide(TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, &R::GetResponseServer,
                      &R::SetResponseServer),
        F::SecretWide(TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, &R::GetRootPath, &R::SetRootPath),
        F::SecretWide(TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, &R::GetSavePath, &R::SetSavePath),
        F::WideText(TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, &R::GetDataSubDir, &R::SetDataSubDir),
        F::SecretWide(TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, &R::GetMonitoringPath,
                      &R::SetMonitoringPath),
        F::WideText(TRANSFERBASEINFO_USERID_COLUMN_NAME, &R::GetUserId, &R::SetUserId),
        F::WideText(TRANSFERBASEINFO_USERPART_COLUMN_NAME, &R::GetUserPart, &R::SetUserPart),
        F::WideText(TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, &R::GetServerHost, &R::SetServerHost),
        F::WideText(TRANSFERBASEINFO_SERVERID_COLUMN_NAME, &R::GetServerId, &R::SetServerId),
        F::WideText(TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, &R::GetServerGroupId, &R::SetServerGroupId),
        F::Enumeration<eDuplicationFile>(TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, &R::GetDuplicationFile,
                                         &R::SetDuplicationFile),
        F::WideText(TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, &R::GetTargetSubMode, &R::SetTargetSubMode),
        F::SecretWide(TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, &R::GetInputDir, &R::SetInputDir),
        F::Enumeration<eSpecificFile>(TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, &R::GetSpecificFile,
                                      &R::SetSpecificFile),
        F::WideText(TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, &R::GetRegularExpression,
                    &R::SetRegularExpression),
        F::Flag(TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, &R::GetIgnoreCase, &R::SetIgnoreCase),
        F::Flag(TRANSFERBASEINFO_SECURITY_COLUMN_NAME, &R::GetIsCrypt, &R::SetIsCrypt),
        F::WideText(TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, &R::GetIntegritySlice,
                    &R::SetIntegritySlice),
        F::WideText(TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, &R::GetIntegrityFile, &R::SetIntegrityFile),
        F::SecretWide(TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, &R::GetCallbackUrl, &R::SetCallbackUrl),
        F::SecretWide(TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, &R::GetCallbackExecute,
                      &R::SetCallbackExecute),
        F::SecretWide(TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, &R::GetCallbackRequestBody,
                      &R::SetCallbackRequestBody),
        F::SecretJson(TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, &R::GetMftExtraDataToString,
                      &R::SetMftExtraData),
        F::Flag(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, &R::IsUpload, &R::IsUpload),
        F::Flag(TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, &R::IsStream, &R::IsStream),
        F::Flag(TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, &R::IsHighSpeed, &R::IsHighSpeed),
        F::WideText(TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, &R::GetProduct, &R::SetProduct),
        F::SecretUtf8(TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, &R::GetDomain, &R::SetDomain),
        F::Number(TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, &R::GetSliceSize, &R::SetSliceSize, kKeep),
        F::Number(TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, &R::GetSessionCount, &R::SetSessionCount, kKeep),
        F::Flag(TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, &R::IsSliceTransfer, &R::IsSliceTransfer),
        F::Flag(TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, &R::IsViaTransfer, &R::IsViaTransfer),
        F::Flag(TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, &R::IsPresignedUrl, &R::IsPresignedUrl),
        F::Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, &R::GetSocketTimeoutSecond,
                  &R::SetSocketTimeoutSecond, kKeep),
        F::Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
                  &R::GetSocketTimeoutSecondsPerBytes, &R::SetSocketTimeoutSecondsPerBytes, kKeep),
        F::Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, &R::GetSocketTimeoutBytes,
                  &R::SetSocketTimeoutBytes, kKeep),
        F::SecretWide(TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, &R::GetNetworkId, &R::SetNetworkId),
        F::SecretWide(TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, &R::GetNetworkPassword,
                      &R::SetNetworkPassword),
        F::SecretUtf8(TRANSFERBASEINFO_COOKIE_COLUMN_NAME, &R::GetCookie, &R::SetCookie),
        F::Flag(TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, &R::IsProxy, &R::IsProxy),
        F::SecretJson(TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME, &R::GetCustomHeaderToString,
                      &R::SetCustomHeader),
        F::SecretJson(TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, &R::GetPostDataToString, &R::SetPostData),
        F::Number(TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, &R::GetRetryCount, &R::SetRetryCount, kReplace,
                  10),
        F::Number(TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, &R::GetRetryDelay, &R::SetRetryDelay, kReplace,
                  5),
        F::SecretWide(TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, &R::GetFileListUrl, &R::SetFileListUrl),
        F::SecretWide(TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, &R::GetServerInfoUrl,
                      &R::SetServerInfoUrl),
        F::SecretWide(TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, &R::GetTargetDeviceId,
                      &R::SetTargetDeviceId),
        F::Utf8Text(TRANSFERBASEINFO_CHARSET_COLUMN_NAME, &R::GetCharset, &R::SetCharset),
        F::Number(TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, &R::GetLimitRate, &R::SetLimitRate),
        F::Flag(TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, &R::IsSentFileInfoList,
                &R::IsSentFileInfoList),
        F::Flag(TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, &R::IsStopRetry, &R::IsStopRetry),
        F::Number(TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, &R::GetMaxRetryTransferCount,
                  &R::SetMaxRetryTransferCount),
        F::Flag(TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, &R::IsRetryTransfer, &R::IsRetryTransfer),
        F::Flag(TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME, &R::IsSafeRelayTransfer,
                &R::IsSafeRelayTransfer),
        F::Number(TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME, &R::GetAttachFileSize, &R::SetAttachFileSize,
                  kReplace, std::int64_t{0}),
        F::Flag(TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME, &R::IsYelVersion2, &R::IsYelVersion2),
        F::Flag(TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME, &R::UseSendTransferCompleted,
                &R::UseSendTransferCompleted),
        F::SecretWide(TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME, &R::GetTransferCompletedUrl,
                      &R::SetTransferCompletedUrl),
        F::Number(TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME, &R::GetMaxFileCount, &R::SetMaxFileCount,
                  kKeep),
        F::Number(TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, &R::GetMaxTotalFileSize,
                  &R::SetMaxTotalFileSize, kKeep),
        F::Flag(TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME, &R::IsOptimizationSession,
                &R::IsOptimizationSession),
        F::Number(TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME,
                  &R::GetCheckOptimizationSessionTime, &R::SetCheckOptimizationSessionTime),
        F::Number(TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME, &R::GetOptimizationSessionCount,
                  &R::SetOptimizationSessionCount),
        F::SecretUtf8(TRANSFERBASEINFO_ORIGIN_COLUMN_NAME, &R::GetOrigin, &R::SetOrigin),
        F::SecretUtf8(TRANSFERBASEINFO_REFERER_COLUMN_NAME, &R::GetReferer, &R::SetReferer),
        F::SecretWide(TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME, &R::GetSendLogUrl, &R::SetSendLogUrl),
        F::Flag(TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME, &R::IsCompress, &R::IsCompress),
        F::SecretWide(TRANSFERBASEINFO_USERNAME_COLUMN_NAME, &R::GetTrayUserName, &R::SetTrayUserName),
    };
    return table;
}

void CTransferBaseInfo::SetValue(const char* key, const char* value)
{
    TransferBaseInfoStoredFields().Read(*this, key, value);
}
