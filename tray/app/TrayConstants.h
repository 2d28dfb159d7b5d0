#pragma once

// Names and URL formats shared by the tray program's units. "%d" in a URL
// format is the agent's port in decimal.

#include "common/constants/ConfigNames.h"

inline constexpr const wchar_t* IMAGE_QUERY_STRING = L"/image?id=";
inline constexpr const wchar_t* PREVIEW_QUERY_STRING = L"/preview?id=";
inline constexpr const wchar_t* LOGIN_ICON_KEY = L"login";
inline constexpr const wchar_t* TRANSFER_ICON_KEY = L"transfer";
inline constexpr const wchar_t* MESSAGE_AND_TRANSFER_ICON_KEY = L"messageAndTransfer";
inline constexpr const char* SERVICE_NAME = "TOLVANE";
inline constexpr const wchar_t* TOLVAGENT_SERVER_HTTP_URL = L"http://127.0.0.1:%d/response";
inline constexpr const wchar_t* TOLVAGENT_SERVER_HTTPS_URL = L"https://127.0.0.1:%d/response";
inline constexpr const wchar_t* TOLVAGENT_SEND_HTTP_URL = L"http://127.0.0.1:%d/send";
inline constexpr const wchar_t* TOLVAGENT_SEND_HTTPS_URL = L"https://127.0.0.1:%d/send";
inline constexpr const wchar_t* IOT_TRAYTRANSFERREULT_HTTP_URL = L"http://127.0.0.1:%d/trayTransferResult";
inline constexpr const wchar_t* IOT_TRAYTRANSFERREULT_HTTPS_URL = L"https://127.0.0.1:%d/trayTransferResult";

inline constexpr const char* TRAYAPP_SINGLE_CHECKER_NAME = "Tolvtray";
inline constexpr const wchar_t* TRAYAPP_PORT_FILE_NAME = TOLVANETRAY_PORT_FILE_NAME;

// The agent's certificate chain (no key), which the tray's HTTPS requests to
// the agent are pinned to; in the agent folder.
inline constexpr const char* TOLVAGENT_CERTIFICATE_FILE_NAME = "tolvagent.crt";
