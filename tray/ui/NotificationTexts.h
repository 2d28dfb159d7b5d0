#pragma once

// Keys of the tray's notification texts and the table used until a page
// gives its own.

inline constexpr const wchar_t* SENDER_TRANSFER_START = L"sender_transfer_start";
inline constexpr const wchar_t* RECEIVER_TRANSFER_START = L"receiver_transfer_start";
inline constexpr const wchar_t* SENDER_TRANSFER_COMPLETED = L"sender_transfer_completed";
inline constexpr const wchar_t* RECEIVER_TRANSFER_COMPLETED = L"receiver_transfer_completed";
inline constexpr const wchar_t* SENDER_TRANSFER_CANCEL = L"sender_transfer_cancel";
inline constexpr const wchar_t* RECEIVER_TRANSFER_CANCEL = L"receiver_transfer_cancel";
inline constexpr const wchar_t* SENDER_TRANSFER_CANCEL_BY_RECEIVER = L"sender_transfer_cancel_by_receiver";
inline constexpr const wchar_t* RECEIVER_TRANSFER_CANCEL_BY_RECEIVER =
    L"receiver_transfer_cancel_by_receiver";
inline constexpr const wchar_t* TRANSFER_START_DAILYBACKUP = L"transfer_start_dailybackup";
inline constexpr const wchar_t* TRANSFER_COMPLETED_DAILYBACKUP = L"transfer_completed_dailybackup";
inline constexpr const wchar_t* TRANSFER_START_RESTORE = L"transfer_start_restore";
inline constexpr const wchar_t* TRANSFER_COMPLETED_RESTORE = L"transfer_completed_restore";

inline constexpr const wchar_t* BUILT_IN_NOTIFICATION_TEXTS =
    L"{\"login\":\"Login\",\"logout\":\"Logout\","
    L"\"sender_transfer_start\":\"보낸 파일의 전송이 시작되었습니다.\","
    L"\"receiver_transfer_start\":\"%fileCount개 (%fileSize) 파일 다운로드가 시작되었습니다.\","
    L"\"sender_transfer_completed\":\"보낸 파일 전송이 완료 되었습니다.\","
    L"\"receiver_transfer_completed\":\"보낸 파일의 다운로드가 완료 되었습니다. 폴더열기\","
    L"\"sender_transfer_cancel\":\"파일 전송을 취소 하였습니다.\","
    L"\"receiver_transfer_cancel\":\"보내는 측에서 파일 전송을 취소하였습니다.\","
    L"\"sender_transfer_cancel_by_receiver\":\"받는 측에서 파일 전송을 취소하였습니다.\","
    L"\"receiver_transfer_cancel_by_receiver\":\"파일 전송을 취소하였습니다.\","
    L"\"transfer_start_dailybackup\":\"백업을 시작하겠습니다.\","
    L"\"transfer_completed_dailybackup\":\"백업을 완료하였습니다.\","
    L"\"transfer_start_restore\":\"복원을 시작하겠습니다.\","
    L"\"transfer_completed_restore\":\"복원을 완료하였습니다.\"}";
