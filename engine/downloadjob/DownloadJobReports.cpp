#include "engine/downloadjob/DownloadJobReports.h"

#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/FileEnds.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/records/TransferBaseInfo.h"

#include <algorithm>

namespace {

constexpr std::int32_t kReportRowPage = 1000;

// The members a stored and a virtual file share in a result query.
ObjectBuilder ReportedFile(const std::shared_ptr<CFileInfo>& file, const std::wstring& path,
                           WAllocator& allocator)
{
    ObjectBuilder entry(allocator);
    entry.Text(L"rowID", Utf8ToWide(file->GetRowId()))
        .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
        .Text(L"boxId", Utf8ToWide(file->GetControlId()))
        .Text(L"filePath", path)
        .Text(L"fileName", file->GetFileName())
        .Number(L"saveFileSize", file->GetFileSize())
        .Number(L"origFileSize", file->GetFileSize());
    return entry;
}

} // namespace

void WalkDownloadJobFiles(const StoredFileRows& rows, const std::shared_ptr<CFileInfoList>& fileList,
                          const FileVisitor& visit)
{
    std::int32_t count = rows.count ? rows.count() : 0;
    if (count == 0 && fileList)
        count = fileList->FileInfoListCount();
    for (std::int32_t start = 0; start < count;) {
        const std::int32_t n = std::min(kReportRowPage, count - start);
        std::vector<std::shared_ptr<CFileInfo>> page;
        if (rows.page)
            page = rows.page(start, n);
        if (page.empty() && fileList)
            page = fileList->GetFileInfo(start, n);
        if (page.empty())
            break;
        for (const std::shared_ptr<CFileInfo>& file : page)
            if (file)
                visit(file);
        start += static_cast<std::int32_t>(page.size());
    }
}

void WalkVirtualFiles(const std::string& transferId, const FileVisitor& visit)
{
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const std::int32_t count = db->GetVirutalFileInfoCount(transferId);
    for (std::int32_t start = 0; start < count;) {
        const auto page = db->LoadVirtualFileInfo(transferId, start, std::min(kReportRowPage, count - start));
        if (page.empty())
            break;
        for (const auto& file : page)
            if (file)
                visit(file);
        start += static_cast<std::int32_t>(page.size());
    }
}

std::wstring DownloadResultQuery(const CTransferBaseInfo& request, const std::wstring& resultName,
                                 const StoredFileRows& rows, const std::shared_ptr<CFileInfoList>& fileList,
                                 bool withFiles, const RunEnd& end)
{
    WDocument files;
    files.SetArray();
    if (withFiles) {
        WAllocator& allocator = files.GetAllocator();
        WalkDownloadJobFiles(rows, fileList, [&](const std::shared_ptr<CFileInfo>& file) {
            const auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
            const auto teller = EndTellerOf(record, fileList, true);
            const std::wstring state = CommandFileState(teller, true);
            const wchar_t* unfinished = state == L"wait" ? UnfinishedFileWord(end) : nullptr;
            ObjectBuilder entry = ReportedFile(file, record ? record->GetDownloadPath() : L"", allocator);
            entry.Text(L"fileURL", file->GetURL(0))
                .Text(L"fileState", unfinished ? unfinished : state)
                .Flag(L"isFolder", file->IsFolder());
            AppendFailedFileTexts(entry, teller, fileList);
            if (unfinished && end.kind == RunEnd::Kind::Failed)
                AppendRunFailureTexts(entry, end.failure);
            files.PushBack(entry.Take(), allocator);
        });
        if (resultName == L"transferCompleted")
            WalkVirtualFiles(request.GetTransferId(), [&](const std::shared_ptr<CFileInfo>& file) {
                ObjectBuilder entry = ReportedFile(file, file->GetFilePath(), allocator);
                entry.Text(L"fileState", L"complete")
                    .Flag(L"isFolder", file->IsFolder())
                    .Flag(L"isVirtualFile", true);
                files.PushBack(entry.Take(), allocator);
            });
    }
    return MakeTransferResultDocument(request.GetCallbackRequestBody(), resultName, request.GetTransferId(),
                                      withFiles ? &files : nullptr, request.GetMftExtraData());
}

std::wstring CompletedDownloadFilesList(const StoredFileRows& rows,
                                        const std::shared_ptr<CFileInfoList>& ownList,
                                        const std::map<std::wstring, std::wstring>& settingsPostData)
{
    WDocument list;
    list.SetArray();
    WAllocator& allocator = list.GetAllocator();
    WalkDownloadJobFiles(rows, ownList, [&](const std::shared_ptr<CFileInfo>& file) {
        const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        ObjectBuilder entry(allocator);
        entry.Text(L"fileName", file->GetFileName())
            .Text(L"downloadFileName", record ? record->GetNewFileName() : L"")
            .Text(L"downloadFilePath", file->GetFilePath())
            .Number(L"fileSize", file->GetFileSize())
            .Text(L"subFolder", record ? record->GetFolderName() : L"")
            .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
            .Text(L"fileState", CommandFileState(record, true));
        AppendCompletedFileValues(entry, record, ownList, settingsPostData);
        list.PushBack(entry.Take(), allocator);
    });
    return WriteJson(list);
}
