#include "engine/commandjob/UploadJobCore.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/jobreport/UploadJobDocuments.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/records/TransferInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/uploadjob/UploadPacking.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace fs = boost::filesystem;

namespace {

constexpr std::int32_t kUploadRowPage = 1000;

std::shared_ptr<CTransferInfoDBManager> UploadStore()
{
    return CTransferInfoDBManager::Instance();
}

} // namespace

CUploadJobCore::CUploadJobCore(std::shared_ptr<CTransferInfo> request, std::string insertId,
                               CommandJobServices services, UploadJobRules rules)
    : CTransferJobCore(request, std::make_unique<CUploadJobRows>(request, std::move(insertId)),
                       std::move(services), rules.run),
      m_uploadRules(rules)
{
}

CUploadJobCore::~CUploadJobCore()
{
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine())
        if (Running())
            engine->Terminate(false);
    Rows().Close();
    const std::string scheduleId = m_request->GetScheduleId();
    if (!scheduleId.empty() && !m_services.schedules->ExistRealTimeThread(scheduleId))
        m_services.schedules->CloseFileTable(scheduleId);
}

CUploadJobRows& CUploadJobCore::Rows()
{
    return static_cast<CUploadJobRows&>(*m_rows);
}

// ---- the run ----

void CUploadJobCore::Init()
{
    CTransferJobCore::Init();
    m_archive.Reset();
}

void CUploadJobCore::OpenStores()
{
    const std::string transferId = m_request->GetTransferId();
    UploadStore()->CreateUploadFileInfoTable(transferId);
    UploadStore()->RecordStoreRequester(true, transferId, m_request->GetRequesterUid());
    UploadStore()->CreateUploadFileSliceTable(transferId);
    if (!m_request->GetScheduleId().empty())
        m_services.schedules->CreateFileTable(m_request->GetScheduleId());
    if (m_request->IsNewRelayTransfer())
        UploadStore()->CreateSendRelayFileSliceTable(transferId);
    if (!m_request->GetLastFolderMonitoringUrl().empty())
        UploadStore()->CreateLastFolderTable(transferId);
}

bool CUploadJobCore::BuildFileList()
{
    static const WValue kNoFiles;
    const WValue* files = m_request->GetFiles();
    if (!MakeFileList(files ? *files : kNoFiles, true))
        return false;
    // The packing has finished with the per-entry lists.
    m_archive.Reset();
    return true;
}

void CUploadJobCore::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    const std::string transferId = m_request->GetTransferId();
    m_request->IsSentFileInfoList(m_request->UseDb() ? UploadStore()->IsSentFileInfoList(transferId) : false);
    bool retry = false;
    if (!PrepareEngineRun(retry))
        return;
    std::shared_ptr<CUploadManagerThread> engine;
    if (m_request->IsMergeTransfer()) {
        // One merge record stands for the whole transfer, named after its id.
        auto record = std::make_shared<CMergeUploadFileInfo>();
        record->SetURL(m_request->GetTransferServer());
        record->SetUniqueId(transferId);
        record->SetUniqueFileName(transferId);
        record->SetFilePath(Utf8ToWide(transferId));
        record->SetFileName(Utf8ToWide(transferId));
        record->IsSliceTransfer(m_request->IsSliceTransfer());
        engine = std::make_shared<CMergeUploadManagerThread>(
            m_engineOwner, record, m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
            m_propertyData->GetSpeedCheckData(), std::make_shared<CStringTable>());
    } else {
        engine = std::make_shared<CUploadManagerThread>(
            m_engineOwner, m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
            m_propertyData->GetSpeedCheckData(), std::make_shared<CStringTable>());
    }
    RunEngine(engine, retry, waitMft);
}

// ---- stored rows ----

bool CUploadJobCore::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    return Rows().LoadOrInsert(file, IsRetryTransfer(), [this](const std::shared_ptr<CFileInfo>& row) {
        return InsertFileInfoDB(row);
    });
}

bool CUploadJobCore::InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                std::shared_ptr<CFileSlice> slice)
{
    return Rows().InsertSentRelaySlice(file, slice, m_propertyData->GetIntegritySlice());
}

std::int32_t CUploadJobCore::GetUploadFileInfoCount()
{
    return Rows().Count();
}

std::shared_ptr<CFileInfo> CUploadJobCore::LoadFileInfoByIndex(std::int32_t index)
{
    return Rows().LoadAt(index);
}

std::vector<std::shared_ptr<CFileInfo>> CUploadJobCore::LoadFileInfoByIndex(std::int32_t offset,
                                                                            std::int32_t count)
{
    return Rows().Load(offset, count);
}

