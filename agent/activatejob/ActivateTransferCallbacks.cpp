// What the command upload job does on the upload engine's events: the
// reports to the addresses in the request (result reports to the callback
// URL, status and file forms to the response URL, the execute request), the
// relay notices, the hand-offs to the folder watches and schedules, the
// clean-up of packed archives and stored state, and the cancel item that
// ends the run in the dispatcher.

#include "agent/activatejob/ActivateTransferThread.h"

#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/jobreport/UploadJobDocuments.h"
#include "engine/uploadjob/UploadPacking.h"
#include "engine/config/TolvagentConfig.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <cstdio>

namespace fs = boost::filesystem;

namespace {

std::shared_ptr<CUploadFileInfo> AsUpload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CUploadFileInfo>(file);
}

} // namespace

// ---- reports ----

std::wstring CActivateTransferThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_request->GetCallbackUrl(), CTolvagentConfig::Instance()->GetOriginCallbackUrl());
}

std::wstring CActivateTransferThread::MakeTransferResultQuery(const std::wstring& action,
                                                              std::shared_ptr<CFileInfoList> fileList, bool withFiles)
{
    return ResultDocument(action, fileList, withFiles, UploadResultFileEntry, VirtualFileResultEntry);
}

std::wstring CActivateTransferThread::GetTransferCompletedFileInfo()
{
    return CompletedFilesList(AppendCompletedUploadFileHead);
}

void CActivateTransferThread::SendExecuteFile()
{
    SendExecuteFileRequest(*m_settings, m_request->GetTransferServer(), m_request->GetCallbackExecute());
}

// ---- relay notices ----

bool CActivateTransferThread::SendRelayNotice(const std::wstring& document, const std::function<void()>& beforeAttempt,
                                              const std::function<void(const std::wstring&)>& failed)
{
    return ::SendRelayNotice(*m_settings, m_request->GetFileListUrl(), document, beforeAttempt,
                             [&failed](int code, const CResponseData& response) {
                                 if (!failed)
                                     return;
                                 failed(code != CURLE_OK ? L"SendDownloadFileList\t" +
                                                               CTolvCURL::GetErrorMessage(static_cast<CURLcode>(code)) +
                                                               L"\t Failed\r\n"
                                                         : L"SendDownloadFileList\t" +
                                                               std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                                                               response.GetResponseMessage() + L" Failed\r\n");
                             });
}

void CActivateTransferThread::SendStartRelayDownload()
{
    const CTransferInfo& request = *m_request;
    if (request.GetFileListUrl().empty() || request.IsSentFileInfoList() || request.IsSafeRelayTransfer() ||
        request.IsNewRelayTransfer())
        return;
    const std::wstring text = RelayStartNoticeText(request.GetTransferId(), request.GetTargetDeviceId());
    const bool delivered =
        SendRelayNotice(text, [&text] { CTolvLog().Write(LOG_LEVEL_ERROR, text + L"\r\n", 1); }, nullptr);
    const std::string transferId = request.GetTransferId();
    if (delivered) {
        m_request->IsSentFileInfoList(true);
        CTransferInfoDBManager::Instance()->InsertSentFileInfoList(transferId, true);
        return;
    }
    if (CTransferInfoDBManager::Instance()->InsertRelayFileList(transferId, request.GetFileListUrl(), text))
        m_environment.relay->PushPendingNotice(transferId, request.GetFileListUrl(), text,
                                               RelayNoticeTimeText(CTolvClock::LocalNow()));
}

bool CActivateTransferThread::SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& json)
{
    const CTransferInfo& request = *m_request;
    if (request.GetFileListUrl().empty() || request.IsNewRelayTransfer())
        return true;
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    WalkFiles(fileList, [&](const std::shared_ptr<CFileInfo>& file) {
        ObjectBuilder entry(allocator);
        AppendListedUploadFile(entry, file);
        if (file->IsCrypt())
            entry.Number(L"encryptFileSize", EncryptFileSizeOf(file));
        files.PushBack(entry.Take(), allocator);
    });
    document.AddMember(L"transferId", WValue(Utf8ToWide(request.GetTransferId()).c_str(), allocator), allocator);
    document.AddMember(L"targetDeviceId", WValue(request.GetTargetDeviceId().c_str(), allocator), allocator);
    document.AddMember(L"files", files, allocator);
    json = WriteJson(document);
    CTolvLog log(m_settings, false);
    return SendRelayNotice(json, nullptr, [&log](const std::wstring& line) { log.Write(LOG_LEVEL_ERROR, line, 1); });
}

