#pragma once

// The upload of failed transfers' logs. Jobs of both programs queue a row
// (transfer id, send-log URL, per-transfer log folder) in
// "transferInfo/log"; the agent's thread uploads each queued log with the
// upload engine, one single-slice file at a time on one session, and deletes
// the row once the upload completed. After a failed upload it stops until the
// next start of the agent.

#include "common/util/Singleton.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/thread/thread.hpp>

class CUploadManagerThread;
class SqliteConnection;

class CSendLogTransferManager : public CSingleton<CSendLogTransferManager> {
public:
    CSendLogTransferManager();
    ~CSendLogTransferManager();
    // Stops the thread (and its job), waits for it, then lets go.
    static void FreeInstance();

    void SetSqlitePath(const std::string& databaseFolder);
    bool CreateLogTable();
    // Starts the upload thread once.
    void RunTransfer();

    bool InsertLogInfo(const std::string& transferId, const std::wstring& sendLogUrl,
                       const std::wstring& logPath);
    bool UpdateCount(const std::string& transferId, int count);
    // The next row: fewest failures first, then in stored order.
    bool GetLogInfo(int skip, std::string& transferId, std::wstring& url, std::wstring& path, int& count);
    bool DeleteLogTable(const std::string& transferId);
    void TransferCompleted(const std::string& transferId);
    void TransferError(const std::string& transferId, int count);

    bool IsTerminate() const;
    void IsTerminate(bool terminate);
    void NotifyWait();

    // Whether path is the per-transfer log folder of the id: ".../TOLVANE/<id>"
    // with no symbolic link on the way.
    static bool IsTransferLogFolder(const std::string& transferId, const std::wstring& path);

private:
    void Entry();
    // One upload of the row; returns once the job has ended.
    void Upload(const std::string& transferId, const std::wstring& url, const std::wstring& path, int count,
                bool isNonEmptyFolder);

    mutable std::shared_mutex m_stateLock;
    bool m_terminate = false;
    std::shared_ptr<CUploadManagerThread> m_job;

    std::string m_databaseFolder;
    std::mutex m_databaseMutex;
    std::unique_ptr<SqliteConnection> m_database;

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakePending = false;

    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
};
