#include "tray/transfer/TransferManager.h"

#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "engine/job/EngineThread.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tray/app/TrayProcess.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/thread/thread.hpp>
#include <stdexcept>

namespace {

InstallSlot<TrayJobFactory>& JobFactorySlot()
{
    static InstallSlot<TrayJobFactory> slot("tray job factory");
    return slot;
}

bool IsPageKind(std::int32_t type)
{
    return type == TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD || type == TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD;
}

bool IsFinalState(eWebpageTransferState state)
{
    return state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL ||
           state == WEBPAGE_TRANSFER_ERROR;
}

// Types 1 to 3: the arguments first, so a "referer" of the request replaces
// the referer argument.
template <typename Record>
std::shared_ptr<Record> LoadedRecord(const std::string& transferId, const std::wstring& param,
                                     const std::string& origin, const std::string& referer)
{
    auto record = std::make_shared<Record>(transferId);
    record->SetRequestParams(param);
    record->SetOrigin(origin);
    record->SetReferer(referer);
    if (!record->LoadFromParams())
        return nullptr;
    return record;
}

// Type 4: loading first, so the origin and referer arguments hold.
std::shared_ptr<CWebpageDownloadTransferInfo> LoadedWebpageDownload(const std::string& transferId,
                                                                    const std::wstring& param,
                                                                    const std::string& origin,
                                                                    const std::string& referer, bool execute)
{
    auto record = std::make_shared<CWebpageDownloadTransferInfo>(transferId);
    record->SetRequestParams(param);
    if (!record->LoadFromParams())
        return nullptr;
    record->SetOrigin(origin);
    record->SetReferer(referer);
    const bool useExecute = JsonValueToBool(JsonMember(record->GetJsonRequestParams(), L"useExecute"), false);
    if (useExecute || execute) {
        record->IsExecute(true);
        record->IsRealExecuteFile(true);
    }
    return record;
}

void PostErase(std::int32_t type, const std::string& transferId)
{
    // A single try; the job is removed or marked whatever the agent says.
    CTransferResultDelivery().EraseTransferThread(type, transferId, std::wstring());
}

} // namespace

CTransferManager::CTransferManager()
{
    m_thread = StartEngineThread("tray-jobs", [this] { Entry(); });
    if (!m_thread)
        throw std::runtime_error("the transfer manager's work thread cannot be started");
}

CTransferManager::~CTransferManager()
{
    // FreeInstance has ended the work thread; a manager that was never
    // freed still must not leave it running over a destroyed object.
    if (m_thread && m_thread->joinable()) {
        PushAllTerminateTransfer(true);
        JoinEngineThread(m_thread);
    }
}

std::shared_ptr<CTransferManager> CTransferManager::MakeInstance()
{
    try {
        return std::make_shared<CTransferManager>();
    } catch (const std::exception&) {
        return nullptr; // no work thread: the next call tries again
    }
}

void CTransferManager::FreeInstance()
{
    const std::shared_ptr<CTransferManager> manager = CurrentInstance();
    if (!manager)
        return;
    manager->PushAllTerminateTransfer(true);
    manager->join();
    // A manager made anew meanwhile is not this one's to drop.
    if (CurrentInstance() == manager)
        CSingleton<CTransferManager>::FreeInstance();
}

void CTransferManager::SetJobFactory(TrayJobFactory factory)
{
    JobFactorySlot().Install(factory ? std::make_shared<TrayJobFactory>(std::move(factory)) : nullptr);
}

// ---- outbox ----

bool CTransferManager::CreateMftDB(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    return m_outbox.CreateMftTable(databaseFolder) && m_outbox.CreatePropertyDataTable(databaseFolder);
}

bool CTransferManager::InsertPropertyData(const std::string& transferId,
                                          const std::shared_ptr<CPropertyDataBase>& settings,
                                          bool transferError)
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    return m_outbox.InsertPropertyData(transferId, settings, transferError);
}

bool CTransferManager::ExistPropertyData(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    return m_outbox.GetPropertyData(transferId) != nullptr;
}

bool CTransferManager::PushMftTransferInfo(const std::shared_ptr<CMFTTransferInfo>& record)
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    return m_outbox.InsertMftInfo(record);
}

// ---- starts ----

std::shared_ptr<CTransferBaseInfo> CTransferManager::CreateTransferBaseInfo(
    std::int32_t type, const std::string& transferId, const std::wstring& param, bool retryTransfer,
    std::int32_t retryTransferCount, const std::string& origin, const std::string& referer, bool execute)
{
    std::shared_ptr<CTransferBaseInfo> record;
    switch (type) {
    case TRANSFER_INFO_TYPE_UPLOAD:
        record = LoadedRecord<CTransferInfo>(transferId, param, origin, referer);
        break;
    case TRANSFER_INFO_TYPE_DOWNLOAD:
        record = LoadedRecord<CTransferDownloadInfo>(transferId, param, origin, referer);
        break;
    case TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD:
        record = LoadedRecord<CWebpageTransferInfo>(transferId, param, origin, referer);
        break;
    case TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD:
        record = LoadedWebpageDownload(transferId, param, origin, referer, execute);
        break;
    default:
        return nullptr;
    }
    if (record) {
        record->IsRetryTransfer(retryTransfer);
        record->SetRetryTransferCount(retryTransferCount);
    }
    return record;
}