void CUploadJobCore::RemoveTransferInfoDB()
{
    if (!m_request->UseDb())
        return;
    const std::string transferId = m_request->GetTransferId();
    UploadStore()->DeleteVirtualFileInfoFile(transferId);
    UploadStore()->DeleteUploadFileInfoFile(transferId);
    UploadStore()->DeleteUploadFileSliceFile(transferId);
    UploadStore()->RemoveTransferInfo(transferId);
}

// ---- relay notices ----

void CUploadJobCore::SendStartRelayDownload()
{
    const CTransferInfo& request = *m_request;
    const bool agentRule = m_uploadRules.startNoticeOnlyForOldRelays;
    if (request.GetFileListUrl().empty() || request.IsSentFileInfoList() || request.IsSafeRelayTransfer() ||
        (agentRule && request.IsNewRelayTransfer()))
        return;
    const std::wstring text = RelayStartNoticeText(request.GetTransferId(), request.GetTargetDeviceId());
    std::function<void()> beforeAttempt;
    if (agentRule)
        beforeAttempt = [&text] { LogErrorLine(text); };
    if (SendRelayNotice(*m_propertyData, request.GetFileListUrl(), text, beforeAttempt, nullptr)) {
        m_request->IsSentFileInfoList(true);
        UploadStore()->InsertSentFileInfoList(request.GetTransferId(), true);
        return;
    }
    KeepStartNotice(text);
}

bool CUploadJobCore::SendDownloadFileList(std::shared_ptr<CFileInfoList> fileList, std::wstring& text)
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
    document.AddMember(L"transferId", WValue(Utf8ToWide(request.GetTransferId()).c_str(), allocator),
                       allocator);
    document.AddMember(L"targetDeviceId", WValue(request.GetTargetDeviceId().c_str(), allocator), allocator);
    document.AddMember(L"files", files, allocator);
    text = WriteJson(document);
    CTolvLog log(m_propertyData, false);
    return SendRelayNotice(*m_propertyData, request.GetFileListUrl(), text, nullptr,
                           [this, &log](int code, const CResponseData& response) {
                               log.Write(LOG_LEVEL_ERROR,
                                         RelayFailureLine(m_uploadRules.relayFailureStep, code, response) +
                                             L"\r\n",
                                         LOG_FLAG_TIME);
                           });
}

// ---- reports ----

std::wstring CUploadJobCore::GetCallbackUrl()
{
    return JoinCallbackUrl(m_request->GetCallbackUrl(), CTolvagentConfig::Instance()->GetOriginCallbackUrl());
}

std::wstring CUploadJobCore::MakeTransferResultQuery(const std::wstring& action,
                                                     std::shared_ptr<CFileInfoList> fileList, bool withFiles)
{
    WDocument files;
    files.SetArray();
    if (withFiles) {
        WAllocator& allocator = files.GetAllocator();
        const RunEnd end = ReportedRunEnd(action);
        WalkFiles(fileList, [&](const std::shared_ptr<CFileInfo>& file) {
            files.PushBack(UploadResultFileEntry(file, fileList, allocator, end), allocator);
        });
        if (action == L"transferCompleted") {
            // The archive's members, after the files.
            const std::string transferId = m_request->GetTransferId();
            const std::int32_t count = UploadStore()->GetVirutalFileInfoCount(transferId);
            for (std::int32_t start = 0; start < count;) {
                const auto page = UploadStore()->LoadVirtualFileInfo(transferId, start,
                                                                     std::min(kUploadRowPage, count - start));
                if (page.empty())
                    break;
                for (const auto& file : page)
                    if (file)
                        files.PushBack(VirtualFileResultEntry(file, allocator), allocator);
                start += static_cast<std::int32_t>(page.size());
            }
        }
    }
    return MakeTransferResultDocument(m_request->GetCallbackRequestBody(), action, m_request->GetTransferId(),
                                      withFiles ? &files : nullptr, m_request->GetMftExtraData());
}

std::wstring CUploadJobCore::GetTransferCompletedFileInfo()
{
    WDocument list;
    list.SetArray();
    WAllocator& allocator = list.GetAllocator();
    const std::map<std::wstring, std::wstring> settingsPostData = m_propertyData->GetPostData();
    const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
    WalkFiles(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
        ObjectBuilder entry(allocator);
        AppendCompletedUploadFileHead(entry, file);
        AppendCompletedFileValues(entry, std::dynamic_pointer_cast<CTransferFileInfo>(file), ownList,
                                  settingsPostData);
        list.PushBack(entry.Take(), allocator);
    });
    return WriteJson(list);
}

