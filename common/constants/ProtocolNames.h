#pragma once

// Names that travel outside the process or into shared files: monitoring
// report actions, the report outbox database and multipart form-data markers.
// Compared case-sensitively by their readers; keep every byte.

// "Accept" header value of every request to a transfer server.
inline constexpr const char* TRANSFER_SERVER_ACCEPT =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Values of the "Action" member of a monitoring report.
inline constexpr const wchar_t* ACTION_START_TRANSFER = L"StartTransfer";
inline constexpr const wchar_t* ACTION_TRANSFER_STATUS = L"TransferStatus";
inline constexpr const wchar_t* ACTION_TRANSFER_SERVER_INFO = L"TransferServerInfo";
inline constexpr const wchar_t* ACTION_START_UPLOAD_FILE_INFO = L"StartUploadFileInfo";
inline constexpr const wchar_t* ACTION_UPLOAD_COMPLETE_FILE_INFO = L"UploadCompleteFileInfo";
inline constexpr const wchar_t* ACTION_START_DOWNLOAD_FILE_INFO = L"StartDownloadFileInfo";
inline constexpr const wchar_t* ACTION_DOWNLOAD_COMPLETE_FILE_INFO = L"DownloadCompleteFileInfo";
inline constexpr const wchar_t* ACTION_TRANSFER_FILELIST_INFO = L"TransferFileListInfo";

// Pending relay download notices: one file under the transfer-state folder.
inline constexpr const char* RELAYFILESLICE_DB_FILE_NAME = "relayFileSlice";
inline constexpr const char* RELAYFILESLICE_TABLE_NAME = "relayFileSlice_table";
inline constexpr const char* RELAYFILESLICE_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* RELAYFILESLICE_URL_COLUMN_NAME = "url";
inline constexpr const char* RELAYFILESLICE_STARTED_COLUMN_NAME = "started";
inline constexpr const char* RELAYFILESLICE_FINISH_COLUMN_NAME = "finish";
inline constexpr const char* RELAYFILESLICE_RETRY_COLUMN_NAME = "retry";

// Monitoring-report outbox: folder, files and tables. The reports file has the same name as its folder.
inline constexpr const char* MFT_MAIN_TABLE_NAME = "mft_main_table";
inline constexpr const char* MFT_PROPERTYDATA_TABLE_NAME = "mft_propertyData_table";
inline constexpr const char* MFT_DB_FOLDER_NAME = "mftInfo";
inline constexpr const char* MFT_DB_FILE_NAME = "mftInfo";
inline constexpr const char* MFT_PROPERTY_DATA_DB_FILE_NAME = "propertyDataInfo";

// Columns of "mft_main_table" (one queued report).
inline constexpr const char* MFT_IDX_COLUMN_NAME = "idx";
inline constexpr const char* MFT_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* MFT_ACTION_COLUMN_NAME = "action";
inline constexpr const char* MFT_FILEID_COLUMN_NAME = "fileId";
inline constexpr const char* MFT_CONTENTS_COLUMN_NAME = "contents";
inline constexpr const char* MFT_IS_ENABLE_SEND_COLUMN_NAME = "isEnableSend";
inline constexpr const char* MFT_FILE_LIST_COLUMN_NAME = "fileList";
inline constexpr const char* MFT_VIRTUAL_FILE_LIST_COLUMN_NAME = "virtualFileList";

// Columns of "mft_propertyData_table" besides "transferId".
inline constexpr const char* MFT_URL_COLUMN_NAME = "url";
inline constexpr const char* MFT_BROWSERINFO_COLUMN_NAME = "browserInfo";
inline constexpr const char* MFT_CONNECT_TIME_OUT_COLUMN_NAME = "connectTimeout";
inline constexpr const char* MFT_SOCKET_TIME_OUT_COLUMN_NAME = "socketTimeout";
inline constexpr const char* MFT_CHARSET_COLUMN_NAME = "charset";
inline constexpr const char* MFT_USERAGENT_COLUMN_NAME = "userAgent";
inline constexpr const char* MFT_COOKIE_COLUMN_NAME = "cookie";
inline constexpr const char* MFT_JSESSION_COLUMN_NAME = "session";
inline constexpr const char* MFT_LOG_COLUMN_NAME = "log";
inline constexpr const char* MFT_TRANSFER_ERROR_COLUMN_NAME = "transferError";
inline constexpr const char* MFT_ORIGIN_COLUMN_NAME = "origin";
inline constexpr const char* MFT_REFERER_COLUMN_NAME = "referer";

// Multipart form-data markers the local HTTP server searches for. The wide
// ones read plain form fields; the narrow ones strip the header of the
// "_file" part in the upload receiver.
inline constexpr const wchar_t* POST_NAME_START = L"Content-Disposition: form-data; name=\"";
inline constexpr const wchar_t* POST_FILENAME_FILED =
    L"Content-Disposition: form-data; name=\"_file\"; filename=\"";
inline constexpr const wchar_t* POST_NAME_END = L"\"\r\n\r\n";
inline constexpr const wchar_t* POST_CONTENTLENGTH_FILED = L"\"\r\nContent-Length: ";
inline constexpr const wchar_t* POST_CONTENTTYPE_FILED = L"\"\r\nContent-Type: ";
inline constexpr const wchar_t* POST_CONTENT_END = L"\r\n\r\n";
inline constexpr const char* POST_FILENAME_START = "Content-Disposition: form-data; name=\"_file\"; ";
inline constexpr const char* POST_CONTENTTYPE_START = "Content-Type: ";
inline constexpr const char* POST_CONTENTTYPE_END = "\r\n\r\n";
