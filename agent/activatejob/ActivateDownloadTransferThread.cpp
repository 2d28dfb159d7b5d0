#include "agent/activatejob/ActivateDownloadTransferThread.h"

#include "engine/downloadjob/DownloadJobReports.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/config/TolvagentConfig.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "common/system/ScopedFileUser.h"
#include "common/constants/ConfigNames.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferDownloadInfo.h"

#include <boost/filesystem.hpp>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <shared_mutex>

namespace fs = boost::filesystem;

namespace {

constexpr std::int32_t kRowPage = 1000;

void LogDownload(const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CActivateDownloadTransferThread\t" + text + L"\r\n", 1);
}

std::shared_ptr<CDownloadFileInfo> AsDownload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

} // namespace

CActivateDownloadTransferThread::CActivateDownloadTransferThread(std::shared_ptr<CTransferDownloadInfo> request,
                                                                 CommandJobEnvironment environment)
    : CCommandJobBase(request, std::move(environment)), m_downloadRequest(std::move(request))
{
}

CActivateDownloadTransferThread::~CActivateDownloadTransferThread()
{
    const std::string transferId = m_request->GetTransferId();
    m_environment.monitoring->CanTerminateMftTransferThread(transferId);
    StopCheckExistTrayThread();
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        if (IsRunning())
            engine->Terminate(false);
    }
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseDownloadFileInfoTable(transferId);
    db->CloseDownloadFileSliceTable(transferId);
    // Partial names of downloads that never ended are free again.
    std::lock_guard<std::mutex> lock(m_partialMutex);
    for (const std::wstring& path : m_partialPaths)
        CDownloadNameRegistry::Instance()->Release(path);
}

void CActivateDownloadTransferThread::PushTermainteEvent()
{
    m_environment.dispatcher->PushTerminateDownload(m_downloadRequest, m_terminateByCommand.load(), false);
}

// ---- the run ----

void CActivateDownloadTransferThread::Init()
{
    CCommandJobBase::Init();
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    m_stopTrayCheck = false;
}

void CActivateDownloadTransferThread::OpenStores()
{
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateDownloadFileInfoTable(transferId);
    db->CreateDownloadFileSliceTable(transferId);
    db->CreateVirtualFileInfoTable(transferId, false);
}

void CActivateDownloadTransferThread::ExecuteTransferThread()
{
    bool retry = false;
    if (!PrepareEngineRun(retry))
        return;
    auto engine = std::make_shared<CDownloadManagerThread>(m_settings, m_fileInfoList, m_settings->GetSpeedCheckData(),
                                                           std::make_shared<CStringTable>());
    InstallCommonCallbacks(*engine);
    engine->SetDeleteFileSliceDBCallback([this](const std::string& key) { return DeleteFileSlice(key); });
    engine->SetDuplicateFileCallback(
        [this](std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo> file, bool& resume, bool& second) {
            return DuplicateFile(list, file, resume, second);
        });
    engine->IsFinishAdditionFile(CTransferInfoDBManager::Instance()->IsFinishAddDownloadFile(m_request->GetTransferId()));
    RunEngine(engine, retry);
}

void CActivateDownloadTransferThread::MergeTransferSizes()
{
    if (m_request->GetSliceSize() > 0)
        m_settings->SetDownloadSliceSize(m_request->GetSliceSize());
    if (m_request->GetSessionCount() > 0)
        m_settings->SetDownloadSessionCount(m_request->GetSessionCount());
}

void CActivateDownloadTransferThread::MergeOwnSettings()
{
    CPropertyDataBase& settings = *m_settings;
    const CTransferDownloadInfo& request = *m_downloadRequest;
    if (request.IsStream())
        settings.SetDownloadType("stream");
    settings.IsDownloadAction(request.IsDownloadAction());
    settings.IsDownloadFileSliceCompleted(request.IsDownloadFileSliceCompleted());
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    settings.SetDownloadSliceInfoUrl(request.GetDownloadSliceInfoUrl());
    settings.SetRelayTransferId(request.GetRelayTransferId());
    settings.SetDeviceId(CTolvagentConfig::Instance()->GetUniqueId());
    settings.IsNewRelayTransfer(request.IsNewRelayTransfer());
}

// ---- file list and local names ----

