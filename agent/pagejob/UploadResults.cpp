// The per-file results of a page upload: the end events' texts, the
// transferring listing of the state reply and the completed-file list the
// engine sends with its final request. Times are in microseconds.

#include "agent/pagejob/PageResultJson.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

namespace {

enum class RecordKind { EndEvent, PauseEvent, Transferring, Completion };

std::shared_ptr<CFileInfo> ErrorRecordOf(const std::shared_ptr<CFileInfo>& listed, const CFileInfoList& list)
{
    const std::string id = listed->GetUniqueId();
    if (list.HasUniqueId(id)) {
        if (std::shared_ptr<CFileInfo> own = list.GetFileInfo(id))
            return own;
    }
    return listed;
}

std::int64_t Microseconds(const boost::posix_time::time_duration& duration)
{
    return duration.is_special() ? 0 : duration.total_microseconds();
}

// The parent folder: the path without its last element.
std::wstring ParentOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

// The extension of the last element without its dot: "gz" of
// "archive.tar.gz", "profile" of ".profile", none for "." and "..".
std::wstring ExtensionOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name == L"." || name == L"..")
        return std::wstring();
    const std::size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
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
    AddJsonInt64(record, L"encryptFileSize", encrypted ? static_cast<std::int64_t>(encrypted->GetEncryptFileSize()) : 0,
                 allocator);
}

void AddPageRecord(WValue& files, const std::shared_ptr<CFileInfo>& listed, const CFileInfoList& list,
                   const CPropertyDataBase& settings, RecordKind kind, bool firstCompleted, WAllocator& allocator)
{
    auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(listed);
    auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(listed);
    const bool completed = transfer && transfer->IsTransferCompleted();
    const bool failed = transfer && transfer->IsTransferError();
    const bool endRecord = kind != RecordKind::Transferring;
    const std::wstring path = listed->GetFilePath();
    WValue record(rapidjson::kObjectType);
    if (endRecord) {
        AddJsonText(record, L"transferType", L"upload", allocator);
        AddJsonText(record, L"mode", L"upload", allocator);
    }
    AddJsonText(record, L"fileID", Utf8ToWide(listed->GetUniqueId()), allocator);
    AddJsonText(record, L"rowID", Utf8ToWide(listed->GetRowId()), allocator);
    AddJsonText(record, L"boxId", Utf8ToWide(listed->GetControlId()), allocator);
    AddJsonText(record, L"uploadUrl", listed->GetUrlToString(), allocator);
    if (endRecord)
        AddJsonText(record, L"basePath", ParentOf(path), allocator);
    AddJsonText(record, L"clientFilePath", path, allocator);
    AddJsonText(record, L"clientFileName", listed->GetFileName(), allocator);
    if (endRecord) {
        AddJsonText(record, L"filePath", path, allocator);
        AddJsonText(record, L"printFileName", listed->GetFileName(), allocator);
        AddJsonText(record, L"fileExt", ExtensionOf(path), allocator);
    }
    AddJsonText(record, L"rootName", upload ? upload->GetRootFolderName() : L"", allocator);
    const wchar_t* started = kind == RecordKind::PauseEvent     ? L"pause"
                             : kind == RecordKind::Transferring ? L"transferring"
                                                                : L"";
    AddJsonText(record, L"fileState", FileStateWord(*listed, started), allocator);
    AddJsonInt64(record, L"fileSize", static_cast<std::int64_t>(listed->GetFileSize()), allocator);
    if (endRecord) {
        std::int64_t modified = 0;
        if (GetFileTimes(path, nullptr, &modified, nullptr))
            AddJsonInt64(record, L"modificationTime", modified, allocator);
    }
    AddJsonText(record, L"serverFilePath", upload ? upload->GetServerFilePath() : L"", allocator);
    AddJsonText(record, L"serverFileName", transfer ? transfer->GetNewFileName() : L"", allocator);
    AddJsonBool(record, L"isFolder", listed->IsFolder(), allocator);
    if (kind == RecordKind::EndEvent)
        AddJsonBool(record, L"firstTransferCompleted", firstCompleted, allocator);
    std::shared_ptr<CFileInfo> detail = listed;
    if (completed) {
        AddJsonInt64(record, L"totalTransferTime", Microseconds(transfer->GetTotalTransferTime()), allocator);
        AddJsonInt64(record, L"transferTime", Microseconds(transfer->GetFileTransferTime()), allocator);
    } else if (failed) {
        if (endRecord)
            detail = ErrorRecordOf(listed, list);
        AddErrorMembers(record, detail, allocator);
    }
    AddMaps(record, settings, detail, allocator);
    AddEncryptedSize(record, detail, allocator);
    files.PushBack(record, allocator);
}

} // namespace

