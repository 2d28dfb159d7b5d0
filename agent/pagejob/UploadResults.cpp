// The per-file results of a page upload: the end events' texts, the
// transferring listing of the state reply and the completed-file list the
// engine sends with its final request. Times are in microseconds.

#include "agent/pagejob/PageResultJson.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

namespace {

// The page reads transfer times in microseconds.
constexpr std::int64_t kMicroseconds = 1;

std::shared_ptr<CFileInfo> ErrorRecordOf(const std::shared_ptr<CFileInfo>& listed, const CFileInfoList& list)
{
    const std::string id = listed->GetUniqueId();
    if (list.HasUniqueId(id)) {
        if (std::shared_ptr<CFileInfo> own = list.GetFileInfo(id))
            return own;
    }
    return listed;
}

void AddErrorMembers(WValue& record, const std::shared_ptr<CFileInfo>& detail, WAllocator& allocator)
{
    auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(detail);
    AddJsonText(record, L"errorCode", transfer ? transfer->GetErrorCode() : L"", allocator);
    AddJsonText(record, L"errorMessage", transfer ? transfer->GetErrorMessage() : L"", allocator);
    AddJsonText(record, L"errorTitle", transfer ? transfer->GetErrorTitle() : L"", allocator);
}

void AddMaps(WValue& record, const CPropertyDataBase& settings, const std::shared_ptr<CFileInfo>& detail,
             WAllocator& allocator)
{
    AddJsonPairs(record, settings.GetPostData(), allocator);
    AddJsonPairs(record, detail->GetPostData(), allocator);
    if (auto values = std::dynamic_pointer_cast<CTransferFileInfo>(detail))
        AddJsonPairs(record, values->GetCustomValue(), allocator);
}

void AddEncryptedSize(WValue& record, const std::shared_ptr<CFileInfo>& detail, WAllocator& allocator)
{
    if (!detail->IsCrypt())
        return;
    auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(detail);
    AddJsonInt64(record, L"encryptFileSize",
                 encrypted ? static_cast<std::int64_t>(encrypted->GetEncryptFileSize()) : 0, allocator);
}

} // namespace

void CWebpageUploadTransferThread::WalkFiles(
    const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    if (!m_fileList)
        return;
    const std::string transferId = m_upload->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const std::int32_t stored = m_upload->UseDb() ? db->GetUploadFileInfoCount(transferId, m_insertId) : 0;
    WalkTransferFiles(
        stored,
        [&](std::int32_t position, std::int32_t size) {
            return db->LoadUploadFileInfo(transferId, m_insertId, position, size);
        },
        *m_fileList, visit);
}

PageResult CWebpageUploadTransferThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                                                     const RunEnd& end)
{
    const bool listed = !m_upload->IsMassFileTransfer() || m_upload->IsCompress();
    return PageUploadEndResult(
        [&](const PageFileVisitor& visit) {
            if (listed)
                WalkFiles(visit);
        },
        m_fileList, m_settings->GetPostData(), m_upload->GetTransferId(), pause, clearFirstCompleted,
        storeCleared, kMicroseconds, end);
}

bool CWebpageUploadTransferThread::KeepsEndEntries() const
{
    // An archive's or a document server's files are stored under ids of
    // their own.
    return m_upload->UseDb() && !m_upload->IsMassFileTransfer() && !m_upload->IsCompress() &&
           !m_upload->IsKeldaECM();
}

void CWebpageUploadTransferThread::KeepEndEntry(const std::shared_ptr<CFileInfo>& file)
{
    const auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!KeepsEndEntries() || !transfer || !transfer->IsTransferCompleted())
        return;
    WDocument document;
    m_keptEntries.Keep(file->GetUniqueId(),
                       PageUploadKeptEndEntry(file, m_fileList, m_settings->GetPostData(), kMicroseconds,
                                              document.GetAllocator()));
}

PageResult CWebpageUploadTransferThread::CompletedResult()
{
    if (KeepsEndEntries()) {
        const std::int32_t stored =
            CTransferInfoDBManager::Instance()->GetUploadFileInfoCount(m_upload->GetTransferId(), m_insertId);
        if (std::optional<PageResult> kept =
                m_keptEntries.TakeResult(static_cast<std::size_t>(std::max(stored, 0))))
            return std::move(*kept);
    }
    return BuildResult(false, true, false);
}

