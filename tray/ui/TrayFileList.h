#pragma once

// The tray file list: the JSON answer with which the pickers, the added
// local paths and the drop zone describe chosen files and folders to the
// page. Either {"value":[...]} or, for a websocket request, the bare list; an
// element is an item (one file or folder) or a group (the items of one
// walked folder, as a nested array). Nothing here touches a window.

#include <cstdint>
#include <string>

#include "common/json/JsonValue.h"

// Options of a folder answer, as the folder picker and the drop zone carry them.
struct TrayFolderOptions {
    bool addEmptyDirectory = false;
    bool addEmptyFile = true;
    // 0: a folder is one item; n > 0: more than n listed items make it one
    // item; negative: no limit.
    std::int32_t largeModeCount = 0;
    bool getFolderSize = false;
    // A file larger than this is over the limit; 0 = no limit.
    std::uint64_t maxFileSize = 0;
    bool useSignature = false;
    bool websocket = false;
    // Items of a drop carry "dropId" after "rootName"; an empty dropped
    // folder is then its own base.
    bool dropItems = false;
    std::wstring dropId;
};

// Modification time in milliseconds since 1970 UTC, or 2^63 when nothing
// is at the path. Links are followed.
std::uint64_t FileModificationMilliseconds(const std::string& path);
inline constexpr std::uint64_t INVALID_MODIFICATION_TIME = 9223372036854775808ULL;

// The parent of a chosen folder or file: the text before the last "/" that
// is not its last character; the path itself when it has none.
std::wstring ParentOfChosenPath(const std::wstring& path);
// The folder of a file: the path without its last component, "/" for a
// file in the root folder, the path itself when it has no "/".
std::wstring FolderOfFile(const std::wstring& path);

// "/image?id=" or "/preview?id=" and the Base64 of the path's UTF-8 bytes
// for an image or a PDF document; empty for anything else.
std::wstring ThumbnailUrl(const std::wstring& path);

// One item of a walked folder: basePath, filePath, fileSize, then for a
// file modificationTime, thumbnailUrl/GeoTiffInfo and signature, then
// rootName and isFile.
void AddFileInfoToJson(WValue& item, WAllocator& allocator, const std::wstring& basePath,
                       const std::wstring& filePath, std::uint64_t fileSize, const std::wstring& rootName,
                       bool useSignature, bool isFile);

// The thumbnail address (and, for an image, the GeoTIFF member) and the
// signature of a file, appended to an item in that order.
void AddFileDetailsToJson(WValue& item, WAllocator& allocator, const std::wstring& filePath,
                          bool useSignature);

// Adds "GeoTiffInfo" when the file is a TIFF image carrying GTModelTypeGeoKey.
void GetGeoTiffInfo(const std::wstring& path, WValue& item, WAllocator& allocator);

// The drop form: "dropId" between "rootName" and "isFile".
void AddDropFileInfoToJson(WValue& item, WAllocator& allocator, const std::wstring& basePath,
                           const std::wstring& filePath, std::uint64_t fileSize, const std::wstring& rootName,
                           const std::wstring& dropId, bool useSignature, bool isFile);

// Appends what one chosen or dropped path contributes to a file list: an
// item, a group of a walked folder, or nothing. A file-system error on one
// entry of the walk leaves that entry out (logged); a path that cannot be
// examined contributes nothing.
void AppendChosenPath(WValue& list, WAllocator& allocator, const std::wstring& path,
                      const TrayFolderOptions& options);

// The whole folder-picker answer for a chosen path.
std::wstring GetJsonDirPath(const std::wstring& path, const TrayFolderOptions& options);
std::wstring GetJsonDirPath(const std::wstring& path, bool addEmptyDirectory, bool addEmptyFile,
                            std::int32_t largeModeCount, bool isGetFolderSize, std::uint64_t maxFileSize,
                            bool useSignature, bool isWebsocket);

// An empty answer document of the shape the websocket flag selects, and the
// list inside it.
void StartFileListAnswer(WDocument& answer, bool websocket);
WValue& FileListOf(WDocument& answer, bool websocket);
