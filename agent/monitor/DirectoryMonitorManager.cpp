#include "agent/monitor/DirectoryMonitorManager.h"

#include "common/constants/ConfigNames.h"
#include "common/constants/FileRecordNames.h"
#include "common/file/PrivateFiles.h"
#include "common/json/JsonWriter.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/database/TransferStoreRegistry.h"

#include <vector>

// ---- One monitor ----

CDirectoryMonitoringThread::CDirectoryMonitoringThread(const std::wstring& monitorId,
                                                       const std::wstring& deviceId,
                                                       const std::wstring& monitoringPath,
                                                       DirectoryNoticeSender sender)
    : CFolderWatch(WideToUtf8(monitorId), monitoringPath), m_monitorId(monitorId), m_deviceId(deviceId),
      m_sender(std::move(sender))
{
}

CDirectoryMonitoringThread::~CDirectoryMonitoringThread()
{
    StopAndJoin();
}

std::wstring CDirectoryMonitoringThread::Notice() const
{
    WDocument notice(rapidjson::kObjectType);
    WAllocator& allocator = notice.GetAllocator();
    notice.AddMember(L"uuid", WValue(m_monitorId.c_str(), allocator), allocator);
    notice.AddMember(L"deviceId", WValue(m_deviceId.c_str(), allocator), allocator);
    notice.AddMember(L"action", L"insertDirectoryMonitor", allocator);
    return WriteJson(notice);
}

void CDirectoryMonitoringThread::OnBatchEnd()
{
    // Undelivered notices are dropped; the next batch sends a new one.
    if (m_sender)
        m_sender(Notice());
}

// ---- The manager ----

CDirectoryMonitorManager::CDirectoryMonitorManager() = default;

CDirectoryMonitorManager::~CDirectoryMonitorManager()
{
    RemoveAllDirectoryMonitoringThread(false);
}

void CDirectoryMonitorManager::SetSqlitePath(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_databaseFolder = databaseFolder;
}

void CDirectoryMonitorManager::SetDeviceIdSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_deviceIdSource = std::move(source);
}

void CDirectoryMonitorManager::SetNoticeSender(DirectoryNoticeSender sender)
{
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_sender = std::move(sender);
}

std::string CDirectoryMonitorManager::DeviceId()
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(m_hooksLock);
        source = m_deviceIdSource;
    }
    return source ? source() : std::string();
}

bool CDirectoryMonitorManager::CreateDirectoryMonitorTable()
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store) {
        const std::string folder =
            AppendPathToString(m_databaseFolder, std::string(DIRECTORYMONITOR_DB_FOLDER_NAME));
        if (!MakePrivateFolders(folder))
            return false;
        m_store =
            SqliteConnection::Open(AppendPathToString(folder, std::string(DIRECTORYMONITOR_DB_FILE_NAME)),
                                   SqliteConnection::kReadWriteCreate);
        if (!m_store)
            return false;
    }
    static const std::string create =
        std::string("CREATE TABLE IF NOT EXISTS ") + DIRECTORYMONITOR_TABLE_NAME + " (" + UUID_COLUMN_NAME +
        " TEXT PRIMARY KEY, " + DIRECTORYMONITOR_FILEPATH_COLUMN_NAME + " TEXT);";
    return m_store->Execute(create);
}

std::wstring CDirectoryMonitorManager::InsertDirectoryMonitoringThread(const std::wstring& monitorId,
                                                                       const std::wstring& monitoringPath,
                                                                       bool, bool save)
{
    std::lock_guard<std::mutex> lock(m_monitorsLock);
    std::shared_ptr<CDirectoryMonitoringThread> replaced;
    const auto running = m_monitors.find(monitorId);
    if (running != m_monitors.end()) {
        replaced = running->second;
        m_monitors.erase(running);
        replaced->StopAndJoin();
    }
    DirectoryNoticeSender sender;
    {
        std::lock_guard<std::mutex> hooks(m_hooksLock);
        sender = m_sender;
    }
    auto monitor = std::make_shared<CDirectoryMonitoringThread>(monitorId, Utf8ToWide(DeviceId()),
                                                                monitoringPath, std::move(sender));
    // Registered and saved even when no thread started.
    monitor->Run();
    m_monitors[monitorId] = monitor;
    if (save)
        InsertDirectoryMonitorInfo(monitorId, monitoringPath);
    return std::wstring();
}

