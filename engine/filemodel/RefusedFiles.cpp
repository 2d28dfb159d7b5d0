#include "engine/filemodel/RefusedFiles.h"

#include "common/constants/ErrorTypes.h"
#include "common/settings/TransferMode.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

// Never read, written nor sent: plain, whatever the request's mode.
void MarkRefused(CTransferFileInfo& record, const std::wstring& url, const std::wstring& name,
                 const RefusedSource& why, const std::string& rowId, const std::string& boxId)
{
    if (!url.empty())
        record.SetURL(url);
    record.SetFileName(name);
    if (!rowId.empty())
        record.SetRowId(rowId);
    if (!boxId.empty())
        record.SetControlId(boxId);
    record.SetRefusedStatus(why.status);
    // Set before the record is stored, so its row is a failed file's.
    record.SetTransferError(true);
    record.SetErrorCode(std::to_wstring(why.status));
    record.SetErrorMessage(why.message);
    record.SetErrorTitle(why.message);
}

} // namespace

RefusedSource FileAccessRefusal()
{
    return {StatusCode(FileAccessCode::Open), FILE_ACCESS_ERROR_MESSAGE};
}

RefusedSource NoServerRefusal()
{
    return {REQUEST_ERROR_STATUS, NO_TRANSFER_SERVER_MESSAGE};
}

RefusedSource UnsafeNameRefusal()
{
    return {StatusCode(FileAccessCode::Open), UNSAFE_DOWNLOAD_NAME_MESSAGE};
}

std::shared_ptr<CUploadFileInfo> MakeRefusedUploadRecord(const std::wstring& url, const std::wstring& path,
                                                         const RefusedSource& why, const std::string& rowId,
                                                         const std::string& boxId)
{
    auto record = CFileInfoList::CreateUploadRecord(TRANSFER_MODE_PLAIN, nullptr, nullptr);
    const std::size_t slash = path.find_last_of(L'/');
    MarkRefused(*record, url, slash == std::wstring::npos ? path : path.substr(slash + 1), why, rowId, boxId);
    record->SetFilePath(path);
    return record;
}

bool ListRefusedUploadSource(CFileInfoList& list, const std::wstring& url, const std::wstring& path,
                             const RefusedSource& why, const std::string& rowId, const std::string& boxId)
{
    std::shared_ptr<CUploadFileInfo> record = MakeRefusedUploadRecord(url, path, why, rowId, boxId);
    record->SetUniqueId(list.NewRecordId());
    return list.InsertFileInfo(std::move(record));
}

bool ListRefusedDownloadEntry(CFileInfoList& list, const std::wstring& url, const std::wstring& name,
                              const RefusedSource& why, const std::string& rowId, const std::string& boxId)
{
    auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(
        CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_PLAIN, nullptr, nullptr));
    if (!record)
        return false;
    const std::string id = list.NewRecordId();
    record->SetUniqueId(id);
    // As the list gives any download: a row of its own, however many
    // entries share the name.
    MarkRefused(*record, url, name, why, rowId.empty() ? id : rowId, boxId);
    return list.InsertFileInfo(std::move(record));
}
