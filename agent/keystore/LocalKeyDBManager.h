#pragma once

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

// Named text values that the cloud service deposits on the device and reads
// back later, kept in one small SQLite file of their own under the database
// folder. One connection per process, every statement under one lock.
class CLocalKeyDBManager {
public:
    static std::shared_ptr<CLocalKeyDBManager> Instance();
    static void FreeInstance();

    CLocalKeyDBManager() = default;
    ~CLocalKeyDBManager();
    CLocalKeyDBManager(const CLocalKeyDBManager&) = delete;
    CLocalKeyDBManager& operator=(const CLocalKeyDBManager&) = delete;

    void SetSqlitePath(const std::string& path);
    bool CreateLocalKeyTable();
    void CloseLocalKeyTable();

    bool InsertLocalKey(const std::string& name, const std::string& value);
    std::string SelectLocalKey(const std::string& name);
    bool DeleteLocalKey(const std::string& name);
    void DeleteAllLocalKey();

private:
    bool OpenDatabase();
    bool Execute(const std::string& sql, const std::string& first, const std::string& second, int boundCount);
    void LogError(const char* text) const;

    struct DatabaseCloser {
        void operator()(sqlite3* db) const;
    };

    static std::shared_ptr<CLocalKeyDBManager> m_localKeyDBManager;

    std::mutex m_mutex;
    std::string m_sqlitePath;
    std::unique_ptr<sqlite3, DatabaseCloser> m_db;
};
