#include "engine/monitor/RealTimeSchedule.h"

#include "common/constants/ConfigNames.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/database/TransferStoreRegistry.h"
#include "engine/monitor/FileDBManager.h"

#include <boost/filesystem.hpp>

#include <mutex>

namespace fs = boost::filesystem;

namespace {

std::wstring ParentFolder(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

void LogRefusedId(const std::string& scheduleId)
{
    LogErrorLine("real-time schedule id is no plain name: " + scheduleId);
}

} // namespace

// ---- The watch of one schedule ----

CRealTimeScheduleThread::CRealTimeScheduleThread(const std::string& scheduleId, const std::wstring& folder,
                                                 NewFileSender sender)
    : CFolderWatch(scheduleId, folder), m_sender(std::move(sender))
{
    CFileDBManager::Instance()->CreateFileTable(scheduleId);
}

CRealTimeScheduleThread::~CRealTimeScheduleThread()
{
    StopAndJoin();
    CFileDBManager::Instance()->CloseFileTable(GetOwnerId());
}

void CRealTimeScheduleThread::IsNewFile(bool isNew)
{
    std::unique_lock<std::shared_mutex> flag(m_flagLock);
    m_newFile = isNew;
    if (isNew) {
        std::unique_lock<std::shared_mutex> time(m_timeLock);
        m_detectionTime = CTolvClock::SteadyNow();
    }
}

bool CRealTimeScheduleThread::IsNewFile() const
{
    std::shared_lock<std::shared_mutex> flag(m_flagLock);
    return m_newFile;
}

bool CRealTimeScheduleThread::IsNewFile(const std::string& scheduleId, const std::wstring& path,
                                        std::uint64_t size)
{
    std::shared_ptr<CFileDBManager> store = CFileDBManager::Instance();
    CFileData known;
    if (store->SelectFileData(scheduleId, path, known))
        return known.GetFileSize() != size;
    CFileData folder;
    return store->SelectFileData(scheduleId, ParentFolder(path), folder);
}

void CRealTimeScheduleThread::Send(const std::string& scheduleId, const std::wstring&)
{
    if (m_sender)
        m_sender(scheduleId);
}

void CRealTimeScheduleThread::RecordEntry(const CChangedEntry& entry, EFolderChange change)
{
    bool test = false;
    if (change == EFolderChange::Modified)
        test = !entry.isFolder && entry.size != 0;
    else
        // Created and moved-in folders are judged as the scan judges them, so
        // a new sub-folder gives its notice at once.
        test = true;
    if (test && IsNewFile(GetOwnerId(), entry.fullPath, entry.size))
        m_batchMark = true;
}

void CRealTimeScheduleThread::OnBatchEnd()
{
    if (m_batchMark)
        IsNewFile(true);
    m_batchMark = false;
}

bool CRealTimeScheduleThread::ScanEntry(const std::wstring& fullPath, std::uint64_t size)
{
    if (!IsNewFile(GetOwnerId(), fullPath, size))
        return true;
    IsNewFile(true);
    return false;
}

void CRealTimeScheduleThread::SendDue(const std::string& ownerId, const std::wstring&)
{
    bool due = false;
    {
        std::unique_lock<std::shared_mutex> flag(m_flagLock);
        if (m_newFile) {
            std::optional<CTolvClock::SteadyTime> detected;
            {
                std::shared_lock<std::shared_mutex> time(m_timeLock);
                detected = m_detectionTime;
            }
            const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
            if (detected && now - *detected >= std::chrono::microseconds(1001000)) {
                m_newFile = false;
                due = true;
            }
        }
    }
    if (due)
        Send(ownerId, GetMonitoredRoot());
}

// ---- The manager ----

CRealTimeScheduleManager::CRealTimeScheduleManager() = default;

CRealTimeScheduleManager::~CRealTimeScheduleManager()
{
    Terminate();
}

void CRealTimeScheduleManager::FreeInstance()
{
    if (std::shared_ptr<CRealTimeScheduleManager> manager = CurrentInstance())
        manager->Terminate();
    CSingleton<CRealTimeScheduleManager>::FreeInstance();
}

void CRealTimeScheduleManager::SetSqlitePath(const std::string& databaseFolder)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    m_databaseFolder = databaseFolder;
}

void CRealTimeScheduleManager::IsTray(bool tray)
{
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    m_tray = tray;
}

void CRealTimeScheduleManager::SetNewFileSender(NewFileSender sender)
{
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    m_sender = std::move(sender);
}

bool CRealTimeScheduleManager::CreateRealTimeScheduleTable()
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store) {
        const std::string folder =
            AppendPathToString(m_databaseFolder, std::string(REALTIMESCHEDULE_DATA_DB_FOLDER_NAME));
        if (!MakePrivateFolders(folder))
            return false;
        m_store =
            SqliteConnection::Open(AppendPathToString(folder, std::string(REALTIMESCHEDULE_DB_FILE_NAME)),
                                   SqliteConnection::kReadWriteCreate);
        if (!m_store)
            return false;
    }
    static const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") +
                                      REALTIMESCHEDULE_TABLE_NAME + " (" +
                                      REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME + " TEXT PRIMARY KEY, " +
                                      REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME + " TEXT, " +
                                      REALTIMESCHEDULE_ISTRAY_COLUMN_NAME + " INTEGER DEFAULT 0);";
    return m_store->Execute(create);
}

