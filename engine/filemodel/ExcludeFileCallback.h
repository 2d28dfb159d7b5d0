#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Asked for every file or folder a list is built from: (URL text, full path,
// file name, folder name relative to the transfer's root, size, modification
// time in seconds since the epoch or 0, folder flag, integrity text out).
// True leaves the entry out; the callback may write the entry's integrity text.
using ExcludeFileCallback =
    std::function<bool(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                       std::uint64_t, std::int64_t, bool, std::wstring&)>;

// An unset callback leaves nothing out.
inline bool CallExcludeFileCallback(const ExcludeFileCallback& callback, const std::wstring& url,
                                    const std::wstring& filePath, const std::wstring& fileName,
                                    const std::wstring& folderName, std::uint64_t fileSize,
                                    std::int64_t modificationTime, bool folder, std::wstring& integrity)
{
    if (!callback) {
        return false;
    }
    return callback(url, filePath, fileName, folderName, fileSize, modificationTime, folder, integrity);
}
