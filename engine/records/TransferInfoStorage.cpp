#include "engine/records/TransferInfoStorage.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

namespace {

void LogSkipped(const std::string& transferId, const std::string& reason)
{
    CTolvLog().Write(LOG_LEVEL_ERROR,
                     "Stored transfer request " + transferId + ": " + reason + "; skipped.\n", 1);
}

const std::optional<std::string>* FindCell(const StoredRow& row, const char* name)
{
    for (const StoredCell& column : row) {
        if (column.name == name) {
            return &column.value;
        }
    }
    return nullptr;
}

// Row builder: keeps the writer's forms in one place.
class RowWriter {
public:
    explicit RowWriter(std::string transferId) : m_transferId(std::move(transferId)) {}

    void Text(const char* key, const std::string& value) { m_row.push_back({key, value}); }
    void Text(const char* key, const std::wstring& value)
    {
        m_row.push_back({key, WideToUtf8(value)});
    }
    void Secret(const char* key, const std::wstring& value)
    {
        m_row.push_back({key, CTransferBaseInfo::EncryptText(m_transferId, value)});
    }
    void Secret(const char* key, const std::string& value) { Secret(key, Utf8ToWide(value)); }
    template <typename T>
    void Number(const char* key, T value)
    {
        m_row.push_back({key, std::to_string(value)});
    }
    void Flag(const char* key, bool value) { m_row.push_back({key, FormatStoredFlag(value)}); }
    void Time(const char* key, const boost::posix_time::ptime& value)
    {
        m_row.push_back({key, FormatStoredTime(value)});
    }
    StoredRow Take() { return std::move(m_row); }

private:
    std::string m_transferId;
    StoredRow m_row;
};

}  // namespace

int ApplyStoredRow(CTransferBaseInfo& record, const StoredRow& row)
{
    int skipped = 0;
    for (const StoredCell& column : row) {
        if (!column.value) {
            continue;
        }
        try {
            record.SetValue(column.name.c_str(), column.value->c_str());
        } catch (const CStoredValueConversionError& error) {
            LogSkipped(record.GetTransferId(), error.what());
            ++skipped;
        }
    }
    return skipped;
}

std::shared_ptr<CTransferBaseInfo> RestoreTransferInfo(const StoredRow& baseRow,
                                                       const StoredRow* addedRow)
{
    const auto* transferId = FindCell(baseRow, TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME);
    const std::string id = transferId && *transferId ? **transferId : std::string();
    const auto* kindCell = FindCell(baseRow, TRANSFERBASEINFO_TYPE_COLUMN_NAME);
    std::int32_t kind = 0;
    if (!kindCell || !*kindCell || !ParseStoredNumber(**kindCell, kind)) {
        LogSkipped(id, "the kind of request is unreadable");
        return nullptr;
    }

    std::shared_ptr<CTransferBaseInfo> record;
    std::shared_ptr<CTransferInfo> upload;
    std::shared_ptr<CTransferDownloadInfo> download;
    switch (kind) {
    case TRANSFER_INFO_TYPE_BASE:
        record = std::make_shared<CTransferBaseInfo>();
        break;
    case TRANSFER_INFO_TYPE_UPLOAD:
        record = upload = std::make_shared<CTransferInfo>();
        break;
    case TRANSFER_INFO_TYPE_DOWNLOAD:
        download = std::make_shared<CTransferDownloadInfo>();
        record = upload = download;
        break;
    default:
        return nullptr;
    }

    ApplyStoredRow(*record, baseRow);
    if (upload && addedRow) {
        ApplyStoredRow(*record, *addedRow);
        // The request text sets again what its keys name; a text that is not
        // JSON leaves the restored fields as they are.
        if (download) {
            download->LoadFromParams();
        } else {
            upload->LoadFromParams();
        }
    }
    return record;
}

