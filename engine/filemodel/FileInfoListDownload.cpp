// Building a download file list from the entries of a server's or page's
// file list.

#include <algorithm>
#include <memory>
#include <string>

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/NasDownloadFileInfo.h"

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

    if (!IsSafeDownloadFileName(fileName) || !IsSafeDownloadFolderName(folderName)) {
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
    if (!filePath.empty() && !IsBelowDownloadFolder(downloadPath, filePath)) {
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
                                  downloadPath, folderName, folder, WValue(), rowId, controlId, compress,
                                  sliceTransfer, key, iv, execute, serverHost, serverId, serverGroupId,
                                  serverLatitude, serverLongitude, false);
}