bool CTransferManager::StartTransfer(std::int32_t type, const std::string& transferId,
                                     const std::wstring& param, bool retryTransfer,
                                     std::int32_t retryTransferCount, const std::string& origin,
                                     const std::string& referer, bool execute)
{
    CTrayProcess::ReadAgentConfiguration(); // the agent may have changed it since
    const std::shared_ptr<CTransferBaseInfo> record = CreateTransferBaseInfo(
        type, transferId, param, retryTransfer, retryTransferCount, origin, referer, execute);
    if (!record)
        return false;
    return StartJob(record->GetTransferInfoType(), record);
}

bool CTransferManager::StartJob(std::int32_t type, const std::shared_ptr<CTransferBaseInfo>& record)
{
    const std::string id = record->GetTransferId();
    std::lock_guard<std::mutex> lock(m_mapMutex);
    JobMap* map = MapOf(type);
    if (!map)
        return false;
    const auto found = map->find(id);
    if (found == map->end()) {
        const std::shared_ptr<TrayJobFactory> factory = JobFactorySlot().Get();
        auto process = CTrayProcess::Instance();
        std::shared_ptr<CTrayTransferJob> job =
            factory ? (*factory)(record, process->GetTolvagentPath(), process->GetSqliteDbPath()) : nullptr;
        if (!job)
            return false;
        (*map)[id] = job;
        // A job that cannot start would otherwise sit in its map for good,
        // neither running nor paused, deaf to starts and cancels.
        if (!job->Run()) {
            map->erase(id);
            return false;
        }
        return true;
    }
    const std::shared_ptr<CTrayTransferJob>& job = found->second;
    if (job->IsPause() && !job->IsRunning()) {
        if (!IsPageKind(type))
            job->IsRetryTransfer(true);
        job->IsResume(true);
        job->Run();
    }
    return true;
}

// ---- commands ----

CTransferManager::JobMap* CTransferManager::MapOf(std::int32_t type)
{
    switch (type) {
    case TRANSFER_INFO_TYPE_UPLOAD:
        return &m_uploads;
    case TRANSFER_INFO_TYPE_DOWNLOAD:
        return &m_downloads;
    case TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD:
        return &m_webpageUploads;
    case TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD:
        return &m_webpageDownloads;
    default:
        return nullptr;
    }
}

std::shared_ptr<CTrayTransferJob> CTransferManager::LockedFind(std::int32_t type,
                                                               const std::string& transferId)
{
    JobMap* map = MapOf(type);
    if (!map)
        return nullptr;
    const auto found = map->find(transferId);
    return found == map->end() ? nullptr : found->second;
}

std::shared_ptr<CTrayTransferJob> CTransferManager::FindJob(std::int32_t type, const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    return LockedFind(type, transferId);
}

bool CTransferManager::CancelTransfer(std::int32_t type, const std::string& transferId,
                                      bool terminateByCommand, bool stopRetryTransfer)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    const std::shared_ptr<CTrayTransferJob> found = LockedFind(type, transferId);
    if (!found)
        return false;
    CTrayTransferJob& job = *found;
    if (!IsPageKind(type)) {
        job.Terminate(false, terminateByCommand, stopRetryTransfer);
    } else if (job.GetTransferState() == WEBPAGE_TRANSFER_PAUSE) {
        // A paused page job has no thread to end: clear what it made and
        // mark it, so that its erase item removes it at once.
        job.CancelWhilePaused();
        job.SetEnableEraseTransferThread(true);
        job.SendEraseTransferThreadEvent();
    } else {
        job.Terminate(false, false, false);
    }
    return true;
}

bool CTransferManager::PauseTransfer(std::int32_t type, const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    const std::shared_ptr<CTrayTransferJob> found = LockedFind(type, transferId);
    if (!found)
        return false;
    found->Terminate(true, false, false);
    return true;
}

void CTransferManager::CancelAllUploadThread()
{
    CancelMaps({TRANSFER_INFO_TYPE_UPLOAD}, true);
}

void CTransferManager::CancelAllDownloadThread()
{
    CancelMaps({TRANSFER_INFO_TYPE_DOWNLOAD}, true);
}

void CTransferManager::CancelAllWebpageUploadThread()
{
    CancelMaps({TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD}, true);
}

void CTransferManager::CancelAllWebpageDownloadThread()
{
    CancelMaps({TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD}, true);
}

void CTransferManager::CancelAllTransfer()
{
    CancelMaps({TRANSFER_INFO_TYPE_UPLOAD, TRANSFER_INFO_TYPE_DOWNLOAD, TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD,
                TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD},
               false);
}

