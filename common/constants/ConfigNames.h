#pragma once

// Configuration keys, install-folder file names, executable names and the
// names of the small SQLite stores. They name files and members that earlier
// runs wrote or other processes read; keep every byte.
//
// The configuration folder itself is not a constant here: code that needs it
// calls GetConfigurationFolder() (common/system/ConfigurationFolder.h).

// Members of the agent configuration file.
inline constexpr const char* TOLVAGENT_PATH_KEYWORD = "tolvagent_path";
inline constexpr const char* KEY_KEYWORD = "key";
inline constexpr const char* LOG_KEYWORD = "logPath";
inline constexpr const char* SHOW_TRAY_ICON_KEYWORD = "showTrayIcon";
inline constexpr const char* SLICE_TRANSFER_KEYWORD = "sliceTransfer";
inline constexpr const char* USER_NAME_KEYWORD = "userName";
inline constexpr const char* DEVELOPER_MODE_KEYWORD = "developerMode";
inline constexpr const char* ORIG_PATH_KEYWORD = "orig_path";
inline constexpr const char* DEST_PATH_KEYWORD = "dest_path";
inline constexpr const char* FIX_PATH_KEYWORD = "fix_path";
inline constexpr const char* USE_COMMANDURL_KEYWORD = "use_commandUrl";
// The word mixed into the key of the host file; a secret, never logged.
inline constexpr const char* HOST_KEY_WORD_KEYWORD = "hostKeyWord";

// Members of the local server configuration file and options of the embedded HTTP server.
inline constexpr const char* THREAD_COUNT_KEYWORD = "num_threads";
inline constexpr const char* PORT_KEYWORD = "listening_ports";
inline constexpr const char* SSL_PORT_KEYWORD = "ssl_port";
// Path of the PEM file with the local HTTPS certificate and key ("server.conf").
inline constexpr const char* SSL_CERTIFICATE_KEYWORD = "ssl_certificate";
inline constexpr const char* ENABLE_KEEP_ALIVE_KEYWORD = "enable_keep_alive";
inline constexpr const char* WEBSOCKET_SERVER_PORT_KEYWORD = "websocket_server_port";
inline constexpr const char* TOLVTRAY_PORT_KEYWORD = "tolvtray_port";
// Origins ("scheme://host[:port]", or "*" for any) of pages allowed to use the
// local servers besides the loopback pages and the linked servers.
inline constexpr const char* ALLOWED_ORIGINS_KEYWORD = "allowed_origins";
// The certificate and private key file of the local HTTPS and TLS WebSocket
// servers in the agent path, used when "server.conf" names none.
inline constexpr const char* DEFAULT_SSL_CERTIFICATE_FILE_NAME = "tolvagent.pem";

// Files in the install folder and executable names.
inline constexpr const char* TOLVAGENTCONFIG_FILE_NAME = "tolvagent.conf";
inline constexpr const wchar_t* TOLVAGENTCONFIG_WIDE_FILE_NAME = L"tolvagent.conf";
inline constexpr const char* HOST_FILE_NAME = "host.conf";
inline constexpr const char* PROPERTYDATA_FILE_NAME = "property.conf";
inline constexpr const char* MONGOOSE_CONFIG_FILE_NAME = "server.conf";
inline constexpr const char* TOLVAGENT_PID_FILE_NAME = "tolvagent.pid";
// Held locked by the running agent for its whole life; holds its process id.
inline constexpr const char* TOLVAGENT_LOCK_FILE_NAME = "tolvagent.lock";
// A process is a running agent only when the file it executes has exactly
// this name (its command line can say anything), and never the checking
// process itself.
inline constexpr const wchar_t* TOLVAGENT_PROCESS_NAME = L"tolvagent.bin";
inline constexpr const wchar_t* TOLVTRAY_PROCESS_NAME = L"tolvtray.bin";
inline constexpr const wchar_t* TOLVANETRAY_PORT_FILE_NAME = L"trayport";

// Last-folder store. The two monitoring columns start with a capital M.
inline constexpr const char* LASTFOLDER_TABLE_NAME = "lastFolder_table";
inline constexpr const char* LASTFOLDER_DB_FILE_NAME = "lastFolder";
inline constexpr const char* LASTFOLDER_FILEPATH_COLUMN_NAME = "filePath";
inline constexpr const char* LASTFOLDER_FILENAME_COLUMN_NAME = "fileName";
inline constexpr const char* LASTFOLDER_FILESIZE_COLUMN_NAME = "fileSize";
inline constexpr const char* LASTFOLDER_MONITORING_PATH_COLUMN_NAME = "MonitoringPath";
inline constexpr const char* LASTFOLDER_MONITORING_URL_COLUMN_NAME = "MonitoringUrl";
inline constexpr const char* LASTFOLDER_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* LASTFOLDER_DATA_DB_FOLDER_NAME = "fileInfo";

// Real-time schedule store.
inline constexpr const char* REALTIMESCHEDULE_TABLE_NAME = "realTime_table";
inline constexpr const char* REALTIMESCHEDULE_DB_FILE_NAME = "realTime";
inline constexpr const char* REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME = "MonitoringPath";
inline constexpr const char* REALTIMESCHEDULE_ISTRAY_COLUMN_NAME = "isTray";
inline constexpr const char* REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME = "scheduleId";
inline constexpr const char* REALTIMESCHEDULE_DATA_DB_FOLDER_NAME = "fileInfo";

// Monitored-file store: one "fileData" file per schedule id, in a folder
// named by the id under "fileInfo".
inline constexpr const char* FILEDATA_TABLE_NAME = "file_table";
inline constexpr const char* FILEDATA_DB_FILE_NAME = "fileData";
inline constexpr const char* FILEDATA_FILEPATH_COLUMN_NAME = "filePath";
inline constexpr const char* FILEDATA_SCHEDULEID_COLUMN_NAME = "scheduleId";
inline constexpr const char* FILEDATA_FILENAME_COLUMN_NAME = "fileName";
inline constexpr const char* FILEDATA_FILESIZE_COLUMN_NAME = "fileSize";
inline constexpr const char* FILEDATA_INTEGRITY_COLUMN_NAME = "integrity";

// Log upload queue, kept beside the transfer-state database.
inline constexpr const char* LOG_TABLE_NAME = "log_table";
inline constexpr const char* LOG_DB_FOLDER_NAME = "transferInfo";
inline constexpr const char* LOG_DB_FILE_NAME = "log";
inline constexpr const char* TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* SEND_LOG_URL_COLUMN_NAME = "url";
inline constexpr const char* LOG_PATH_COLUMN_NAME = "path";
inline constexpr const char* TRANSFER_COUNT_COLUMN_NAME = "count";

// Local key store.
inline constexpr const char* LOCALKEY_TABLE_NAME = "key_table";
inline constexpr const char* LOCALKEY_INFO_COLUMN_NAME = "value";
inline constexpr const char* LOCALKEY_DB_FOLDER_NAME = "key";
inline constexpr const char* LOCALKEY_DB_FILE_NAME = "key";
inline constexpr const char* LOCALKEY_NAME_COLUMN_NAME = "name";

// Version, platform word and hosts reached without the proxy.
inline constexpr const wchar_t* TOLVANE_VERSION = L"2.3.4.544";
inline constexpr const char* OS_KEYWORD_STRING = "Linux";
inline constexpr const char* DEFAULT_NO_PROXY_DOMAIN = "127.0.0.1,localhost";