bool CActivateDownloadTransferThread::MakeFileList()
{
    if (m_fileInfoList)
        return true;
    const CTransferDownloadInfo& request = *m_downloadRequest;
    const std::wstring viaUrl = request.GetViaUrl();
    m_fileInfoList = std::make_shared<CFileInfoList>();
    m_fileInfoList->UseDb(request.UseDb());
    m_fileInfoList->SetExcludeFileCallback(
        [this](const std::wstring& url, const std::wstring& path, const std::wstring& name, const std::wstring& folder,
               std::uint64_t size, std::int64_t time, bool isFolder, std::wstring& integrity) {
            return ExcludeFile(url, path, name, folder, size, time, isFolder, integrity);
        });
    m_fileInfoList->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;

    std::wstring root = request.GetRootPath();
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = LocalDateFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = LocalDateFolder(request.GetInputDir());
    }
    if (!subDir.empty()) {
        root = AppendPath(root, subDir);
        m_downloadRequest->SetDataSubDir(subDir);
    }

    if (!request.GetDownloadSliceInfoUrl().empty() || request.IsNewRelayTransfer()) {
        // The engine fills the list from the server; a retried new relay
        // transfer first takes back what it stored.
        if (request.IsNewRelayTransfer() && IsRetryTransfer()) {
            const std::int32_t count = GetDownloadFileInfoCount();
            for (std::int32_t start = 0; start < count;) {
                const auto page = LoadFileInfoByIndex(start, std::min(kRowPage, count - start));
                if (page.empty())
                    break;
                for (const auto& file : page)
                    if (file)
                        m_fileInfoList->InsertFileInfo(file);
                start += static_cast<std::int32_t>(page.size());
            }
        }
        m_fileInfoList->SetDownloadPath(root);
        return true;
    }

    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray()) {
        LogDownload(L"the request's files are not a list");
        return false;
    }
    for (const WValue& element : files->GetArray()) {
        if (IsTerminate())
            return true;
        if (!element.IsObject()) {
            LogDownload(L"a files element that is not an object, left out");
            continue;
        }
        const std::string rowId = JsonValueToString(JsonMember(element, L"rowID"), "");
        const std::string fileId = JsonValueToString(JsonMember(element, L"fileId"), "");
        const std::string boxId = JsonValueToString(JsonMember(element, L"boxId"), "");
        const std::wstring url = JsonValueToWideString(JsonMember(element, L"downloadUrl"), L"");
        const std::wstring name = JsonValueToWideString(JsonMember(element, L"printFileName"), L"");
        const bool tempSize = JsonValueToBool(JsonMember(element, L"isTempFileSize"), false);
        const bool hasSize = element.FindMember(L"fileSize") != element.MemberEnd();
        const std::uint64_t size =
            hasSize ? JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0) : GetFileSizeFromUrl(url);
        const std::wstring subFolder = JsonValueToWideString(JsonMember(element, L"subFolder"), L"");
        const bool isFolder = JsonValueToBool(JsonMember(element, L"isFolder"), false);
        const std::wstring serverHost = JsonValueToWideString(JsonMember(element, L"serverHost"), L"");
        const std::wstring serverId = JsonValueToWideString(JsonMember(element, L"serverID"), L"");
        const std::wstring serverGroupId = JsonValueToWideString(JsonMember(element, L"serverGroupID"), L"");
        const std::wstring latitude = JsonValueToWideString(JsonMember(element, L"serverLatitude"), L"");
        const std::wstring longitude = JsonValueToWideString(JsonMember(element, L"serverLongitude"), L"");
        // The list refuses names that would leave the download folder and a
        // second record of one unique id.
        m_fileInfoList->InsertDownloadFileInfo(
            mode, url, viaUrl, name, size, fileId, tempSize, root, subFolder, isFolder,
            JsonMember(element, L"yelInfo"), rowId, boxId, false, request.IsSliceTransfer(),
            m_settings->GetCryptKey(), m_settings->GetCryptIV(), false, serverHost, serverId, serverGroupId,
            latitude, longitude, false);
    }
    return true;
}

std::uint64_t CActivateDownloadTransferThread::GetFileSizeFromUrl(const std::wstring& url)
{
    return AnnouncedFileSize(m_settings, url);
}

