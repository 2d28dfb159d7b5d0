// What the tray upload job does on the upload engine's events: result
// reports to the request's callback URL, status and file forms to the
// response URL, the execute request, relay notices, "resultStart",
// "resultCompleted" and "resultError" to the agent, the hand-offs to the
// folder watches and schedules, and the clean-up of the archive and the
// stored state; and the two documents built from the upload records.

#include "tray/jobs/UploadThread.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/RelayFileList.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/jobreport/UploadJobDocuments.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/records/TransferInfo.h"
#include "engine/relaynotice/RelayFileListManagerThread.h"
#include "engine/uploadjob/UploadPacking.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace fs = boost::filesystem;

namespace {

constexpr std::int32_t kRowPage = 1000;

} // namespace

// ---- the upload record walk and the documents ----

void CUploadThread::WalkUploadRecords(const std::shared_ptr<CFileInfoList>& fileList,
                                      const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    WalkFileRecords(
        GetUploadFileInfoCount(),
        [this](std::int32_t offset, std::int32_t count) { return LoadFileInfoByIndex(offset, count); }, fileList,
        visit);
}

std::wstring CUploadThread::MakeTransferResultQuery(const std::wstring& result, std::shared_ptr<CFileInfoList> fileList,
                                                    bool withFiles)
{
    WDocument files;
    files.SetArray();
    if (withFiles) {
        WAllocator& allocator = files.GetAllocator();
        WalkUploadRecords(fileList, [&](const std::shared_ptr<CFileInfo>& file) {
            files.PushBack(UploadResultFileEntry(file, allocator), allocator);
        });
        if (result == L"transferCompleted") {
            const std::string transferId = m_transferInfo->GetTransferId();
            const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
            const std::int32_t count = db->GetVirutalFileInfoCount(transferId);
            for (std::int32_t offset = 0; offset < count;) {
                const auto batch = db->LoadVirtualFileInfo(transferId, offset, std::min(kRowPage, count - offset));
                if (batch.empty())
                    break;
                for (const auto& file : batch)
                    if (file)
                        files.PushBack(VirtualFileResultEntry(file, allocator), allocator);
                offset += static_cast<std::int32_t>(batch.size());
            }
        }
    }
    return MakeTransferResultDocument(m_transferInfo->GetCallbackRequestBody(), result,
                                      m_transferInfo->GetTransferId(), withFiles ? &files : nullptr,
                                      m_transferInfo->GetMftExtraData());
}

std::wstring CUploadThread::GetTransferCompletedFileInfo()
{
    WDocument list;
    list.SetArray();
    WAllocator& allocator = list.GetAllocator();
    const std::map<std::wstring, std::wstring> settingsPostData = m_propertyData->GetPostData();
    const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
    WalkUploadRecords(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
        ObjectBuilder entry(allocator);
        AppendCompletedUploadFileHead(entry, file);
        AppendCompletedFileValues(entry, std::dynamic_pointer_cast<CTransferFileInfo>(file), ownList,
                                  settingsPostData);
        list.PushBack(entry.Take(), allocator);
    });
    return WriteJson(list);
}

// ---- relay notices ----

void CUploadThread::SendStartRelayDownload()
{
    const CTransferInfo& request = *m_transferInfo;
    const std::wstring url = request.GetFileListUrl();
    if (url.empty() || request.IsSentFileInfoList() || request.IsSafeRelayTransfer())
        return;
    const std::string transferId = request.GetTransferId();
    const std::wstring text = RelayStartNoticeText(transferId, request.GetTargetDeviceId());
    if (SendRelayNotice(*m_propertyData, url, text, nullptr, nullptr)) {
        m_transferInfo->IsSentFileInfoList(true);
        CTransferInfoDBManager::Instance()->InsertSentFileInfoList(transferId, true);
        return;
    }
    // Kept and handed to the relay notice sender, which sends it again later.
    auto notice = std::make_shared<CRelayFileList>(transferId, url, text, 0);
    notice->SetFirstTransferTime(CTolvClock::LocalNow());
    if (!CTransferInfoDBManager::Instance()->InsertRelayFileList(notice))
        return;
    if (std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance())
        notices->Push(notice);
}

bool CUploadThread::SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& text)
{
    const CTransferInfo& request = *m_transferInfo;
    const std::wstring url = request.GetFileListUrl();
    if (url.empty() || request.IsNewRelayTransfer())
        return true;
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"transferId", WValue(Utf8ToWide(request.GetTransferId()).c_str(), allocator), allocator);
    document.AddMember(L"targetDeviceId", WValue(request.GetTargetDeviceId().c_str(), allocator), allocator);
    WValue files(rapidjson::kArrayType);
    WalkUploadRecords(fileList, [&](const std::shared_ptr<CFileInfo>& file) {
        ObjectBuilder entry(allocator);
        AppendListedUploadFile(entry, file);
        if (file->IsCrypt())
            entry.Number(L"encryptFileSize", EncryptFileSizeOf(file));
        files.PushBack(entry.Take(), allocator);
    });
    document.AddMember(L"files", files, allocator);
    text = WriteJson(document);
    CTolvLog log(m_propertyData, false);
    return SendRelayNotice(*m_propertyData, url, text, nullptr, [&log](int code, const CResponseData& response) {
        log.Write(LOG_LEVEL_ERROR,
                  code != CURLE_OK ? L"TransferCompleted\t" + CTolvCURL::GetErrorMessage(static_cast<CURLcode>(code)) +
                                         L"\t Failed\r\n"
                                   : L"TransferCompleted\t" + std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                                         response.GetResponseData() + L" Failed\r\n",
                  1);
    });
}