bool CActivateTransferThread::InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                         std::shared_ptr<CFileSlice> slice)
{
    if (!m_request->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertSendRelayFileSlice(m_request->GetTransferId(), file, slice,
                                                                       m_settings->GetIntegritySlice());
}

// ---- engine callbacks ----

void CActivateTransferThread::StartRelaySliceSender()
{
    const std::string transferId = m_request->GetTransferId();
    if (m_environment.relay->InsertRelayFileSlice(transferId, m_request->GetFileListUrl()))
        m_environment.relay->PushRelaySliceSender(transferId, m_request->GetFileListUrl(), false);
}

bool CActivateTransferThread::TransferStart()
{
    StartRelaySliceSender();
    SendResultReport(L"transferStart", L"Callback TransferStart\t", nullptr, false);
    return true;
}

void CActivateTransferThread::TransferStatus(CTransferStatus*)
{
    std::uint64_t transferred = 0;
    std::uint64_t total = 0;
    std::uint64_t speed = 0;
    std::int64_t fileCount = 0;
    std::int64_t completedCount = 0;
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        transferred = engine->GetTransferTotalBytes();
        total = engine->GetTotalBytes();
        speed = engine->GetTransferSpeed(transferred, false, 0);
        fileCount = engine->GetTotalFileCount();
        completedCount = engine->GetTransferCompletedFileCount();
    }
    WDocument param;
    param.SetObject();
    WAllocator& allocator = param.GetAllocator();
    param.AddMember(L"transferBytes", WValue(static_cast<std::uint64_t>(transferred)), allocator);
    param.AddMember(L"totalBytes", WValue(static_cast<std::uint64_t>(total)), allocator);
    param.AddMember(L"transferSpeed", WValue(static_cast<std::uint64_t>(speed)), allocator);
    param.AddMember(L"totalFileCount", WValue(static_cast<std::int64_t>(fileCount)), allocator);
    param.AddMember(L"transferCompletedFileCount", WValue(static_cast<std::int64_t>(completedCount)), allocator);
    SendTransferFormReport(*m_settings, L"transferStatus", WriteJson(param));
}

void CActivateTransferThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    if (!file)
        return;
    const std::shared_ptr<CUploadFileInfo> upload = AsUpload(file);
    const std::wstring path = file->GetFilePath();
    std::wstring folder = upload ? upload->GetRootFolderName() : L"";
    if (folder.empty()) {
        const std::size_t slash = path.find_last_of(L'/');
        folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    const std::string transferId = m_request->GetTransferId();
    CTransferInfoDBManager::Instance()->InsertLastFolderInfo(transferId, path, file->GetFileName(),
                                                             file->GetFileSize(), folder,
                                                             m_request->GetLastFolderMonitoringUrl());
    if (!m_request->GetScheduleId().empty() && m_request->IsRealTimeSchedule() && !m_topFolder.empty())
        m_environment.schedules->InsertFileData(m_request->GetScheduleId(), path, file->GetFileName(),
                                                file->GetFileSize(), L"");
    WDocument param;
    param.SetObject();
    WAllocator& allocator = param.GetAllocator();
    param.AddMember(L"filePath", WValue(path.c_str(), allocator), allocator);
    param.AddMember(L"fileName", WValue(file->GetFileName().c_str(), allocator), allocator);
    param.AddMember(L"fileSize", WValue(static_cast<std::uint64_t>(file->GetFileSize())), allocator);
    param.AddMember(L"serverFileName", WValue((upload ? upload->GetNewFileName() : L"").c_str(), allocator),
                    allocator);
    param.AddMember(L"serverFilePath", WValue((upload ? upload->GetServerFilePath() : L"").c_str(), allocator),
                    allocator);
    SendTransferFormReport(*m_settings, L"fileTransferCompleted", WriteJson(param));
}

void CActivateTransferThread::RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList)
{
    if (!m_request->IsCompress())
        return;
    // Only archives this agent packed: a stored row naming any other file
    // deletes nothing.
    const fs::path folder = fs::path(WideToUtf8(UploadArchiveFolder(m_settings->GetResumeInfoPath())));
    WalkFiles(fileList, [&folder](const std::shared_ptr<CFileInfo>& file) {
        const fs::path path(WideToUtf8(file->GetFilePath()));
        boost::system::error_code error;
        if (path.parent_path().lexically_normal() != folder.lexically_normal() ||
            path.filename().extension() != ".zip" || fs::is_symlink(fs::symlink_status(path, error)))
            return;
        // An archive that cannot be deleted stays.
        fs::remove(path, error);
    });
}

void CActivateTransferThread::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    const std::string transferId = m_request->GetTransferId();
    const std::wstring fileListUrl = m_request->GetFileListUrl();
    SendExecuteFile();
    if (m_environment.relay->FinishRelayFileSlice(transferId))
        m_environment.relay->PushRelaySliceSender(transferId, fileListUrl, true);
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (!m_request->GetLastFolderMonitoringUrl().empty()) {
        if (db->CloseLastFoldeTable(transferId) && m_environment.schedules->CopyLastFolderDb(transferId))
            m_environment.schedules->RunLastFolderMonitoring();
        db->DeleteLastFolderTable(transferId);
    }
    if (m_request->IsSafeRelayTransfer()) {
        std::wstring json;
        if (!SendDownloadFileList(fileList, json) && db->InsertRelayFileList(transferId, fileListUrl, json))
            m_environment.relay->PushPendingNotice(transferId, fileListUrl, json,
                                                   RelayNoticeTimeText(CTolvClock::LocalNow()));
    }
    const std::string scheduleId = m_request->GetScheduleId();
    if (!scheduleId.empty() && m_request->IsRealTimeSchedule() && !m_topFolder.empty()) {
        m_environment.schedules->InsertRealTimeFolderInfo(scheduleId, m_topFolder, false);
        m_environment.schedules->RunRealTimeThread(scheduleId);
    }
    SendResultReport(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveCompressFiles(fileList);
    RemoveTransferInfoDB();
    PushTermainteEvent();
}

void CActivateTransferThread::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferCancel", L"Callback TransferCancel\t", fileList, true);
    RemoveCompressFiles(fileList);
    if (m_terminateByCommand.load())
        RemoveTransferInfoDB();
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
    db->DeleteVirtualFileInfoFile(transferId);
    PushTermainteEvent();
}

void CActivateTransferThread::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferError", L"Callback TransferError\t", fileList, true);
    EndFailedRun();
    RemoveCompressFiles(fileList);
}