bool CRealTimeScheduleManager::InsertRealTimeFolderInfo(const std::string& scheduleId,
                                                        const std::wstring& folder, bool tray)
{
    if (!IsPlainFolderName(scheduleId)) {
        LogRefusedId(scheduleId);
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql =
        InsertSql(REALTIMESCHEDULE_TABLE_NAME,
                  {REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME, REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME,
                   REALTIMESCHEDULE_ISTRAY_COLUMN_NAME},
                  REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME,
                  {REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME, REALTIMESCHEDULE_ISTRAY_COLUMN_NAME});
    SqliteStatement insert = m_store->Prepare(sql);
    insert.BindText(1, scheduleId)
        .BindText(2, CTransferInfoDBManager::EncryptText(scheduleId, folder))
        .BindInteger(3, tray ? 1 : 0);
    return RunLogged(insert);
}

bool CRealTimeScheduleManager::RemoveRealTimeFolderInfo(const std::string& scheduleId)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql = std::string("DELETE FROM ") + REALTIMESCHEDULE_TABLE_NAME + " WHERE " +
                                   REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_store->Prepare(sql);
    remove.BindText(1, scheduleId);
    return RunLogged(remove);
}

CRealTimeScheduleInfo
CRealTimeScheduleManager::ReadRow(const std::vector<std::string>& columns,
                                  const std::vector<std::optional<std::string>>& row) const
{
    std::string scheduleId;
    std::string storedFolder;
    bool tray = false;
    for (std::size_t column = 0; column < columns.size() && column < row.size(); ++column) {
        if (!row[column])
            continue;
        if (columns[column] == REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME)
            scheduleId = *row[column];
        else if (columns[column] == REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME)
            storedFolder = *row[column];
        else if (columns[column] == REALTIMESCHEDULE_ISTRAY_COLUMN_NAME)
            tray = *row[column] == "1";
    }
    CRealTimeScheduleInfo info;
    info.IsTray(tray);
    if (!storedFolder.empty()) {
        info.SetMonitoringPath(CTransferInfoDBManager::DecryptText(scheduleId, storedFolder));
        info.SetScheduleId(scheduleId);
    }
    return info;
}

CRealTimeScheduleInfo CRealTimeScheduleManager::GetMonitoringInfo(const std::string& scheduleId)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (scheduleId.empty() || !m_store)
        return CRealTimeScheduleInfo();
    static const std::string sql = std::string("SELECT * FROM ") + REALTIMESCHEDULE_TABLE_NAME + " WHERE " +
                                   REALTIMESCHEDULE_SCHEDULEID_COLUMN_NAME + " = ?1;";
    SqliteStatement select = m_store->Prepare(sql);
    select.BindText(1, scheduleId);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty())
        return CRealTimeScheduleInfo();
    CRealTimeScheduleInfo info = ReadRow(rows.columns, rows.rows.front());
    // The row's folder is opened with the id asked for.
    return info;
}

std::vector<CRealTimeScheduleInfo> CRealTimeScheduleManager::GetMonitoringInfoList()
{
    std::vector<CRealTimeScheduleInfo> list;
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return list;
    static const std::string sql = std::string("SELECT * FROM ") + REALTIMESCHEDULE_TABLE_NAME + ";";
    SqliteStatement select = m_store->Prepare(sql);
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return list;
    for (const SqliteRows::Row& row : rows.rows) {
        CRealTimeScheduleInfo info = ReadRow(rows.columns, row);
        if (!info.GetScheduleId().empty())
            list.push_back(std::move(info));
    }
    return list;
}

bool CRealTimeScheduleManager::StartSchedule(const std::string& scheduleId, const std::wstring& folder)
{
    if (!IsPlainFolderName(scheduleId)) {
        LogRefusedId(scheduleId);
        return false;
    }
    auto schedule = std::make_shared<CRealTimeScheduleThread>(scheduleId, folder, m_sender);
    if (!schedule->RunThread()) {
        schedule->StopAndJoin();
        return false;
    }
    m_schedules[scheduleId] = std::move(schedule);
    return true;
}

void CRealTimeScheduleManager::RunAllRealTimeSchedule()
{
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    for (const CRealTimeScheduleInfo& info : GetMonitoringInfoList()) {
        if (info.GetScheduleId().empty() || info.GetMonitoringPath().empty() || info.IsTray() != m_tray ||
            m_schedules.count(info.GetScheduleId()))
            continue;
        StartSchedule(info.GetScheduleId(), info.GetMonitoringPath());
    }
}

bool CRealTimeScheduleManager::RunThread(const std::string& scheduleId)
{
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    const CRealTimeScheduleInfo info = GetMonitoringInfo(scheduleId);
    if (info.GetScheduleId().empty() || info.GetMonitoringPath().empty() || info.IsTray() != m_tray)
        return false;
    if (m_schedules.count(scheduleId))
        return true;
    return StartSchedule(scheduleId, info.GetMonitoringPath());
}

bool CRealTimeScheduleManager::ExistThread(const std::string& scheduleId)
{
    std::shared_lock<std::shared_mutex> lock(m_scheduleLock);
    return m_schedules.count(scheduleId) != 0;
}

void CRealTimeScheduleManager::TerminateThread(const std::string& scheduleId)
{
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    const auto found = m_schedules.find(scheduleId);
    if (found == m_schedules.end())
        return;
    std::shared_ptr<CRealTimeScheduleThread> schedule = found->second;
    schedule->IsTerminate(true);
    m_schedules.erase(found);
    schedule->join();
}

void CRealTimeScheduleManager::Terminate()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_stopLock);
        m_stopping = true;
    }
    std::unique_lock<std::shared_mutex> lock(m_scheduleLock);
    for (auto& schedule : m_schedules)
        schedule.second->IsTerminate(true);
    for (auto& schedule : m_schedules)
        schedule.second->join();
    m_schedules.clear();
}
