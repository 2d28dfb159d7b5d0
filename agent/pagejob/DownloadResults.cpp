// The per-file results of a page download: the end events' texts, the
// transferring listing of the state reply and the completed-file list the
// engine sends with its final request.

#include "agent/pagejob/PageResultJson.h"
#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

namespace {

enum class RecordKind { EndEvent, PauseEvent, Transferring };

// The record whose error texts and maps describe a failed file: the job's
// own list's record of the same id when there is one.
std::shared_ptr<CFileInfo> ErrorRecordOf(const std::shared_ptr<CFileInfo>& listed, const CFileInfoList& list)
{
    const std::string id = listed->GetUniqueId();
    if (list.HasUniqueId(id)) {
        if (std::shared_ptr<CFileInfo> own = list.GetFileInfo(id))
            return own;
    }
    return listed;
}

std::int64_t Milliseconds(const boost::posix_time::time_duration& duration)
{
    return duration.is_special() ? 0 : duration.total_microseconds() / 1000;
}

} // namespace

void CWebpageDownloadTransferThread::WalkFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    if (m_download->IsMassFileTransfer() || !m_fileList)
        return;
    const std::string transferId = m_download->GetTransferId();
    const std::int32_t stored =
        m_download->UseDb() ? CTransferInfoDBManager::Instance()->GetDownloadFileInfoCount(transferId, m_insertId) : 0;
    WalkTransferFiles(
        stored,
        [&](std::int32_t position, std::int32_t size) {
            return CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(transferId, m_insertId, position, size);
        },
        *m_fileList, visit);
}

namespace {

void AddResultRecord(WValue& files, const std::shared_ptr<CFileInfo>& listed, const CFileInfoList& list,
                     const CPropertyDataBase& settings, RecordKind kind, bool firstCompleted, WAllocator& allocator)
{
    auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(listed);
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(listed);
    const bool completed = transfer && transfer->IsTransferCompleted();
    const bool failed = transfer && transfer->IsTransferError();
    WValue record(rapidjson::kObjectType);
    AddJsonText(record, L"fileID", Utf8ToWide(listed->GetUniqueId()), allocator);
    AddJsonText(record, L"rowID", Utf8ToWide(listed->GetRowId()), allocator);
    AddJsonText(record, L"boxId", Utf8ToWide(listed->GetControlId()), allocator);
    AddJsonText(record, L"filePath", download ? download->GetDownloadPath() : std::wstring(), allocator);
    AddJsonText(record, L"fileName", listed->GetFileName(), allocator);
    AddJsonInt64(record, L"saveFileSize", static_cast<std::int64_t>(listed->GetFileSize()), allocator);
    AddJsonInt64(record, L"origFileSize", static_cast<std::int64_t>(listed->GetFileSize()), allocator);
    AddJsonText(record, L"fileURL", listed->GetUrlToString(), allocator);
    const wchar_t* started = kind == RecordKind::PauseEvent ? L"pause"
                             : kind == RecordKind::Transferring ? L"transferring"
                                                                : L"";
    AddJsonText(record, L"fileState", FileStateWord(*listed, started), allocator);
    AddJsonBool(record, L"isFolder", listed->IsFolder(), allocator);
    if (kind == RecordKind::EndEvent)
        AddJsonBool(record, L"firstTransferCompleted", firstCompleted, allocator);
    std::shared_ptr<CFileInfo> detail = listed;
    if (completed) {
        AddJsonInt64(record, L"totalTransferTime", Milliseconds(transfer->GetTotalTransferTime()), allocator);
        AddJsonInt64(record, L"transferTime", Milliseconds(transfer->GetFileTransferTime()), allocator);
    } else if (failed) {
        if (kind != RecordKind::Transferring)
            detail = ErrorRecordOf(listed, list);
        auto errorRecord = std::dynamic_pointer_cast<CTransferFileInfo>(detail);
        AddJsonText(record, L"errorCode", errorRecord ? errorRecord->GetErrorCode() : L"", allocator);
        AddJsonText(record, L"errorMessage", errorRecord ? errorRecord->GetErrorMessage() : L"", allocator);
        AddJsonText(record, L"errorTitle", errorRecord ? errorRecord->GetErrorTitle() : L"", allocator);
    }
    AddJsonPairs(record, settings.GetPostData(), allocator);
    AddJsonPairs(record, detail->GetPostData(), allocator);
    if (auto values = std::dynamic_pointer_cast<CTransferFileInfo>(detail))
        AddJsonPairs(record, values->GetCustomValue(), allocator);
    files.PushBack(record, allocator);
}

} // namespace

std::wstring CWebpageDownloadTransferThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const std::string transferId = m_download->GetTransferId();
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        bool firstCompleted = false;
        auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        if (!pause && transfer && transfer->IsTransferCompleted()) {
            firstCompleted = transfer->IsFirstTransferCompleted();
            if (clearFirstCompleted)
                transfer->IsFirstTransferCompleted(false);
            auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
            if (storeCleared && download && m_download->UseDb())
                CTransferInfoDBManager::Instance()->InsertDownloadFirstTransferCompleted(transferId, download, false);
        }
        AddResultRecord(files, file, *m_fileList, *m_settings,
                        pause ? RecordKind::PauseEvent : RecordKind::EndEvent, firstCompleted, allocator);
    });
    document.AddMember(L"files", files, allocator);
    return WriteJson(document);
}

void CWebpageDownloadTransferThread::RecordUnfinished()
{
    if (!m_download->UseDb())
        return;
    const WValue* files = m_download->GetFiles();
    // Without "files" the row keeps an empty list: nothing to offer again.
    const std::wstring text = files ? WriteJson(*files) : std::wstring(L"[]");
    CTransferInfoDBManager::Instance()->InsertDomainInfo(m_download->GetDomain(), m_download->GetTransferId(), text,
                                                         m_download->GetResumeId(), m_download->GetTrayUserName(),
                                                         m_download->IsUpload());
}

void CWebpageDownloadTransferThread::TransferCompleted()
{
    if (m_download->UseDb())
        CTransferInfoDBManager::Instance()->RemoveDuplicationInfo(m_download->GetTransferId());
    PublishResult(WEBPAGE_TRANSFER_COMPLETE, BuildResult(false, true, false));
}

void CWebpageDownloadTransferThread::TransferCancel()
{
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_CANCEL, BuildResult(false, true, true));
}

void CWebpageDownloadTransferThread::TransferPause()
{
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_PAUSE, BuildResult(true, false, false));
}

void CWebpageDownloadTransferThread::TransferError()
{
    RecordUnfinished();
    // The transfer log's upload needs the log sender, which this agent does
    // not run yet.
    PublishResult(WEBPAGE_TRANSFER_ERROR, BuildResult(false, true, true));
}

bool CWebpageDownloadTransferThread::AddTransferringFiles(WValue& files, WAllocator& allocator)
{
    if (!m_download->IsShowTransferFileStatus() || m_download->IsMassFileTransfer())
        return false;
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        AddResultRecord(files, file, *m_fileList, *m_settings, RecordKind::Transferring, false, allocator);
    });
    return true;
}

std::wstring CWebpageDownloadTransferThread::GetTransferCompletedFileInfo()
{
    WDocument document;
    document.SetArray();
    WAllocator& allocator = document.GetAllocator();
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        WValue record(rapidjson::kObjectType);
        AddJsonText(record, L"fileName", file->GetFileName(), allocator);
        AddJsonText(record, L"downloadFileName", transfer ? transfer->GetNewFileName() : L"", allocator);
        AddJsonText(record, L"downloadFilePath", file->GetFilePath(), allocator);
        AddJsonInt64(record, L"fileSize", static_cast<std::int64_t>(file->GetFileSize()), allocator);
        AddJsonText(record, L"subFolder", transfer ? transfer->GetFolderName() : L"", allocator);
        AddJsonText(record, L"fileId", Utf8ToWide(file->GetUniqueId()), allocator);
        AddJsonBool(record, L"isFolder", file->IsFolder(), allocator);
        AddJsonText(record, L"fileState", FileStateWord(*file, L""), allocator);
        std::shared_ptr<CFileInfo> detail = file;
        if (transfer && transfer->IsTransferError()) {
            detail = ErrorRecordOf(file, *m_fileList);
            auto errorRecord = std::dynamic_pointer_cast<CTransferFileInfo>(detail);
            AddJsonText(record, L"errorCode", errorRecord ? errorRecord->GetErrorCode() : L"", allocator);
            AddJsonText(record, L"errorMessage", errorRecord ? errorRecord->GetErrorMessage() : L"", allocator);
            AddJsonText(record, L"errorTitle", errorRecord ? errorRecord->GetErrorTitle() : L"", allocator);
        }
        AddJsonPairs(record, m_settings->GetPostData(), allocator);
        AddJsonPairs(record, detail->GetPostData(), allocator);
        if (auto values = std::dynamic_pointer_cast<CTransferFileInfo>(detail))
            AddJsonPairs(record, values->GetCustomValue(), allocator);
        document.PushBack(record, allocator);
    });
    return WriteJson(document);
}