StoredRow MakeStoredBaseRow(const CTransferBaseInfo& r)
{
    RowWriter w(r.GetTransferId());
    w.Text(TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, r.GetTransferId());
    w.Secret(TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, r.GetRequestParamse());
    w.Number(TRANSFERBASEINFO_TYPE_COLUMN_NAME, static_cast<std::int32_t>(r.GetTransferInfoType()));
    w.Time(TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, r.GetFirstTransferTime());
    w.Time(TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, r.GetLastTransferTime());
    w.Number(TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, r.GetRetryTransferCount());
    w.Text(TRANSFERBASEINFO_ACTION_COLUMN_NAME, r.GetAction());
    w.Secret(TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, r.GetTransferServer());
    w.Secret(TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, r.GetMonitorServer());
    w.Secret(TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, r.GetResponseServer());
    w.Secret(TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, r.GetRootPath());
    w.Secret(TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, r.GetSavePath());
    w.Text(TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, r.GetDataSubDir());
    w.Secret(TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, r.GetMonitoringPath());
    w.Text(TRANSFERBASEINFO_USERID_COLUMN_NAME, r.GetUserId());
    w.Text(TRANSFERBASEINFO_USERPART_COLUMN_NAME, r.GetUserPart());
    w.Text(TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, r.GetServerHost());
    w.Text(TRANSFERBASEINFO_SERVERID_COLUMN_NAME, r.GetServerId());
    w.Text(TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, r.GetServerGroupId());
    w.Number(TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, static_cast<std::int32_t>(r.GetDuplicationFile()));
    w.Text(TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, r.GetTargetSubMode());
    w.Secret(TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, r.GetInputDir());
    w.Number(TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, static_cast<std::int32_t>(r.GetSpecificFile()));
    w.Text(TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, r.GetRegularExpression());
    w.Flag(TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, r.GetIgnoreCase());
    w.Flag(TRANSFERBASEINFO_SECURITY_COLUMN_NAME, r.GetIsCrypt());
    w.Text(TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, r.GetIntegritySlice());
    w.Text(TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, r.GetIntegrityFile());
    w.Secret(TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, r.GetCallbackUrl());
    w.Secret(TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, r.GetCallbackExecute());
    w.Secret(TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, r.GetCallbackRequestBody());
    w.Secret(TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, r.GetMftExtraDataToString());
    w.Flag(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, r.IsUpload());
    w.Flag(TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, r.IsStream());
    w.Flag(TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, r.IsHighSpeed());
    w.Text(TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, r.GetProduct());
    w.Secret(TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, r.GetDomain());
    w.Number(TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, r.GetSliceSize());
    w.Number(TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, r.GetSessionCount());
    w.Flag(TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, r.IsSliceTransfer());
    w.Flag(TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, r.IsViaTransfer());
    w.Flag(TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, r.IsPresignedUrl());
    w.Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, r.GetSocketTimeoutSecond());
    w.Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
             r.GetSocketTimeoutSecondsPerBytes());
    w.Number(TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, r.GetSocketTimeoutBytes());
    w.Secret(TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, r.GetNetworkId());
    w.Secret(TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, r.GetNetworkPassword());
    w.Secret(TRANSFERBASEINFO_COOKIE_COLUMN_NAME, r.GetCookie());
    w.Flag(TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, r.IsProxy());
    w.Secret(TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME, r.GetCustomHeaderToString());
    w.Secret(TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, r.GetPostDataToString());
    w.Number(TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, r.GetRetryCount());
    w.Number(TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, r.GetRetryDelay());
    w.Secret(TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, r.GetFileListUrl());
    w.Secret(TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, r.GetServerInfoUrl());
    w.Secret(TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, r.GetTargetDeviceId());
    w.Text(TRANSFERBASEINFO_CHARSET_COLUMN_NAME, r.GetCharset());
    w.Number(TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, r.GetLimitRate());
    w.Flag(TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, r.IsSentFileInfoList());
    w.Flag(TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, r.IsStopRetry());
    w.Number(TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, r.GetMaxRetryTransferCount());
    w.Flag(TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, r.IsRetryTransfer());
    w.Flag(TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME, r.IsSafeRelayTransfer());
    w.Number(TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME, r.GetAttachFileSize());
    w.Flag(TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME, r.IsYelVersion2());
    w.Flag(TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME, r.UseSendTransferCompleted());
    w.Secret(TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME, r.GetTransferCompletedUrl());
    w.Number(TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME, r.GetMaxFileCount());
    w.Number(TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, r.GetMaxTotalFileSize());
    w.Flag(TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME, r.IsOptimizationSession());
    w.Number(TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME,
             r.GetCheckOptimizationSessionTime());
    w.Number(TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME, r.GetOptimizationSessionCount());
    w.Secret(TRANSFERBASEINFO_ORIGIN_COLUMN_NAME, r.GetOrigin());
    w.Secret(TRANSFERBASEINFO_REFERER_COLUMN_NAME, r.GetReferer());
    w.Secret(TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME, r.GetSendLogUrl());
    w.Flag(TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME, r.IsCompress());
    w.Secret(TRANSFERBASEINFO_USERNAME_COLUMN_NAME, r.GetTrayUserName());
    return w.Take();
}

StoredRow MakeStoredAddedRow(const CTransferInfo& r)
{
    RowWriter w(r.GetTransferId());
    w.Text(TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, r.GetTransferId());
    w.Secret(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, r.GetJsonRequestParamsToString());
    w.Flag(TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME, r.IsEncryptMetaData());
    w.Flag(TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME, r.IsEncryptMetaDataV2());
    w.Flag(TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME, r.IsSkipErrorFile());
    w.Flag(TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME, r.IsShowTransferFileStatus());
    w.Flag(TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME, r.IsCancelModifiedUploadFile());
    w.Flag(TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME, r.IsCreateRootFolder());
    w.Flag(TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME, r.IsNewRelayTransfer());
    w.Flag(TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, r.IsMergeTransfer());
    w.Secret(TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME, r.GetLastFolderMonitoringUrl());
    w.Text(TRANSFERINFO_SCHEDULEID_COLUMN_NAME, r.GetScheduleId());
    w.Flag(TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME, r.IsRealTimeSchedule());
    return w.Take();
}
