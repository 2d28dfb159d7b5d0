#pragma once

// The last-folder watch: after a command-started upload with a monitoring URL
// has completed, the folder it came from stays under watch, and every entry
// added or changed there (and whatever the upload did not send) is reported
// to that URL. One watch at a time, restarted from its store
// "fileInfo/lastFolder" at every start of the program.

#include "common/util/Clock.h"
#include "common/util/Singleton.h"
#include "engine/monitor/FolderWatch.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

class SqliteConnection;

struct CNewFileInfo {
    std::wstring fileName;
    std::uint64_t size = 0;
    bool isFolder = false;
    std::wstring subFolder;
    // When it was seen (monotonic); unset: due at the next tick.
    std::optional<CTolvClock::SteadyTime> timeStamp;
};

using NewFileBatch = std::map<std::wstring, CNewFileInfo>;

class CLastFolderMonitoringThread : public CFolderWatch {
public:
    CLastFolderMonitoringThread(const std::string& transferId, const std::wstring& monitoringPath,
                                const std::wstring& monitoringUrl);
    ~CLastFolderMonitoringThread() override;

    // Reports the batch to the monitoring URL and, after a 2xx reply, stores
    // its entries so that later scans know them.
    void Send(const std::string& transferId, const std::wstring& normalizedRoot, NewFileBatch& batch);

protected:
    void RecordEntry(const CChangedEntry& entry, EFolderChange change) override;
    void OnBatchEnd() override { Notify(); }
    bool ScanEntry(const std::wstring& fullPath, std::uint64_t size) override;
    void OnScanComplete() override;
    void SendDue(const std::string& ownerId, const std::wstring& normalizedRoot) override;

private:
    const std::wstring m_monitoringUrl;
    std::mutex m_pendingLock;
    NewFileBatch m_pending;
    // Touched by one walk at a time.
    NewFileBatch m_scanBatch;
};

class CLastFolderMonitoringManager : public CSingleton<CLastFolderMonitoringManager> {
public:
    CLastFolderMonitoringManager();
    ~CLastFolderMonitoringManager();
    // Stops the watch, then lets go of the singleton.
    static void FreeInstance();

    void SetSqlitePath(const std::string& databaseFolder);
    // The device id sent with every report ("_deviceId"); each program sets
    // its own. Empty until set.
    void SetDeviceIdSource(std::function<std::string()> source);
    std::string GetDeviceId() const;

    // (Re)starts the watch of the saved transfer.
    bool RunThread();
    // Stops the watch and makes the given transfer store the watch store.
    bool CopyLastFolderDb(const std::string& transferStorePath);
    void Terminate();

    bool CreateLastFolderTable();
    bool GetMonitoringInfo(std::string& transferId, std::wstring& monitoringPath,
                           std::wstring& monitoringUrl);
    bool IsNewFile(const std::string& transferId, const std::wstring& fullPath, std::uint64_t size);
    bool InsertLastFolderInfo(const std::string& transferId, const std::wstring& fullPath,
                              const std::wstring& name, std::uint64_t size,
                              const std::wstring& monitoringPath, const std::wstring& monitoringUrl);

private:
    bool CreateLastFolderTableLocked();
    void StopWatchLocked();

    std::shared_mutex m_storeLock;
    std::unique_ptr<SqliteConnection> m_store;
    std::string m_databaseFolder;
    std::shared_mutex m_threadLock;
    std::shared_ptr<CLastFolderMonitoringThread> m_watch;
    mutable std::mutex m_deviceIdLock;
    std::function<std::string()> m_deviceIdSource;
};
