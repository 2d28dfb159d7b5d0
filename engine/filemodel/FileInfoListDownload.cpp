// Building a download file list from the entries of a server's or page's
// file list.

#include <algorithm>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/NasDownloadFileInfo.h"

namespace fs = boost::filesystem;

namespace {

// Names are judged in the form the file system will see: the conversion to
// UTF-8 drops what does not convert (a lone surrogate), so "..\xD800" is "..".

// The name comes from a server or a page: it must name one entry inside the
// folder it is written to. No name at all is allowed (the record gets no path).
bool IsSafeFileName(const std::wstring& name)
{
    if (name.empty()) {
        return true;
    }
    if (name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string bytes = WideToUtf8(name);
    return !bytes.empty() && bytes != "." && bytes != ".." && bytes.find('/') == std::string::npos;
}

// A folder below the download path: relative, without a ".." step.
bool IsSafeFolderName(const std::wstring& folder)
{
    if (folder.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string bytes = WideToUtf8(folder);
    if (bytes.empty()) {
        return true;
    }
    if (bytes.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('/', start), bytes.size());
        if (bytes.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The joined path lies strictly below the download folder (compared
// component by component after removing "." steps and repeated "/").
bool IsBelow(const std::wstring& downloadPath, const std::wstring& filePath)
{
    const fs::path base = fs::path(WideToUtf8(downloadPath)).lexically_normal();
    const fs::path full = fs::path(WideToUtf8(filePath)).lexically_normal();
    auto baseIt = base.begin();
    auto fullIt = full.begin();
    for (; baseIt != base.end(); ++baseIt, ++fullIt) {
        // A trailing "/" of the base shows as a final "." (or empty) element.
        if (*baseIt == "." || baseIt->empty()) {
            continue;
        }
        if (fullIt == full.end() || *fullIt != *baseIt) {
            return false;
        }
    }
    for (; fullIt != full.end(); ++fullIt) {
        if (!fullIt->empty() && *fullIt != ".") {
            return true;
        }
    }
    return false;
}

} // namespace

bool CFileInfoList::InsertDownloadFileInfo(
    eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& nasFilePath,
    const std::wstring& fileName, std::uint64_t fileSize, const std::string& uniqueIdArgument,
    bool tempFileSize, const std::wstring& downloadPath, const std::wstring& folderNameArgument, bool folder,
    const WValue& postData, const WValue& yelInfo, const std::string& rowIdArgument,
    const std::string& controlId, bool compress, bool sliceTransfer, const unsigned char* key,
    const unsigned char* iv, bool execute, const std::wstring& serverHost, const std::wstring& serverId,
    const std::wstring& serverGroupId, const std::wstring& serverLatitude,
    const std::wstring& serverLongitude, bool retryTransfer)
{
    auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(CreateDownloadFileInfo(mode, key, iv));
    const std::string uniqueId = uniqueIdArgument.empty() ? CreateUUIDString() : uniqueIdArgument;
    const std::string rowId = rowIdArgument.empty() ? uniqueId : rowIdArgument;
    std::wstring folderName = folderNameArgument;
    std::replace(folderName.begin(), folderName.end(), L'\\', L'/');

    if (!IsSafeFileName(fileName) || !IsSafeFolderName(folderName)) {
        return false;
    }

    record->SetUniqueId(uniqueId);
    record->SetURL(url);
    record->SetViaUrl(viaUrl);
    record->SetFileName(fileName);
    record->SetNewFileName(fileName);
    record->SetDownloadPath(downloadPath);
    record->SetFileSize(fileSize);
    record->IsTempFileSize(tempFileSize);
    record->SetFolderName(folderName);
    record->SetFolder(folder);
    const std::wstring filePath = record->GetDownloadFullPath();
    if (!filePath.empty() && !IsBelow(downloadPath, filePath)) {
        return false;
    }
    record->SetFilePath(filePath);
    record->SetRowId(rowId);
    record->SetControlId(controlId);
    record->SetExecute(execute);
    record->SetServerHost(serverHost);
    record->SetServerId(serverId);
    record->SetServerGroupId(serverGroupId);
    record->SetServerLatitude(serverLatitude);
    record->SetServerLongitude(serverLongitude);
    record->IsSliceTransfer(sliceTransfer);
    record->SetPostData(postData);
    record->SetYelInfo(yelInfo);
    record->IsRetryTransfer(retryTransfer);
    record->SetCompress(compress);
    if (mode == TRANSFER_MODE_NAS) {
        if (auto* nas = dynamic_cast<CNasDownloadFileInfo*>(record.get())) {
            nas->SetNasDownloadFilePath(nasFilePath);
        }
    }

    std::wstring integrity;
    if (CallExcludeFile(url, filePath, fileName, downloadPath, fileSize, 0, false, integrity)) {
        return false;
    }
    return InsertFileInfo(record);
}

bool CFileInfoList::InsertDownloadFileInfo(
    eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& fileName,
    std::uint64_t fileSize, const std::string& uniqueId, bool tempFileSize, const std::wstring& downloadPath,
    const std::wstring& folderName, bool folder, const WValue& postData, const WValue& yelInfo,
    const std::string& rowId, const std::string& controlId, bool compress, bool sliceTransfer,
    const unsigned char* key, const unsigned char* iv, bool execute, const std::wstring& serverHost,
    const std::wstring& serverId, const std::wstring& serverGroupId, const std::wstring& serverLatitude,
    const std::wstring& serverLongitude, bool retryTransfer)
{
    return InsertDownloadFileInfo(mode, url, viaUrl, std::wstring(), fileName, fileSize, uniqueId,
                                  tempFileSize, downloadPath, folderName, folder, postData, yelInfo, rowId,
                                  controlId, compress, sliceTransfer, key, iv, execute, serverHost, serverId,
                                  serverGroupId, serverLatitude, serverLongitude, retryTransfer);
}

bool CFileInfoList::InsertDownloadFileInfo(
    eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& fileName,
    std::uint64_t fileSize, const std::string& uniqueId, bool tempFileSize, const std::wstring& downloadPath,
    const std::wstring& folderName, bool folder, const WValue& yelInfo, const std::string& rowId,
    const std::string& controlId, bool compress, bool sliceTransfer, const unsigned char* key,
    const unsigned char* iv, bool execute, const std::wstring& serverHost, const std::wstring& serverId,
    const std::wstring& serverGroupId, const std::wstring& serverLatitude,
    const std::wstring& serverLongitude, bool retryTransfer)
{
    return InsertDownloadFileInfo(mode, url, viaUrl, fileName, fileSize, uniqueId, tempFileSize, downloadPath,
                                  folderName, folder, WValue(), yelInfo, rowId, controlId, compress,
                                  sliceTransfer, key, iv, execute, serverHost, serverId, serverGroupId,
                                  serverLatitude, serverLongitude, retryTransfer);
}

bool CFileInfoList::InsertDownloadFileInfo(
    eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& fileName,
    std::uint64_t fileSize, bool tempFileSize, const std::wstring& downloadPath,
    const std::wstring& folderName, bool folder, const std::string& rowId, const std::string& controlId,
    bool compress, bool sliceTransfer, const unsigned char* key, const unsigned char* iv, bool execute,
    const std::wstring& serverHost, const std::wstring& serverId, const std::wstring& serverGroupId,
    const std::wstring& serverLatitude, const std::wstring& serverLongitude)
{
    return InsertDownloadFileInfo(mode, url, viaUrl, fileName, fileSize, std::string(), tempFileSize,
                                  downloadPath, folderName, folder, WValue(), rowId, controlId,
                                  compress, sliceTransfer, key, iv, execute, serverHost, serverId,
                                  serverGroupId, serverLatitude, serverLongitude, false);
}