bool CActivateDownloadTransferThread::AddDownloadFiles(const WValue& files, bool finish, const std::wstring& text)
{
    if (IsUserPermission())
        return m_environment.tray->AddDownloadFiles(m_request->GetTrayUserName(), m_request->GetTransferId(), text);
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return false;
    const std::string transferId = m_request->GetTransferId();
    if (files.IsArray()) {
        for (const WValue& element : files.GetArray()) {
            if (!element.IsObject()) {
                LogDownload(L"an added file that is not an object, left out");
                continue;
            }
            if (JsonValueToBool(JsonMember(element, L"isVirtualFile"), false)) {
                // Stored, not downloaded.
                const std::wstring name = JsonValueToWideString(JsonMember(element, L"printFileName"), L"");
                CTransferInfoDBManager::Instance()->InsertVirutalFileInfo(
                    transferId, CreateUUIDString(), "", JsonValueToString(JsonMember(element, L"boxId"), ""),
                    AppendPath(m_request->GetRootPath(), name), name,
                    JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0),
                    JsonValueToBool(JsonMember(element, L"isFolder"), false), L"");
                continue;
            }
            // The engine takes one file object (an array would be skipped).
            engine->AddTransferFileInfo(element);
        }
    }
    if (finish) {
        engine->IsFinishAdditionFile(true);
        CTransferInfoDBManager::Instance()->IsFinishAddDownloadFile(transferId, true);
    }
    return true;
}

std::vector<std::wstring> CActivateDownloadTransferThread::GetProxyUrlList(const std::wstring& url)
{
    return m_environment.tray->SendGetProxyUrlList(m_request->GetTrayUserName(), url);
}

// ---- tray mode ----

void CActivateDownloadTransferThread::RunInTray()
{
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb())
        m_environment.monitoring->RunMftTransferThread(transferId);
    const bool accepted = m_environment.tray->TrayTransferStart(
        m_request->GetTrayUserName(), m_request->GetTransferInfoType(), transferId, m_request->GetRequestParamse(),
        m_request->GetOrigin(), m_request->GetReferer(), m_request->IsRetryTransfer(),
        m_request->GetRetryTransferCount(), false);
    // A refusal leaves the job idle; the watch finds a vanished tray.
    if (!accepted)
        SetRunning(false);
    if (!RunCheckExistTrayThread())
        LogDownload(L"the tray watch of " + Utf8ToWide(transferId) + L" did not start");
}

void CActivateDownloadTransferThread::TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry)
{
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && !m_environment.monitoring->ExistMftTransferThread(transferId))
        m_environment.monitoring->RunMftTransferThread(transferId);
    const std::wstring user = m_request->GetTrayUserName();
    if (pause)
        m_environment.tray->TrayTransferPause(user, m_request->GetTransferInfoType(), transferId);
    else
        m_environment.tray->TrayTransferCancel(user, m_request->GetTransferInfoType(), transferId,
                                               terminateByCommand, stopRetry);
}

bool CActivateDownloadTransferThread::RunCheckExistTrayThread()
{
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    if (m_trayCheckThread)
        return true;
    m_trayCheckThread = StartEngineThread([this] { CheckExistTray(); });
    return m_trayCheckThread != nullptr;
}

void CActivateDownloadTransferThread::TerminateCheckExistTrayThread()
{
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    m_stopTrayCheck = true;
    m_trayCheckSignal.notify_all();
}

void CActivateDownloadTransferThread::StopCheckExistTrayThread()
{
    TerminateCheckExistTrayThread();
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_trayCheckMutex);
        thread = m_trayCheckThread;
    }
    JoinEngineThread(thread);
}

void CActivateDownloadTransferThread::CheckExistTray()
{
    const std::wstring user = m_request->GetTrayUserName();
    std::unique_lock<std::mutex> lock(m_trayCheckMutex);
    while (!m_stopTrayCheck) {
        m_trayCheckSignal.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopTrayCheck; });
        if (m_stopTrayCheck)
            return;
        lock.unlock();
        const bool exists = m_environment.tray->IsExistProcess(user);
        lock.lock();
        if (m_stopTrayCheck)
            return;
        if (!exists) {
            lock.unlock();
            // The last touch of the job: its erase item may destroy it.
            NotExistTray();
            return;
        }
    }
}

std::wstring CActivateDownloadTransferThread::GetAutoFileName(const std::wstring& folder, const std::wstring& name)
{
    return CDownloadNameRegistry::Instance()->FreeNumberedName(folder, name, m_settings->GetFileUser());
}