void CUploadJobCore::SendExecuteFile()
{
    SendExecuteFileRequest(*m_propertyData, m_request->GetTransferServer(), m_request->GetCallbackExecute());
}

// ---- engine callbacks ----

bool CUploadJobCore::TransferStart()
{
    StartRelaySlices();
    DeliverResult(eJobResult::Start);
    SendStartReport();
    return true;
}

void CUploadJobCore::TransferStatus(CTransferStatus*)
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
    param.AddMember(L"transferCompletedFileCount", WValue(static_cast<std::int64_t>(completedCount)),
                    allocator);
    SendTransferFormReport(*m_propertyData, L"transferStatus", WriteJson(param));
}

void CUploadJobCore::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    // The merge record stands for the transfer: it is no file of it.
    if (!file || std::dynamic_pointer_cast<CMergeUploadFileInfo>(file))
        return;
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    const std::wstring path = file->GetFilePath();
    std::wstring folder = upload ? upload->GetRootFolderName() : L"";
    if (folder.empty()) {
        const std::size_t slash = path.find_last_of(L'/');
        folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    UploadStore()->InsertLastFolderInfo(m_request->GetTransferId(), path, file->GetFileName(),
                                        file->GetFileSize(), folder, m_request->GetLastFolderMonitoringUrl());
    if (!m_request->GetScheduleId().empty() && m_request->IsRealTimeSchedule() && !m_baseFolderPath.empty())
        m_services.schedules->InsertFileData(m_request->GetScheduleId(), path, file->GetFileName(),
                                             file->GetFileSize(), L"");
    WDocument param;
    param.SetObject();
    WAllocator& allocator = param.GetAllocator();
    param.AddMember(L"filePath", WValue(path.c_str(), allocator), allocator);
    param.AddMember(L"fileName", WValue(file->GetFileName().c_str(), allocator), allocator);
    param.AddMember(L"fileSize", WValue(static_cast<std::uint64_t>(file->GetFileSize())), allocator);
    param.AddMember(L"serverFileName", WValue((upload ? upload->GetNewFileName() : L"").c_str(), allocator),
                    allocator);
    param.AddMember(L"serverFilePath",
                    WValue((upload ? upload->GetServerFilePath() : L"").c_str(), allocator), allocator);
    SendTransferFormReport(*m_propertyData, L"fileTransferCompleted", WriteJson(param));
}

void CUploadJobCore::RemoveCompressFiles(const std::shared_ptr<CFileInfoList>& fileList)
{
    if (!m_request->IsCompress())
        return;
    // Only archives this job packed: a stored row naming any other file
    // deletes nothing.
    const fs::path folder = fs::path(WideToUtf8(UploadArchiveFolder(m_propertyData->GetResumeInfoPath())));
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

void CUploadJobCore::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    const std::string transferId = m_request->GetTransferId();
    SendExecuteFile();
    EndRelaySlices(true);
    if (!m_request->GetLastFolderMonitoringUrl().empty()) {
        if (UploadStore()->CloseLastFoldeTable(transferId) &&
            (m_services.schedules->CopyLastFolderDb(transferId) ||
             m_uploadRules.lastFolderWatchDespiteFailedCopy))
            m_services.schedules->RunLastFolderMonitoring();
        UploadStore()->DeleteLastFolderTable(transferId);
    }
    if (m_request->IsSafeRelayTransfer()) {
        std::wstring text;
        if (!SendDownloadFileList(fileList, text))
            KeepFileList(text);
    }
    const std::string scheduleId = m_request->GetScheduleId();
    if (!scheduleId.empty() && m_request->IsRealTimeSchedule() && !m_baseFolderPath.empty()) {
        m_services.schedules->InsertRealTimeFolderInfo(scheduleId, m_baseFolderPath,
                                                       m_uploadRules.watchForTray);
        m_services.schedules->RunRealTimeThread(scheduleId);
    }
    SendResultReport(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveCompressFiles(fileList);
    RemoveTransferInfoDB();
    SendTermainteEvent();
    DeliverResult(eJobResult::Completed);
}

void CUploadJobCore::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    EndRelaySlices(false);
    SendCancelReport(fileList);
    RemoveCompressFiles(fileList);
    ForgetRowsAtCancel();
    SendTermainteEvent();
}

void CUploadJobCore::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    EndRelaySlices(false);
    SendResultReport(L"transferError", L"Callback TransferError\t", fileList, true);
    RemoveCompressFiles(fileList);
    EndFailedRun();
}
