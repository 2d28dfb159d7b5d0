#pragma once

// Words and texts with which failures are reported to pages, callback URLs
// and monitoring reports. All wide.

#include <cstdint>

// Error types of the engine's error record. The status goes with each type:
// GetServerInfo 30000+n, GetFileInfo 40000+n, AttachFile 50000+n,
// AttachFileCompleted 60000+n, VerifyKey 80000+n, Nas 90000+n (n: the server's
// code), FileAccess 20001-20007, Curl: the HTTP library's result code.
inline constexpr const wchar_t* CURL_ERROR = L"Curl";
inline constexpr const wchar_t* GETSERVERINFO_ERROR = L"GetServerInfo";
inline constexpr const wchar_t* GETFILEINFO_ERROR = L"GetFileInfo";
inline constexpr const wchar_t* ATTACHFILE_ERROR = L"AttachFile";
inline constexpr const wchar_t* ATTACHFILECOMPLETED_ERROR = L"AttachFileCompleted";
inline constexpr const wchar_t* GETFILESLICE_ERROR = L"GetFileSlice";
inline constexpr const wchar_t* DOWNLOADFILEINFO_ERROR = L"DownloadFileInfo";
inline constexpr const wchar_t* CUSTOM_ERROR = L"Custom";
inline constexpr const wchar_t* RUNTIME_ERROR = L"Runtime";
inline constexpr const wchar_t* LICENSE_ERROR = L"License";
inline constexpr const wchar_t* FILE_ACCESS_ERROR = L"FileAccess";
inline constexpr const wchar_t* VERIFY_KEY_ERROR = L"VerifyKey";
inline constexpr const wchar_t* NAS_ERROR = L"Nas";

// Messages of the engine's own failures, with their statuses:
// thread and list failures 10001-10005, 10009, then 100010-100015 (six digits);
// integrity 40013 / 50013 / 60013 by step; file access 20001-20005.
inline constexpr const wchar_t* CREATE_TRANSFER_THREAD_ERROR_MESSAGE = L"Failed to create file transfer thread.";
inline constexpr const wchar_t* RUN_TRANSFERSTATUS_THREAD_ERROR_MESSAGE = L"Failed to create status check thread.";
inline constexpr const wchar_t* RUN_SCHEDULE_THREAD_ERROR_MESSAGE = L"Failed to create schedule thread.";
inline constexpr const wchar_t* CREATE_FILE_WRITE_THREAD_ERROR_MESSAGE = L"Failed to create file write thread.";
inline constexpr const wchar_t* RUN_DECRYPT_THREAD_ERROR_MESSAGE = L"Failed to create file decrypt thread.";
inline constexpr const wchar_t* CREATE_FILEINFO_THREAD_ERROR_MESSAGE = L"Failed to create fileinfo thread.";
inline constexpr const wchar_t* CREATE_FILESLICE_ERROR_MESSAGE = L"Failed to create file slice.";
inline constexpr const wchar_t* RECEIVE_FILESLICE_INFO_ERROR_MESSAGE = L"Failed to receive file slice info.";
inline constexpr const wchar_t* RUN_DOWNLOADACTION_THREAD_ERROR_MESSAGE = L"Failed to create download action thread.";
inline constexpr const wchar_t* MAX_FILE_COUNT_ERROR_MESSAGE = L"Max file count error.";
inline constexpr const wchar_t* MAX_TOTAL_FILE_SIZE_ERROR_MESSAGE = L"Max total file size error.";
inline constexpr const wchar_t* RUN_SESSION_MANAGER_THREAD_ERROR_MESSAGE = L"Failed to create session manager thread.";
inline constexpr const wchar_t* MAKE_INTEGRITY_ERROR_MESSAGE = L"Failed to generate file integrity data.";
inline constexpr const wchar_t* FILE_ACCESS_ERROR_MESSAGE = L"File access failed.";

// A request the agent cannot read, or one that lacks what it needs: the
// page actions' error 3, and the status of a file whose request names no
// server to send it to, with its message.
inline constexpr std::int32_t REQUEST_ERROR_STATUS = 3;
inline constexpr const wchar_t* NO_TRANSFER_SERVER_MESSAGE =
    L"The request names no \"transferServer\" (nor an \"uploadUrl\" for this file).";
// A download's name (or folder) that would leave its download folder.
inline constexpr const wchar_t* UNSAFE_DOWNLOAD_NAME_MESSAGE =
    L"Not a name for a file in the download folder.";

// Failure codes of the relay module (inside "file_code"; "0000" is success).
inline constexpr const wchar_t* WAIT_TRANSFER_ERROR = L"0007";
inline constexpr const wchar_t* SEND_TIME_OUT_ERROR = L"0008";
inline constexpr const wchar_t* REMOVE_VIATRANSFERFILEINFO_ERROR = L"0010";

// Upload receiver: rejected receiver id.
inline constexpr const wchar_t* RECEIVER_ID_ERROR = L"1002";
inline constexpr const wchar_t* RECEIVER_ID_ERROR_MESSAGE = L"Invalid sign-in ID";
