#pragma once

// Names under which a transfer request is stored for resume, retry and
// schedule. Each *_COLUMN_NAME is a persisted column name and the key that the
// request record's SetValue matches (whole, case-sensitive). All are UTF-8.
// Some names look misspelt (ENCRYTP, VESION, COMPLETD, TRANFER); other units
// use them as they are.

// Columns of "transferBaseInfo_table"; keys of CTransferBaseInfo::SetValue.
inline constexpr const char* TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME = "requestParams";
inline constexpr const char* TRANSFERBASEINFO_TYPE_COLUMN_NAME = "transferInfoType";
inline constexpr const char* TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME = "firstTransferTime";
inline constexpr const char* TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME = "lastTransferTime";
inline constexpr const char* TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME = "retryTransferCount";
inline constexpr const char* TRANSFERBASEINFO_ACTION_COLUMN_NAME = "action";
inline constexpr const char* TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME = "transferServer";
inline constexpr const char* TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME = "monitorServer";
inline constexpr const char* TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME = "responseServer";
inline constexpr const char* TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME = "rootPath";
inline constexpr const char* TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME = "savePath";
inline constexpr const char* TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME = "dataSubDir";
inline constexpr const char* TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME = "monitoringPath";
inline constexpr const char* TRANSFERBASEINFO_USERID_COLUMN_NAME = "userId";
inline constexpr const char* TRANSFERBASEINFO_USERPART_COLUMN_NAME = "userPart";
inline constexpr const char* TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME = "serverHost";
inline constexpr const char* TRANSFERBASEINFO_SERVERID_COLUMN_NAME = "serverId";
inline constexpr const char* TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME = "serverGroupId";
inline constexpr const char* TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME = "duplicationFile";
inline constexpr const char* TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME = "targetSubMode";
inline constexpr const char* TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME = "inputDir";
inline constexpr const char* TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME = "specificFile";
inline constexpr const char* TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME = "regularExpression";
inline constexpr const char* TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME = "ignoreCase";
inline constexpr const char* TRANSFERBASEINFO_SECURITY_COLUMN_NAME = "security";
inline constexpr const char* TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME = "integritySlice";
inline constexpr const char* TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME = "integrityFile";
inline constexpr const char* TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME = "callbackUrl";
inline constexpr const char* TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME = "callbackExecute";
inline constexpr const char* TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME = "callbackRequestBody";
inline constexpr const char* TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME = "mftExtraData";
inline constexpr const char* TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME = "isUpload";
inline constexpr const char* TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME = "isStream";
inline constexpr const char* TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME = "isHighSpeed";
inline constexpr const char* TRANSFERBASEINFO_PRODUCT_COLUMN_NAME = "product";
inline constexpr const char* TRANSFERBASEINFO_DOMAIN_COLUMN_NAME = "domain";
inline constexpr const char* TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME = "sliceSize";
inline constexpr const char* TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME = "sessionCount";
inline constexpr const char* TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME = "isSliceTransfer";
inline constexpr const char* TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME = "isViaTransfer";
inline constexpr const char* TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME = "isPresignedUrl";
inline constexpr const char* TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME = "socketTimeoutSecond";
inline constexpr const char* TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME =
    "socketTimeoutSecondsPerBytes";
inline constexpr const char* TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME = "socketTimeoutBytes";
inline constexpr const char* TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME = "nId";
inline constexpr const char* TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME = "nPass";
inline constexpr const char* TRANSFERBASEINFO_COOKIE_COLUMN_NAME = "cookie";
inline constexpr const char* TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME = "isProxy";
inline constexpr const char* TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME = "customHeader";
inline constexpr const char* TRANSFERBASEINFO_POST_DATA_COLUMN_NAME = "postData";
inline constexpr const char* TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME = "retryCount";
inline constexpr const char* TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME = "retryDelay";
inline constexpr const char* TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME = "fileListUrl";
inline constexpr const char* TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME = "serverInfoUrl";
inline constexpr const char* TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME = "targetDeviceId";
inline constexpr const char* TRANSFERBASEINFO_CHARSET_COLUMN_NAME = "charset";
inline constexpr const char* TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME = "limitRate";
inline constexpr const char* TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME = "isSentFileInfoList";
inline constexpr const char* TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME = "isStopRetry";
inline constexpr const char* TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME = "maxRetryTransferCount";
inline constexpr const char* TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME = "isRetryTransfer";
inline constexpr const char* TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME = "safeRelayTransfer";
inline constexpr const char* TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME = "attachFileSize";
inline constexpr const char* TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME = "yelVersion2";
inline constexpr const char* TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME =
    "useSendTransferCompleted";
