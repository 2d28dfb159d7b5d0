#pragma once

// Texts with which failures are reported to pages, callback URLs and
// monitoring reports beside the code tables of ErrorCodes.h. All wide.

#include <cstdint>

#include "common/constants/ErrorCodes.h"

// A request the agent cannot read, or one that lacks what it needs: the
// page actions' error 3, and the status of a file whose request names no
// server to send it to, with its message.
inline constexpr std::int32_t REQUEST_ERROR_STATUS = 3;
inline constexpr const wchar_t* NO_TRANSFER_SERVER_MESSAGE =
    L"The request names no \"transferServer\" (nor an \"uploadUrl\" for this file).";
// A download's name (or folder) that would leave its download folder.
inline constexpr const wchar_t* UNSAFE_DOWNLOAD_NAME_MESSAGE =
    L"Not a name for a file in the download folder.";

// Upload receiver: the message of the custom error that rejects a receiver id.
inline constexpr const wchar_t* RECEIVER_ID_ERROR_MESSAGE = L"Invalid sign-in ID";