std::wstring CActivateDownloadTransferThread::GetTlvFileName(const std::wstring& folder, const std::wstring& name)
{
    const std::wstring partial =
        CDownloadNameRegistry::Instance()->ReservePartialName(folder, name, m_settings->GetFileUser());
    if (!partial.empty()) {
        std::lock_guard<std::mutex> lock(m_partialMutex);
        m_partialPaths.insert(AppendPath(folder, partial));
    }
    return partial;
}

void CActivateDownloadTransferThread::ReleasePartialName(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_partialMutex);
        if (!m_partialPaths.erase(path))
            return;
    }
    CDownloadNameRegistry::Instance()->Release(path);
}

bool CActivateDownloadTransferThread::DuplicateFile(std::shared_ptr<CFileInfoList> fileList,
                                                    std::shared_ptr<CFileInfo> file, bool& resume, bool&)
{
    const std::shared_ptr<CDownloadFileInfo> record = AsDownload(file);
    if (!record)
        return false;
    std::wstring folder = record->GetDownloadPath();
    if (!record->GetFolderName().empty())
        folder = AppendPath(folder, record->GetFolderName());
    const std::wstring name = record->GetFileName();
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto takePartial = [&](const std::wstring& of) {
        const std::wstring partial = GetTlvFileName(folder, of);
        if (partial.empty()) {
            LogDownload(L"no free partial name for " + AppendPath(folder, of) + L", the file is left out");
            return false;
        }
        record->SetTolvaneFileName(partial);
        return true;
    };

    switch (m_request->GetDuplicationFile()) {
    case DUPLICATION_FILE_OVERWRITE:
        if (!takePartial(name))
            return false;
        break;
    case DUPLICATION_FILE_NOSEND: {
        CScopedFileUser asUser(m_settings->GetFileUser());
        boost::system::error_code error;
        if (!asUser.Ok() || (fs::exists(fs::status(WideToUtf8(record->GetDownloadFullPath()), error)) && !error))
            return false;
        break;
    }
    case DUPLICATION_FILE_RELAY: {
        std::string resumeTransferId;
        std::string resumeRowId;
        if (!record->IsTempFileSize() && m_request->UseDb() &&
            db->GetResumeDownloadFileInfo(m_request->GetDomain(), fileList, file, resumeTransferId, resumeRowId) &&
            db->LoadDownloadFileInfoByRowId(resumeTransferId, resumeRowId, file)) {
            record->SetResumeTransferId(resumeTransferId);
            record->SetResumeRowId(resumeRowId);
            resume = true;
        } else if (!takePartial(name)) {
            return false;
        }
        break;
    }
    default: {
        std::wstring numbered;
        std::wstring partial;
        if (!CDownloadNameRegistry::Instance()->ReserveNumberedName(folder, name, numbered, partial,
                                                                    m_settings->GetFileUser())) {
            LogDownload(L"no free partial name for " + AppendPath(folder, name) + L", the file is left out");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_partialMutex);
            m_partialPaths.insert(AppendPath(folder, partial));
        }
        record->SetNewFileName(numbered);
        record->SetTolvaneFileName(partial);
        break;
    }
    }
    db->InsertDownloadResumeFileInfo(transferId, m_request->GetDomain(), file);
    return true;
}

// ---- stored progress ----

bool CActivateDownloadTransferThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_request->UseDb())
        return true;
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (const auto record = AsDownload(file)) {
        const std::wstring partialPath = record->GetTolvaneFilePath();
        if (!partialPath.empty())
            db->RemoveDownloadResumeFileInfo(partialPath, file->GetUniqueId());
    }
    return db->InsertDownloadFileInfo(m_request->GetTransferId(), m_insertId, file);
}

bool CActivateDownloadTransferThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_request->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlices(m_request->GetTransferId(), file);
}

bool CActivateDownloadTransferThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                        std::shared_ptr<CFileSlice> slice)
{
    if (!m_request->UseDb())
        return true;
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!record)
        return CTransferInfoDBManager::Instance()->InsertDownloadFileSlice(m_request->GetTransferId(), file, slice);
    std::shared_lock<std::shared_mutex> slices(record->GetFileSliceMutex());
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlice(m_request->GetTransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CActivateDownloadTransferThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                                               std::uint64_t startOffset)
{
    if (!m_request->UseDb())
        return nullptr;
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto record = AsDownload(file);
    if (record && !record->GetResumeTransferId().empty() && !record->GetResumeRowId().empty())
        return db->LoadDownloadFileSlice(record->GetResumeTransferId(), record->GetResumeRowId(), file, startOffset);
    return db->LoadDownloadFileSlice(m_request->GetTransferId(), file, startOffset);
}