void CWebpageUploadTransferThread::WalkFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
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

std::wstring CWebpageUploadTransferThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const std::string transferId = m_upload->GetTransferId();
    if (!m_upload->IsMassFileTransfer() || m_upload->IsCompress()) {
        WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
            bool firstCompleted = false;
            auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
            if (!pause && transfer && transfer->IsTransferCompleted()) {
                firstCompleted = transfer->IsFirstTransferCompleted();
                if (clearFirstCompleted)
                    transfer->IsFirstTransferCompleted(false);
                if (storeCleared)
                    CTransferInfoDBManager::Instance()->InsertUploadFirstTransferCompleted(transferId, file, false);
            }
            AddPageRecord(files, file, *m_fileList, *m_settings,
                          pause ? RecordKind::PauseEvent : RecordKind::EndEvent, firstCompleted, allocator);
        });
    }
    document.AddMember(L"files", files, allocator);
    return WriteJson(document);
}

void CWebpageUploadTransferThread::RecordUnfinished()
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return;
    const WValue* files = m_upload->GetFiles();
    const std::wstring text = files ? WriteJson(*files) : std::wstring(L"[]");
    CTransferInfoDBManager::Instance()->InsertDomainInfo(m_upload->GetDomain(), m_upload->GetTransferId(), text,
                                                         m_upload->GetResumeId(), m_upload->GetTrayUserName(),
                                                         m_upload->IsUpload());
}

void CWebpageUploadTransferThread::RemoveArchive()
{
    const std::wstring path = m_archive.GetPath();
    if (path.empty())
        return;
    boost::system::error_code error;
    // A missing archive, or one that cannot be removed, is no error here.
    boost::filesystem::remove(WideToUtf8(path), error);
}

void CWebpageUploadTransferThread::TransferCompleted()
{
    PublishResult(WEBPAGE_TRANSFER_COMPLETE, BuildResult(false, true, false));
    RemoveArchive();
}

void CWebpageUploadTransferThread::TransferCancel()
{
    RecordUnfinished();
    const std::wstring text = BuildResult(false, true, m_upload->UseDb() && !m_upload->IsMassFileTransfer());
    RemoveArchive();
    PublishResult(WEBPAGE_TRANSFER_CANCEL, text);
}

void CWebpageUploadTransferThread::TransferPause()
{
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_PAUSE, BuildResult(true, false, false));
}

void CWebpageUploadTransferThread::TransferError()
{
    RecordUnfinished();
    const std::wstring text = BuildResult(false, true, m_upload->UseDb());
    if (m_fileList && m_fileList->IsMaxFileError())
        SetStopRetrying(true);
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(m_upload->GetTransferId(), m_upload->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    PublishResult(WEBPAGE_TRANSFER_ERROR, text);
}

bool CWebpageUploadTransferThread::AddTransferringFiles(WValue& files, WAllocator& allocator)
{
    if (!m_upload->IsShowTransferFileStatus())
        return false;
    if (m_upload->IsMassFileTransfer())
        return true;
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        AddPageRecord(files, file, *m_fileList, *m_settings, RecordKind::Transferring, false, allocator);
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
