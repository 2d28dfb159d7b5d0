#include "engine/upload/RefusedUploadSources.h"

#include "common/constants/ErrorTypes.h"
#include "common/settings/TransferMode.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"

RefusedSource FileAccessRefusal()
{
    return {20001, FILE_ACCESS_ERROR_MESSAGE};
}

RefusedSource NoServerRefusal()
{
    return {REQUEST_ERROR_STATUS, NO_TRANSFER_SERVER_MESSAGE};
}

bool IsBeingDownloaded(const std::wstring& path)
{
    return CDownloadNameRegistry::Instance()->IsBeingWritten(path);
}

std::shared_ptr<CUploadFileInfo> MakeRefusedUploadRecord(const std::wstring& url, const std::wstring& path,
                                                         const RefusedSource& why, const std::string& rowId,
                                                         const std::string& boxId)
{
    // Never read nor sent: plain, whatever the request's mode.
    auto record = CFileInfoList::CreateUploadRecord(TRANSFER_MODE_PLAIN, nullptr, nullptr);
    if (!url.empty())
        record->SetURL(url);
    const std::size_t slash = path.find_last_of(L'/');
    record->SetFileName(slash == std::wstring::npos ? path : path.substr(slash + 1));
    record->SetFilePath(path);
    if (!rowId.empty())
        record->SetRowId(rowId);
    if (!boxId.empty())
        record->SetControlId(boxId);
    record->SetRefusedStatus(why.status);
    // Set before the record is stored, so its row is a failed file's.
    record->SetTransferError(true);
    record->SetErrorCode(std::to_wstring(why.status));
    record->SetErrorMessage(why.message);
    record->SetErrorTitle(why.message);
    return record;
}

bool ListRefusedUploadSource(CFileInfoList& list, const std::wstring& url, const std::wstring& path,
                             const RefusedSource& why, const std::string& rowId, const std::string& boxId)
{
    std::shared_ptr<CUploadFileInfo> record = MakeRefusedUploadRecord(url, path, why, rowId, boxId);
    record->SetUniqueId(list.NewRecordId());
    return list.InsertFileInfo(std::move(record));
}
