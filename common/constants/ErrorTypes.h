#pragma once

// Texts with which failures are reported to pages, callback URLs and
// monitoring reports beside the code tables of ErrorCodes.h. All wide.

#include <cstdint>

#include "common/constants/ErrorCodes.h"

// Error types of the engine's error record, by name (kErrorTypes).
inline constexpr const wchar_t* CURL_ERROR = ErrorTypeName(ErrorType::Curl);
inline constexpr const wchar_t* GETSERVERINFO_ERROR = ErrorTypeName(ErrorType::GetServerInfo);
inline constexpr const wchar_t* GETFILEINFO_ERROR = ErrorTypeName(ErrorType::GetFileInfo);
inline constexpr const wchar_t* ATTACHFILE_ERROR = ErrorTypeName(ErrorType::AttachFile);
inline constexpr const wchar_t* ATTACHFILECOMPLETED_ERROR = ErrorTypeName(ErrorType::AttachFileCompleted);
inline constexpr const wchar_t* GETFILESLICE_ERROR = ErrorTypeName(ErrorType::GetFileSlice);
inline constexpr const wchar_t* DOWNLOADFILEINFO_ERROR = ErrorTypeName(ErrorType::DownloadFileInfo);
inline constexpr const wchar_t* CUSTOM_ERROR = ErrorTypeName(ErrorType::Custom);
inline constexpr const wchar_t* RUNTIME_ERROR = ErrorTypeName(ErrorType::Runtime);
inline constexpr const wchar_t* LICENSE_ERROR = ErrorTypeName(ErrorType::License);
inline constexpr const wchar_t* FILE_ACCESS_ERROR = ErrorTypeName(ErrorType::FileAccess);
inline constexpr const wchar_t* VERIFY_KEY_ERROR = ErrorTypeName(ErrorType::VerifyKey);
inline constexpr const wchar_t* NAS_ERROR = ErrorTypeName(ErrorType::Nas);

// Messages of the agent's own failures (kAgentFailures).
inline constexpr const wchar_t* CREATE_TRANSFER_THREAD_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::TransferThread);
inline constexpr const wchar_t* RUN_TRANSFERSTATUS_THREAD_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::StatusThread);
inline constexpr const wchar_t* RUN_SCHEDULE_THREAD_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::ScheduleThread);
inline constexpr const wchar_t* CREATE_FILE_WRITE_THREAD_ERROR_MESSAGE =
    AgentFailureMessage(AgentFailure::FileWriteThread);
inline constexpr const wchar_t* RUN_DECRYPT_THREAD_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::DecryptThread);
inline constexpr const wchar_t* CREATE_FILEINFO_THREAD_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::FileInfoThread);
inline constexpr const wchar_t* CREATE_FILESLICE_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::FileSlice);
inline constexpr const wchar_t* RECEIVE_FILESLICE_INFO_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::SliceInfo);
inline constexpr const wchar_t* RUN_DOWNLOADACTION_THREAD_ERROR_MESSAGE =
    AgentFailureMessage(AgentFailure::DownloadActionThread);
inline constexpr const wchar_t* MAX_FILE_COUNT_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::MaxFileCount);
inline constexpr const wchar_t* MAX_TOTAL_FILE_SIZE_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::MaxTotalFileSize);
inline constexpr const wchar_t* RUN_SESSION_MANAGER_THREAD_ERROR_MESSAGE =
    AgentFailureMessage(AgentFailure::SessionManagerThread);
inline constexpr const wchar_t* MAKE_INTEGRITY_ERROR_MESSAGE = AgentFailureMessage(AgentFailure::SliceDigest);

// A request the agent cannot read, or one that lacks what it needs: the
// page actions' error 3, and the status of a file whose request names no
// server to send it to, with its message.
inline constexpr std::int32_t REQUEST_ERROR_STATUS = 3;
inline constexpr const wchar_t* NO_TRANSFER_SERVER_MESSAGE =
    L"The request names no \"transferServer\" (nor an \"uploadUrl\" for this file).";
// A download's name (or folder) that would leave its download folder.
inline constexpr const wchar_t* UNSAFE_DOWNLOAD_NAME_MESSAGE =
    L"Not a name for a file in the download folder.";

// Failure codes of the relay module (kReceiverCodes).
inline constexpr const wchar_t* WAIT_TRANSFER_ERROR = ReceiverCodeText(ReceiverCode::RelayWait);
inline constexpr const wchar_t* SEND_TIME_OUT_ERROR = ReceiverCodeText(ReceiverCode::RelayTimedOut);
inline constexpr const wchar_t* REMOVE_VIATRANSFERFILEINFO_ERROR = ReceiverCodeText(ReceiverCode::RelayNotHeld);

// Upload receiver: the message of the custom error that rejects a receiver id.
inline constexpr const wchar_t* RECEIVER_ID_ERROR_MESSAGE = L"Invalid sign-in ID";