void CWebpageUploadTransferThread::RecordUnfinished()
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return;
    RecordPageDomain(*m_upload, m_upload->GetFiles(), L"[]");
}

void CWebpageUploadTransferThread::RemoveArchive()
{
    const std::wstring path = m_batches.ArchivePath();
    if (path.empty())
        return;
    boost::system::error_code error;
    // A missing archive, or one that cannot be removed, is no error here.
    boost::filesystem::remove(WideToUtf8(path), error);
}

void CWebpageUploadTransferThread::TransferCompleted()
{
    EndRunStatus(WEBPAGE_TRANSFER_COMPLETE);
    PageResult result = CompletedResult();
    // A page that reads Complete finds nothing the job made left.
    RemoveArchive();
    RemoveOwnFiles();
    PublishResult(WEBPAGE_TRANSFER_COMPLETE, std::move(result));
}

void CWebpageUploadTransferThread::TransferCancel()
{
    const RunEnd end = EndRunStatus(WEBPAGE_TRANSFER_CANCEL);
    RecordUnfinished();
    PageResult result = BuildResult(false, true, m_upload->UseDb() && !m_upload->IsMassFileTransfer(), end);
    RemoveArchive();
    RemoveOwnFiles();
    PublishResult(WEBPAGE_TRANSFER_CANCEL, std::move(result));
}

void CWebpageUploadTransferThread::CancelWhilePaused()
{
    // No engine runs to end the upload: what it made goes here, as at a
    // running upload's cancel.
    RemoveArchive();
    RemoveOwnFiles();
}

void CWebpageUploadTransferThread::TransferPause()
{
    EndRunStatus(WEBPAGE_TRANSFER_PAUSE);
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_PAUSE, BuildResult(true, false, false));
}

void CWebpageUploadTransferThread::TransferError()
{
    const RunEnd end = EndRunStatus(WEBPAGE_TRANSFER_ERROR);
    RecordUnfinished();
    PageResult result = BuildResult(false, true, m_upload->UseDb(), end);
    if (m_fileList && m_fileList->IsMaxFileError())
        SetStopRetrying(true);
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(m_upload->GetTransferId(), m_upload->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    RemoveOwnFiles();
    PublishResult(WEBPAGE_TRANSFER_ERROR, std::move(result));
}

bool CWebpageUploadTransferThread::AddTransferringFiles(WValue& files, WAllocator& allocator)
{
    if (!m_upload->IsShowTransferFileStatus())
        return false;
    if (m_upload->IsMassFileTransfer())
        return true;
    const std::map<std::wstring, std::wstring> settingsPostData = m_settings->GetPostData();
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        files.PushBack(PageUploadFileEntry(file, m_fileList, settingsPostData, ePageUploadEntry::Transferring,
                                           false, kMicroseconds, allocator),
                       allocator);
    });
    return true;
}

std::wstring CWebpageUploadTransferThread::GetTransferCompletedFileInfo()
{
    WDocument document;
    document.SetArray();
    WAllocator& allocator = document.GetAllocator();
    if (!m_upload->IsMassFileTransfer()) {
        WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
            auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
            WValue record(rapidjson::kObjectType);
            AddJsonText(record, L"fullPath", file->GetFilePath(), allocator);
            AddJsonText(record, L"fileName", file->GetFileName(), allocator);
            AddJsonText(record, L"serverFileName", transfer ? transfer->GetNewFileName() : L"", allocator);
            AddJsonInt64(record, L"fileSize", static_cast<std::int64_t>(file->GetFileSize()), allocator);
            AddJsonText(record, L"subFolder", transfer ? transfer->GetFolderName() : L"", allocator);
            AddJsonText(record, L"fileId", Utf8ToWide(file->GetUniqueId()), allocator);
            AddJsonBool(record, L"isFolder", file->IsFolder(), allocator);
            AddJsonText(record, L"fileState", FileStateWord(*file, L""), allocator);
            AddEncryptedSize(record, file, allocator);
            std::shared_ptr<CFileInfo> detail = file;
            if (transfer && transfer->IsTransferError()) {
                detail = ErrorRecordOf(file, *m_fileList);
                AddErrorMembers(record, detail, allocator);
            }
            AddMaps(record, *m_settings, detail, allocator);
            document.PushBack(record, allocator);
        });
    }
    return WriteJson(document);
}
