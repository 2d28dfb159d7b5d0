#pragma once

// Real-time schedules: a schedule id tied to a local folder. Once an upload
// of the schedule has finished, the folder tree stays under watch; a file the
// schedule has not uploaded yet (by the new-file rule) followed by a quiet
// second gives one "newfile" notice with the schedule id. The agent and the
// tray program share the store "fileInfo/realTime"; each runs the rows whose
// tray flag matches its own and sends the notice its own way.

#include "common/util/Clock.h"
#include "common/util/Singleton.h"
#include "engine/monitor/FolderWatch.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class SqliteConnection;

// Sends the "newfile" notice of a schedule id; true when it went out.
using NewFileSender = std::function<bool(const std::string& scheduleId)>;

class CRealTimeScheduleInfo {
public:
    void SetScheduleId(const std::string& id) { m_scheduleId = id; }
    const std::string& GetScheduleId() const { return m_scheduleId; }
    void SetMonitoringPath(const std::wstring& path) { m_monitoringPath = path; }
    const std::wstring& GetMonitoringPath() const { return m_monitoringPath; }
    void IsTray(bool tray) { m_tray = tray; }
    bool IsTray() const { return m_tray; }

private:
    std::string m_scheduleId;
    std::wstring m_monitoringPath;
    bool m_tray = false;
};

class CRealTimeScheduleThread : public CFolderWatch {
public:
    // Opens the schedule's monitored-file store.
    CRealTimeScheduleThread(const std::string& scheduleId, const std::wstring& folder, NewFileSender sender);
    // Stops and joins the threads, then closes the monitored-file store.
    ~CRealTimeScheduleThread() override;

    void IsNewFile(bool isNew);
    bool IsNewFile() const;
    // The new-file rule: a path the schedule recorded with another size, or
    // one it has not recorded in a folder it has recorded.
    static bool IsNewFile(const std::string& scheduleId, const std::wstring& path, std::uint64_t size);
    void Send(const std::string& scheduleId, const std::wstring& folder);

protected:
    void RecordEntry(const CChangedEntry& entry, EFolderChange change) override;
    void OnBatchEnd() override;
    bool ScanEntry(const std::wstring& fullPath, std::uint64_t size) override;
    void SendDue(const std::string& ownerId, const std::wstring& normalizedRoot) override;

private:
    NewFileSender m_sender;
    mutable std::shared_mutex m_flagLock;
    bool m_newFile = false;
    mutable std::shared_mutex m_timeLock;
    std::optional<CTolvClock::SteadyTime> m_detectionTime; // monotonic
    bool m_batchMark = false;
};

class CRealTimeScheduleManager : public CSingleton<CRealTimeScheduleManager> {
public:
    CRealTimeScheduleManager();
    ~CRealTimeScheduleManager();
    // Stops every schedule, then lets go of the singleton.
    static void FreeInstance();

    void SetSqlitePath(const std::string& databaseFolder);
    // True in the tray program: it runs the rows marked for the tray.
    void IsTray(bool tray);
    // How this program sends "newfile"; schedules started later use it.
    void SetNewFileSender(NewFileSender sender);

    bool CreateRealTimeScheduleTable();
    bool InsertRealTimeFolderInfo(const std::string& scheduleId, const std::wstring& folder, bool tray);
    bool RemoveRealTimeFolderInfo(const std::string& scheduleId);
    CRealTimeScheduleInfo GetMonitoringInfo(const std::string& scheduleId);
    std::vector<CRealTimeScheduleInfo> GetMonitoringInfoList();

    void RunAllRealTimeSchedule();
    bool RunThread(const std::string& scheduleId);
    bool ExistThread(const std::string& scheduleId);
    void TerminateThread(const std::string& scheduleId);
    void Terminate();

private:
    CRealTimeScheduleInfo ReadRow(const std::vector<std::string>& columns,
                                  const std::vector<std::optional<std::string>>& row) const;
    // Starts a schedule under the schedule lock; true when it runs.
    bool StartSchedule(const std::string& scheduleId, const std::wstring& folder);

    mutable std::shared_mutex m_stopLock;
    bool m_stopping = false;
    std::shared_mutex m_storeLock;
    std::unique_ptr<SqliteConnection> m_store;
    std::string m_databaseFolder;
    bool m_tray = false;
    NewFileSender m_sender;
    std::shared_mutex m_scheduleLock;
    std::map<std::string, std::shared_ptr<CRealTimeScheduleThread>> m_schedules;
};