bool CActivateDownloadTransferThread::DeleteFileSlice(const std::string& sliceKey)
{
    if (!m_request->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->RemoveDownloadFileSlice(m_request->GetTransferId(), sliceKey);
}

void CActivateDownloadTransferThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    InsertFileInfoDB(file);
    if (const auto record = AsDownload(file)) {
        const std::wstring partialPath = record->GetTolvaneFilePath();
        CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfo(partialPath, "");
        ReleasePartialName(partialPath);
    }
}

bool CActivateDownloadTransferThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    const auto record = AsDownload(file);
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (m_request->UseDb() && record && !record->IsTempFileSize() &&
        db->LoadDownloadFileInfoByTransferId(transferId, file)) {
        if (record->IsTransferCompleted())
            return true;
        const std::wstring partialPath = record->GetTolvaneFilePath();
        boost::system::error_code error;
        fs::file_status status;
        {
            CScopedFileUser asUser(m_settings->GetFileUser());
            status = fs::status(WideToUtf8(partialPath), error);
        }
        if (!partialPath.empty() && !error && fs::exists(status))
            return true;
        if (!error || error == boost::system::errc::no_such_file_or_directory) {
            // The partial file is gone: the file starts again from 0.
            record->SetNewFileName(L"");
            record->SetTolvaneFileName(L"");
            record->SetFirstSchedule(false);
            record->SetCreatedSliceSize(0);
            record->SetTransferBytes(0);
            db->RemoveDownloadFileSlice(transferId, file);
            db->RemoveDownloadResumeFileInfo(partialPath, "");
        }
    }
    InsertFileInfoDB(file);
    return false;
}

void CActivateDownloadTransferThread::RemoveTransferInfoDB()
{
    if (!m_request->UseDb())
        return;
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->DeleteDownloadFileInfoFile(transferId);
    db->DeleteDownloadFileSliceFile(transferId);
    db->RemoveTransferInfo(transferId);
}

std::int32_t CActivateDownloadTransferThread::GetDownloadFileInfoCount()
{
    if (!m_request->UseDb())
        return 0;
    return CTransferInfoDBManager::Instance()->GetDownloadFileInfoCount(m_request->GetTransferId(), m_insertId);
}

std::vector<std::shared_ptr<CFileInfo>> CActivateDownloadTransferThread::LoadFileInfoByIndex(std::int32_t start,
                                                                                             std::int32_t count)
{
    if (!m_request->UseDb() || count <= 0)
        return {};
    return CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(m_request->GetTransferId(), m_insertId, start,
                                                                    count);
}

// ---- reports ----

std::wstring CActivateDownloadTransferThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_request->GetCallbackUrl(), CTolvagentConfig::Instance()->GetDestinationCallbackUrl());
}

std::wstring CActivateDownloadTransferThread::MakeTransferResultQuery(const std::wstring& action,
                                                                      std::shared_ptr<CFileInfoList> fileList,
                                                                      bool withFiles)
{
    return DownloadResultQuery(*m_request, action, StoredRows(), fileList, withFiles);
}

std::wstring CActivateDownloadTransferThread::GetTransferCompletedFileInfo()
{
    return CompletedDownloadFilesList(StoredRows(), m_fileInfoList, m_settings->GetPostData());
}

StoredFileRows CActivateDownloadTransferThread::StoredRows()
{
    return StoredFileRows{[this] { return GetDownloadFileInfoCount(); },
                          [this](std::int32_t start, std::int32_t count) { return LoadFileInfoByIndex(start, count); }};
}

bool CActivateDownloadTransferThread::TransferStart()
{
    SendResultReport(L"transferStart", L"Callback TransferStart\t", m_fileInfoList, false);
    return true;
}

void CActivateDownloadTransferThread::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveTransferInfoDB();
    PushTermainteEvent();
}

void CActivateDownloadTransferThread::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferCancel", L"Callback TransferCancel\t", fileList, true);
    PushTermainteEvent();
    if (m_terminateByCommand.load())
        RemoveTransferInfoDB();
}

void CActivateDownloadTransferThread::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferError", L"Callback TransferError\t", fileList, true);
    EndFailedRun();
}