std::wstring CDirectoryMonitorManager::RemoveDirectoryMonitoringThread(const std::wstring& monitorId)
{
    std::shared_ptr<CDirectoryMonitoringThread> removed;
    {
        std::lock_guard<std::mutex> lock(m_monitorsLock);
        const auto running = m_monitors.find(monitorId);
        if (running != m_monitors.end()) {
            removed = running->second;
            m_monitors.erase(running);
            removed->StopAndJoin();
        }
        DeleteDirectoryMonitorTable(WideToUtf8(monitorId));
    }
    return std::wstring();
}

void CDirectoryMonitorManager::RemoveAllDirectoryMonitoringThread(bool deleteRows)
{
    std::lock_guard<std::mutex> lock(m_monitorsLock);
    for (auto& monitor : m_monitors)
        monitor.second->IsTerminate(true);
    for (auto& monitor : m_monitors)
        monitor.second->join();
    m_monitors.clear();
    if (deleteRows)
        DeleteAllDirectoryMonitorTable();
}

void CDirectoryMonitorManager::RunAllDirectoryMonitoringThread()
{
    if (DeviceId().empty())
        return;
    for (const auto& saved : SelectAllDirectoryMonitorInfo())
        InsertDirectoryMonitoringThread(Utf8ToWide(saved.first), saved.second, false, true);
}

bool CDirectoryMonitorManager::IsRunning(const std::wstring& monitorId)
{
    std::lock_guard<std::mutex> lock(m_monitorsLock);
    return m_monitors.count(monitorId) != 0;
}

bool CDirectoryMonitorManager::InsertDirectoryMonitorInfo(const std::string& monitorId,
                                                          const std::wstring& monitoringPath)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql =
        InsertSql(DIRECTORYMONITOR_TABLE_NAME, {UUID_COLUMN_NAME, DIRECTORYMONITOR_FILEPATH_COLUMN_NAME},
                  UUID_COLUMN_NAME, {DIRECTORYMONITOR_FILEPATH_COLUMN_NAME});
    SqliteStatement insert = m_store->Prepare(sql);
    insert.BindText(1, monitorId).BindText(2, CTransferInfoDBManager::EncryptText(monitorId, monitoringPath));
    return RunLogged(insert);
}

bool CDirectoryMonitorManager::InsertDirectoryMonitorInfo(const std::wstring& monitorId,
                                                          const std::wstring& monitoringPath)
{
    return InsertDirectoryMonitorInfo(WideToUtf8(monitorId), monitoringPath);
}

bool CDirectoryMonitorManager::DeleteDirectoryMonitorTable(const std::string& monitorId)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql =
        std::string("DELETE FROM ") + DIRECTORYMONITOR_TABLE_NAME + " WHERE " + UUID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_store->Prepare(sql);
    remove.BindText(1, monitorId);
    return RunLogged(remove);
}

bool CDirectoryMonitorManager::DeleteAllDirectoryMonitorTable()
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql = std::string("DELETE FROM ") + DIRECTORYMONITOR_TABLE_NAME + ";";
    SqliteStatement remove = m_store->Prepare(sql);
    return RunLogged(remove);
}

std::map<std::string, std::wstring> CDirectoryMonitorManager::SelectAllDirectoryMonitorInfo()
{
    std::map<std::string, std::wstring> saved;
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store)
        return saved;
    static const std::string sql = std::string("SELECT ") + UUID_COLUMN_NAME + ", " +
                                   DIRECTORYMONITOR_FILEPATH_COLUMN_NAME + " FROM " +
                                   DIRECTORYMONITOR_TABLE_NAME + ";";
    SqliteStatement select = m_store->Prepare(sql);
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return saved;
    for (const SqliteRows::Row& row : rows.rows) {
        const std::string monitorId = row[0].value_or(std::string());
        const std::string stored = row[1].value_or(std::string());
        const std::wstring path = CTransferInfoDBManager::DecryptText(monitorId, stored);
        if (!monitorId.empty() && !path.empty())
            saved[monitorId] = path;
    }
    return saved;
}
