#pragma once

// Directory monitors: folders that the cloud dispatch service asked to have
// watched. Each monitor runs the reader of the folder watch alone and, after
// every read that held a named event, sends one notice
// {"uuid", "deviceId", "action": "insertDirectoryMonitor"} to the service.
// Monitors are saved in "fileInfo/directoryMonitor" and restarted once per
// agent run.

#include "common/util/Singleton.h"
#include "engine/monitor/FolderWatch.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class SqliteConnection;

// Hands one notice (JSON text) to the cloud dispatch service; true when it
// was written.
using DirectoryNoticeSender = std::function<bool(const std::wstring& notice)>;

class CDirectoryMonitoringThread : public CFolderWatch {
public:
    CDirectoryMonitoringThread(const std::wstring& monitorId, const std::wstring& deviceId,
                               const std::wstring& monitoringPath, DirectoryNoticeSender sender);
    ~CDirectoryMonitoringThread() override;

    bool Run() { return RunReader(); }
    const std::wstring& GetUuid() const { return m_monitorId; }
    const std::wstring& GetUniqueId() const { return m_deviceId; }
    const std::wstring& GetMonitoringPath() const { return GetMonitoredRoot(); }
    // The notice of this monitor, compact JSON.
    std::wstring Notice() const;

protected:
    void OnBatchEnd() override;

private:
    const std::wstring m_monitorId;
    const std::wstring m_deviceId;
    DirectoryNoticeSender m_sender;
};

class CDirectoryMonitorManager : public CSingleton<CDirectoryMonitorManager> {
public:
    CDirectoryMonitorManager();
    // Stops every monitor (the rows stay) and closes the store.
    ~CDirectoryMonitorManager();

    void SetSqlitePath(const std::string& databaseFolder);
    // The agent's unique id (device id of new monitors) and the notice's way
    // to the service; each empty until set.
    void SetDeviceIdSource(std::function<std::string()> source);
    void SetNoticeSender(DirectoryNoticeSender sender);

    bool CreateDirectoryMonitorTable();
    std::wstring InsertDirectoryMonitoringThread(const std::wstring& monitorId,
                                                 const std::wstring& monitoringPath, bool sendFileInfo,
                                                 bool save);
    std::wstring RemoveDirectoryMonitoringThread(const std::wstring& monitorId);
    void RemoveAllDirectoryMonitoringThread(bool deleteRows);
    void RunAllDirectoryMonitoringThread();
    bool IsRunning(const std::wstring& monitorId);

    bool InsertDirectoryMonitorInfo(const std::string& monitorId, const std::wstring& monitoringPath);
    bool InsertDirectoryMonitorInfo(const std::wstring& monitorId, const std::wstring& monitoringPath);
    bool DeleteDirectoryMonitorTable(const std::string& monitorId);
    bool DeleteAllDirectoryMonitorTable();
    std::map<std::string, std::wstring> SelectAllDirectoryMonitorInfo();

private:
    std::string DeviceId();

    std::mutex m_storeLock;
    std::unique_ptr<SqliteConnection> m_store;
    std::string m_databaseFolder;
    std::mutex m_hooksLock;
    std::function<std::string()> m_deviceIdSource;
    DirectoryNoticeSender m_sender;
    // Changes of the running monitors never interleave.
    std::mutex m_monitorsLock;
    std::map<std::wstring, std::shared_ptr<CDirectoryMonitoringThread>> m_monitors;
};
