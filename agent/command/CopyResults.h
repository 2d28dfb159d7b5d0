#pragma once

#include <string>

#include "common/json/JsonValue.h"

// The management commands "copyFiles" and "cutFiles": the listed files and
// folders of the parameter object go into its "dest" folder. Returns the
// result text to send, after writing it to the error log.
std::wstring CopyFilesResult(const WValue& param);
std::wstring CutFilesResult(const WValue& param);
