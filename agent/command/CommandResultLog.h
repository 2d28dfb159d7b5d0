#pragma once

#include <string>

// The file-system commands write their result text, time-stamped and ended
// by CR LF, to the error log before it is sent. Returns the text unchanged.
std::wstring LoggedResult(const std::wstring& result);