inline constexpr const char* TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME = "transferCompletedUrl";
inline constexpr const char* TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME = "maxFileCount";
inline constexpr const char* TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME = "maxTotalFileSize";
inline constexpr const char* TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME = "optimizationSession";
inline constexpr const char* TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME =
    "checkOptimizationSessionTime";
inline constexpr const char* TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME =
    "optimizationSessionCount";
inline constexpr const char* TRANSFERBASEINFO_ORIGIN_COLUMN_NAME = "origin";
inline constexpr const char* TRANSFERBASEINFO_REFERER_COLUMN_NAME = "referer";
inline constexpr const char* TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME = "sendLogUrl";
inline constexpr const char* TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME = "isCompress";
inline constexpr const char* TRANSFERBASEINFO_USERNAME_COLUMN_NAME = "userName";
inline constexpr const char* TRANSFERBASEINFO_REQUESTER_UID_COLUMN_NAME = "requesterUid";
inline constexpr const char* TRANSFERBASEINFO_REQUESTER_FILE_MASK_COLUMN_NAME = "requesterUmask";

// Columns of "transferInfo_table"; keys of CTransferInfo::SetValue (all but "finishAddDownloadFiles").
inline constexpr const char* TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME = "jsonRequestParams";
inline constexpr const char* TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME = "encryptMetaData";
inline constexpr const char* TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME = "encryptMetaDataV2";
inline constexpr const char* TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME = "skipErrorFile";
inline constexpr const char* TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME = "showTransferFileStatus";
inline constexpr const char* TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME =
    "cancelModifiedUploadFile";
inline constexpr const char* TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME = "createRootFolder";
inline constexpr const char* TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME = "newRelayTransfer";
inline constexpr const char* TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME = "mergeTransfer";
inline constexpr const char* TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME = "lastFolderMonitoringUrl";
inline constexpr const char* TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME =
    "finishAddDownloadFiles";
inline constexpr const char* TRANSFERINFO_SCHEDULEID_COLUMN_NAME = "scheduleId";
inline constexpr const char* TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME = "realTimeSchedule";

// Folder under the database root and the core transfer-state database file in it.
inline constexpr const char* TRANSFERINFO_DB_FOLDER_NAME = "transferInfo";
inline constexpr const char* TRANSFERINFO_DB_FILE_NAME = "transferInfo";

// Defaults of a request's retry count and retry delay (also the column defaults).
inline constexpr int MAX_RETRY_COUNT = 10;
inline constexpr int RETRY_DELAY = 5;

// The other store files of the transfer-state folder: the global ones lie in
// it, the per-transfer ones in the folder named by the transfer id. The
// last-folder store's names are with the last-folder watch (ConfigNames.h).
inline constexpr const char* DOWNLOADRESUMEFILEINFO_DB_FILE_NAME = "downloadResumeFileInfo";
inline constexpr const char* HELDNAME_DB_FILE_NAME = "heldName";
inline constexpr const char* DOMAIN_DB_FILE_NAME = "domain";
inline constexpr const char* RELAY_FILELIST_DB_FILE_NAME = "relay";
inline constexpr const char* TRANSFERUPLOADFILEINFO_DB_FILE_NAME = "transferUploadFileInfo";
inline constexpr const char* TRANSFERUPLOADFILESLICE_DB_FILE_NAME = "transferUploadFileSlice";
inline constexpr const char* SENDRELAYFILESLICE_DB_FILE_NAME = "sendRelayFileSlice";
inline constexpr const char* TRANSFERDOWNLOADFILEINFO_DB_FILE_NAME = "transferDownloadFileInfo";
inline constexpr const char* TRANSFERDOWNLOADFILESLICE_DB_FILE_NAME = "transferDownloadFileSlice";
inline constexpr const char* VIRTUALFILEINFO_DB_FILE_NAME = "virtualFileInfo";

