#include "engine/downloadjob/PageDownloadResults.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/FileEnds.h"
#include "engine/jobreport/PageUploadDocuments.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

std::uint64_t Milliseconds(const boost::posix_time::time_duration& duration)
{
    if (duration.is_special() || duration.is_negative())
        return 0;
    return static_cast<std::uint64_t>(duration.total_microseconds() / 1000);
}

// The job's own record of the walked file, else the walked one.
std::shared_ptr<CTransferFileInfo> OwnRecordOf(const std::shared_ptr<CTransferFileInfo>& walked,
                                               const std::shared_ptr<CFileInfoList>& list)
{
    if (list && list->HasUniqueId(walked->GetUniqueId()))
        if (auto own = std::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(walked->GetUniqueId())))
            return own;
    return walked;
}

void AppendMaps(ObjectBuilder& entry, const CPropertyDataBase& settings,
                const std::shared_ptr<CFileInfo>& source)
{
    for (const auto& value : settings.GetPostData())
        entry.Text(value.first, value.second);
    for (const auto& value : source->GetPostData())
        entry.Text(value.first, value.second);
    if (auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(source))
        for (const auto& value : transfer->GetCustomValue())
            entry.Text(value.first, value.second);
}

} // namespace

WValue PageDownloadResultEntry(const std::shared_ptr<CFileInfo>& file,
                               const std::shared_ptr<CFileInfoList>& ownList,
                               const CPropertyDataBase& settings, PageResultKind kind, bool firstCompleted,
                               WAllocator& allocator, const RunEnd& end)
{
    // A stored row keeps no mark of a file the download passed over, nor of
    // an end that came after it was written; the job's own record does.
    const auto walked = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    const auto transfer = EndTellerOf(walked, ownList, true);
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    const wchar_t* started = kind == PageResultKind::Pause          ? L"pause"
                             : kind == PageResultKind::Transferring ? L"transferring"
                                                                    : L"";
    std::wstring state = PageFileStateWord(transfer, started);
    const wchar_t* unfinished = kind == PageResultKind::End ? UnfinishedFileWord(end) : nullptr;
    const bool failedWithRun = unfinished && state == L"wait" && end.kind == RunEnd::Kind::Failed;
    if (unfinished && state == L"wait")
        state = unfinished;
    ObjectBuilder entry(allocator);
    entry.Text(L"fileID", Utf8ToWide(file->GetUniqueId()))
        .Text(L"rowID", Utf8ToWide(file->GetRowId()))
        .Text(L"boxId", Utf8ToWide(file->GetControlId()))
        .Text(L"filePath", download ? download->GetDownloadPath() : std::wstring())
        .Text(L"fileName", file->GetFileName())
        .Number(L"saveFileSize", file->GetFileSize())
        .Number(L"origFileSize", file->GetFileSize())
        .Text(L"fileURL", file->GetUrlToString())
        .Text(L"fileState", state)
        .Flag(L"isFolder", file->IsFolder());
    if (kind == PageResultKind::End)
        entry.Flag(L"firstTransferCompleted", firstCompleted);
    std::shared_ptr<CFileInfo> source = file;
    if (transfer && transfer->IsTransferCompleted()) {
        entry.Number(L"totalTransferTime", Milliseconds(transfer->GetTotalTransferTime()))
            .Number(L"transferTime", Milliseconds(transfer->GetFileTransferTime()));
    } else if (transfer && transfer->IsTransferError()) {
        std::shared_ptr<CTransferFileInfo> error =
            kind == PageResultKind::Transferring ? transfer : OwnRecordOf(transfer, ownList);
        source = error;
        entry.Text(L"errorCode", error->GetErrorCode())
            .Text(L"errorMessage", error->GetErrorMessage())
            .Text(L"errorTitle", error->GetErrorTitle());
    } else if (failedWithRun) {
        entry.Text(L"errorCode", end.failure.code)
            .Text(L"errorMessage", end.failure.message)
            .Text(L"errorTitle", end.failure.title);
    }
    AppendMaps(entry, settings, source);
    return entry.Take();
}

WValue PageDownloadCompletedEntry(const std::shared_ptr<CFileInfo>& file,
                                  const std::shared_ptr<CFileInfoList>& ownList,
                                  const CPropertyDataBase& settings, WAllocator& allocator)
{
    auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    ObjectBuilder entry(allocator);
    entry.Text(L"fileName", file->GetFileName())
        .Text(L"downloadFileName", transfer ? transfer->GetNewFileName() : std::wstring())
        .Text(L"downloadFilePath", file->GetFilePath())
        .Number(L"fileSize", file->GetFileSize())
        .Text(L"subFolder", transfer ? transfer->GetFolderName() : std::wstring())
        .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
        .Flag(L"isFolder", file->IsFolder())
        .Text(L"fileState", PageFileStateWord(EndTellerOf(transfer, ownList, true), L""));
    std::shared_ptr<CFileInfo> source = file;
    if (transfer && transfer->IsTransferError()) {
        std::shared_ptr<CTransferFileInfo> error = OwnRecordOf(transfer, ownList);
        source = error;
        entry.Text(L"errorCode", error->GetErrorCode())
            .Text(L"errorMessage", error->GetErrorMessage())
            .Text(L"errorTitle", error->GetErrorTitle());
    }
    AppendMaps(entry, settings, source);
    return entry.Take();
}
