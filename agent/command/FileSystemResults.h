#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/JsonValue.h"

// The management commands that look at and change the local file system:
// "existdir" (and its origin and destination forms), "fileCount",
// "createFolder", "renameFile", "removeFiles" and "getDiskCapacity". Each
// socket form takes the command's parameter object and returns the result
// text to send; the HTTP forms take the "_param" text. Nothing here throws.

// The configured send and receive folders when only they may be used.
struct FixedFolders {
    bool fixed = false;
    std::wstring originFolder;
    std::wstring destinationFolder;
};

// The agent configuration's fixed-path switch and folders, read now.
FixedFolders ConfiguredFixedFolders();

// The outcome of a socket existdir check: on failure an error word (one of
// the ERROR_* words, or empty), on success the free bytes where it looked.
struct ExistDirOutcome {
    bool ok = false;
    std::wstring errorCode;
    std::int64_t freeDiskSpace = 0;
};

// The origin check: something readable exists at the path. The destination
// check: the path is a folder that can be read and written, or, when nothing
// is there yet, its nearest existing ancestor can be.
ExistDirOutcome CheckExistDir(const std::wstring& path, bool origin, const FixedFolders& folders);

// "true"/"false" for a sender without a platform version, else the JSON
// object {"value":true,"freeDiskSpace":n} or
// {"value":false,"errorMessage":code,"changeRelayTransfer":false}.
std::wstring ExistDirResult(const WValue& param, const std::wstring& platformVersion, bool origin,
                            const FixedFolders& folders);

// HTTP "existdir": true when "_param" names the action and something exists
// at its "path".
bool ExistDirHttp(const std::wstring& paramText);

// Regular files at every depth below the folder (links to folders not
// entered); a walk cut short by a failure answers what it counted.
std::int64_t CountRegularFiles(const std::wstring& path);
std::wstring FileCountResult(const WValue& param);
// HTTP "fileCount": 0 when "_param" does not parse or names another action.
std::int64_t FileCountHttp(const std::wstring& paramText);

std::wstring CreateFolderResult(const WValue& param);
std::wstring RenameFileResult(const WValue& param);
// Nothing to send when "value" is not an array.
std::optional<std::wstring> RemoveFilesResult(const WValue& param);
std::wstring DiskCapacityResult(const WValue& param);