// Tables of the transfer-state stores.
inline constexpr const char* TRANSFERBASEINFO_TABLE_NAME = "transferBaseInfo_table";
inline constexpr const char* TRANSFERINFO_TABLE_NAME = "transferInfo_table";
inline constexpr const char* DUPLICATIONINFO_TABLE_NAME = "DuplicationInfo_table";
inline constexpr const char* DOWNLOAD_RESUME_FILEINFO_TABLE_NAME = "downloadResumeFileInfo_table";
inline constexpr const char* HELDNAME_TABLE_NAME = "heldName_table";
inline constexpr const char* DOMAIN_TABLE_NAME = "domain_table";
inline constexpr const char* RELAY_FILELIST_TABLE_NAME = "relayFileList_table";
inline constexpr const char* TRANSFERFILEINFO_UPLOAD_TABLE_NAME = "transferFileInfo_table";
inline constexpr const char* TRANSFERFILESLICE_UPLOAD_TABLE_NAME = "transferFileSlice_table";
inline constexpr const char* SENDRELAYFILESLICE_TABLE_NAME = "sendRelayFileSlice_table";
inline constexpr const char* TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME = "transferDownloadFileInfo_table";
inline constexpr const char* TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME = "transferDownloadFileSlice_table";
inline constexpr const char* VIRTUALFILEINFO_TABLE_NAME = "virtualFileInfo_table";
// In the upload and download file stores: who asked for the transfer.
inline constexpr const char* TRANSFER_REQUESTER_TABLE_NAME = "transferRequester_table";
inline constexpr const char* TRANSFER_REQUESTER_UID_COLUMN_NAME = "requesterUid";

// Duplicate-file answers ("DuplicationInfo_table", keyed by "transferId").
inline constexpr const char* DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME = "isAllCheck";
inline constexpr const char* DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME = "duplicationType";

// Page transfers by domain ("domain_table").
inline constexpr const char* DOMAIN_NAME_COLUMN_NAME = "domain";
inline constexpr const char* DOMAIN_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* DOMAIN_FILEINFO_COLUMN_NAME = "fileInfo";
inline constexpr const char* DOMAIN_ISUPLOAD_COLUMN_NAME = "isUpload";
inline constexpr const char* DOMAIN_RESUME_ID_COLUMN_NAME = "resumeId";
inline constexpr const char* DOMAIN_SITE_COLUMN_NAME = "site";
inline constexpr const char* DOMAIN_USERNAME_COLUMN_NAME = "userName";

// Temporary files that a later download may continue ("downloadResumeFileInfo_table", keyed by "uuid").
inline constexpr const char* DOWNLOADRESUMEFILEINFO_VALUE_COLUMN_NAME = "value";
inline constexpr const char* DOWNLOADRESUMEFILEINFO_INSERT_TIME_COLUMN_NAME = "insertTime";

// Final names the agent's downloads hold while their partial files fill
// ("heldName_table", keyed by the partial file's path).
inline constexpr const char* HELDNAME_PARTIAL_PATH_COLUMN_NAME = "partialPath";
inline constexpr const char* HELDNAME_FINAL_PATH_COLUMN_NAME = "finalPath";
inline constexpr const char* HELDNAME_DOWNLOAD_PATH_COLUMN_NAME = "downloadPath";
inline constexpr const char* HELDNAME_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* HELDNAME_FILE_USER_COLUMN_NAME = "fileUser";
inline constexpr const char* HELDNAME_MADE_COLUMN_NAME = "made";
inline constexpr const char* HELDNAME_DEVICE_COLUMN_NAME = "device";
inline constexpr const char* HELDNAME_INODE_COLUMN_NAME = "inode";

// Pending relay completion notices ("relayFileList_table").
inline constexpr const char* RELAY_FILELIST_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* RELAY_FILELIST_URL_COLUMN_NAME = "url";
inline constexpr const char* RELAY_FILELIST_FILEINFO_COLUMN_NAME = "fileInfo";
inline constexpr const char* RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME = "firstTransferTime";
inline constexpr const char* RELAY_FILELIST_LASTTRANSFERTIME_COLUMN_NAME = "lastTransferTime";
inline constexpr const char* RELAY_FILELIST_RETRY_COLUMN_NAME = "retry";
