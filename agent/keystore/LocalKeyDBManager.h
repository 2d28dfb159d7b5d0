#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "common/util/Singleton.h"

class SqliteConnection;
class SqliteStatement;

// Named text values that the cloud service deposits on the device and reads
// back later, kept in one small SQLite file of their own under the database
// folder. One connection per process, every statement under one lock.
class CLocalKeyDBManager : public CSingleton<CLocalKeyDBManager> {
public:
    CLocalKeyDBManager();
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
    // The statement with the texts bound to ?1, ?2, ...; invalid (and the
    // SQLite error logged) when it does not compile.
    SqliteStatement Prepare(const std::string& sql, std::initializer_list<std::string> texts);
    // Runs a statement that returns no rows.
    bool Execute(const std::string& sql, std::initializer_list<std::string> texts);

    std::mutex m_mutex;
    std::string m_sqlitePath;
    std::unique_ptr<SqliteConnection> m_db;
};