void CTransferManager::CancelMaps(const std::vector<std::int32_t>& types, bool clearPaused)
{
    struct Stopped {
        std::int32_t type;
        std::string id;
        std::shared_ptr<CTrayTransferJob> job;
    };
    std::vector<Stopped> stopped;
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        for (std::int32_t type : types) {
            for (const auto& entry : *MapOf(type)) {
                // As at a single cancel: a paused page job has no engine to
                // clear what it made.
                if (clearPaused && IsPageKind(type) &&
                    entry.second->GetTransferState() == WEBPAGE_TRANSFER_PAUSE)
                    entry.second->CancelWhilePaused();
                entry.second->Terminate(false, false, false);
                m_stopping.insert(entry.second);
                stopped.push_back({type, entry.first, entry.second});
            }
        }
    }
    // Outside the lock: the jobs' threads may still call CancelTransfer.
    for (const Stopped& item : stopped)
        item.job->join();
    std::lock_guard<std::mutex> lock(m_mapMutex);
    for (const Stopped& item : stopped) {
        m_stopping.erase(item.job);
        JobMap& map = *MapOf(item.type);
        const auto found = map.find(item.id);
        if (found != map.end() && found->second == item.job)
            map.erase(found);
    }
}

bool CTransferManager::GetWebpageUploadTransferState(const std::string& transferId, std::string& reply)
{
    return GetWebpageTransferState(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, transferId, reply);
}

bool CTransferManager::GetWebpageDownloadTransferState(const std::string& transferId, std::string& reply)
{
    return GetWebpageTransferState(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, transferId, reply);
}

bool CTransferManager::GetWebpageTransferState(std::int32_t type, const std::string& transferId,
                                               std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    JobMap& map = *MapOf(type);
    const auto found = map.find(transferId);
    if (found == map.end())
        return true;
    CTrayTransferJob& job = *found->second;
    std::wstring stateText;
    const eWebpageTransferState state = job.GetWebpageTransferState(stateText);

    WDocument document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember(L"webpageTransferState", static_cast<int>(state), allocator);
    document.AddMember(L"transferStateString", WValue(stateText.c_str(), allocator), allocator);
    reply = WideToUtf8(WriteJson(document));

    bool markForErase = false;
    if (IsFinalState(state)) {
        PostErase(type, transferId);
        markForErase = true;
    } else if (job.IsNeedRetryTransfer()) {
        job.IsNeedRetryTransfer(false);
        markForErase = true;
    }
    if (markForErase && job.SetEnableEraseTransferThread(true))
        map.erase(found);
    return true;
}

bool CTransferManager::AddDownloadFiles(const std::string& transferId, const std::wstring& fileListJson)
{
    // The hand-over runs outside the map lock; the job stays alive with it.
    const std::shared_ptr<CTrayTransferJob> job = FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, transferId);
    if (job)
        job->AddDownloadFiles(fileListJson);
    return job != nullptr;
}

bool CTransferManager::AddMakeFilesInfo(const std::string& transferId, const std::wstring& fileInfoJson)
{
    const std::shared_ptr<CTrayTransferJob> job = FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, transferId);
    if (job)
        job->AddMakeFilesInfo(fileInfoJson);
    return job != nullptr;
}

// ---- work items ----

void CTransferManager::PushEraseTransfer(const std::shared_ptr<CTransferBaseInfo>& request)
{
    m_queue.Push(CActivateTransferItem(ACTIVATE_ERASE_TRANSFER, request));
}

void CTransferManager::PushAllTerminateTransfer(bool terminate)
{
    // The queue's lock orders this write before the work thread's read.
    m_terminate = terminate;
    m_queue.Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_TRANSFER));
}

void CTransferManager::join()
{
    JoinEngineThread(m_thread);
}

void CTransferManager::Entry()
{
    for (;;) {
        const CActivateTransferItem item = m_queue.Pop();
        switch (item.GetActivateTransferType()) {
        case ACTIVATE_ALL_TERMINATE_TRANSFER:
            CancelAllTransfer();
            if (m_terminate)
                return;
            break;
        case ACTIVATE_ERASE_TRANSFER:
            EraseTransfer(item.GetTransferInfo());
            break;
        default:
            break; // the manager queues no other kind
        }
    }
}

void CTransferManager::EraseTransfer(const std::shared_ptr<CTransferBaseInfo>& request)
{
    if (!request)
        return;
    const std::int32_t type = request->GetTransferInfoType();
    const std::string id = request->GetTransferId();
    std::lock_guard<std::mutex> lock(m_mapMutex);
    JobMap* map = MapOf(type);
    if (!map)
        return;
    const auto found = map->find(id);
    if (found == map->end() || m_stopping.count(found->second) != 0)
        return;
    if (!IsPageKind(type)) {
        PostErase(type, id);
        map->erase(found);
    } else if (found->second->SetEnableEraseTransferThread(true)) {
        map->erase(found);
    }
}