// ---- engine callbacks ----

void CUploadThread::SendResultCallback(const std::wstring& result, const wchar_t* logPrefix,
                                       const std::shared_ptr<CFileInfoList>& fileList, bool withFiles)
{
    SendTransferResultReport(m_propertyData, GetCallbackUrl(), logPrefix,
                             [&] { return MakeTransferResultQuery(result, fileList, withFiles); });
}

bool CUploadThread::TransferStart()
{
    CTransferResultDelivery().StartInfoDelivery(m_transferInfo->GetTransferInfoType(),
                                                m_transferInfo->GetTransferId());
    SendResultCallback(L"transferStart", L"Callback TransferStart\t", m_fileInfoList, false);
    return true;
}

void CUploadThread::TransferStatus(CTransferStatus*)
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
    SendTransferFormReport(*m_propertyData, L"transferStatus", WriteJson(param));
}

void CUploadThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    if (!file)
        return;
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    const std::wstring path = file->GetFilePath();
    std::wstring rootFolder = upload ? upload->GetRootFolderName() : L"";
    if (rootFolder.empty()) {
        const std::size_t slash = path.find_last_of(L'/');
        rootFolder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    const std::string transferId = m_transferInfo->GetTransferId();
    CTransferInfoDBManager::Instance()->InsertLastFolderInfo(transferId, path, file->GetFileName(),
                                                             file->GetFileSize(), rootFolder,
                                                             m_transferInfo->GetLastFolderMonitoringUrl());
    const std::string scheduleId = m_transferInfo->GetScheduleId();
    if (!scheduleId.empty() && m_transferInfo->IsRealTimeSchedule() && !m_baseFolderPath.empty())
        CFileDBManager::Instance()->InsertFileData(scheduleId, path, file->GetFileName(), file->GetFileSize(), L"");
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
    SendTransferFormReport(*m_propertyData, L"fileTransferCompleted", WriteJson(param));
}

void CUploadThread::SendExecuteFile()
{
    SendExecuteFileRequest(*m_propertyData, m_transferInfo->GetTransferServer(), m_transferInfo->GetCallbackExecute());
}

void CUploadThread::CloseSendRelaySlices()
{
    if (m_transferInfo->IsNewRelayTransfer())
        CTransferInfoDBManager::Instance()->CloseSendRelayFileSliceTable(m_transferInfo->GetTransferId());
}

void CUploadThread::RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList)
{
    if (!m_transferInfo->IsCompress())
        return;
    // Only archives this job packed: a record naming any other file (a
    // stored row, say) deletes nothing.
    const fs::path folder = fs::path(WideToUtf8(UploadArchiveFolder(m_propertyData->GetResumeInfoPath())));
    WalkUploadRecords(fileList, [&folder](const std::shared_ptr<CFileInfo>& file) {
        const fs::path path(WideToUtf8(file->GetFilePath()));
        boost::system::error_code error;
        if (path.parent_path().lexically_normal() != folder.lexically_normal() ||
            path.filename().extension() != ".zip" || fs::is_symlink(fs::symlink_status(path, error)))
            return;
        // An archive that cannot be deleted stays.
        fs::remove(path, error);
    });
}

void CUploadThread::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    const std::string transferId = m_transferInfo->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    SendExecuteFile();
    CloseSendRelaySlices();
    if (m_transferInfo->IsSafeRelayTransfer()) {
        std::wstring text;
        if (!SendDownloadFileList(fileList, text))
            db->InsertRelayFileList(transferId, m_transferInfo->GetFileListUrl(), text);
    }
    const std::string scheduleId = m_transferInfo->GetScheduleId();
    if (!scheduleId.empty() && m_transferInfo->IsRealTimeSchedule() && !m_baseFolderPath.empty()) {
        CRealTimeScheduleManager::Instance()->InsertRealTimeFolderInfo(scheduleId, m_baseFolderPath, true);
        CRealTimeScheduleManager::Instance()->RunThread(scheduleId);
    }
    if (!m_transferInfo->GetLastFolderMonitoringUrl().empty()) {
        if (db->CloseLastFoldeTable(transferId)) {
            db->CopyLastFolderDb(transferId);
            CLastFolderMonitoringManager::Instance()->RunThread();
        }
        db->DeleteLastFolderTable(transferId);
    }
    SendResultCallback(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveCompressFiles(fileList);
    RemoveTransferInfoDB();
    db->DeleteUploadFileInfoFile(transferId);
    db->DeleteUploadFileSliceFile(transferId);
    CTransferResultDelivery().CompletedInfoDelivery(m_transferInfo->GetTransferInfoType(), transferId, L"");
}

void CUploadThread::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    CloseSendRelaySlices();
    SendResultCallback(L"transferCancel", L"Callback TransferCancel\t", fileList, true);
    RemoveCompressFiles(fileList);
    if (m_isTerminateByCommand.load())
        RemoveTransferInfoDB();
}

void CUploadThread::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    const std::string transferId = m_transferInfo->GetTransferId();
    CloseSendRelaySlices();
    SendResultCallback(L"transferError", L"Callback TransferError\t", fileList, true);
    m_transferInfo->SetLastTransferTime(CTolvClock::LocalNow());
    InsertTransferInfoDB();
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(transferId, m_transferInfo->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    RemoveCompressFiles(fileList);
    CTransferResultDelivery().ErrorInfoDelivery(m_transferInfo->GetTransferInfoType(), transferId, L"");
}
