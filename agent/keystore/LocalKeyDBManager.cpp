#include "agent/keystore/LocalKeyDBManager.h"

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<CLocalKeyDBManager> CLocalKeyDBManager::m_localKeyDBManager;

namespace {

constexpr const char* kPragmas =
    "PRAGMA synchronous = NORMAL; PRAGMA temp_store = memory; PRAGMA cache_size = 10000; "
    "PRAGMA auto_vacuum = 1; pragma journal_mode = WAL;";

// The values are other people's secrets: only the owner may list the folder or
// read the file. SQLite gives its journal files the mode of the main file.
bool MakePrivateFolder(const std::string& folder)
{
    boost::system::error_code error;
    boost::filesystem::create_directories(folder, error);
    if (error)
        return false;
    return ::chmod(folder.c_str(), S_IRWXU) == 0;
}

bool MakePrivateFile(const std::string& file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return ok;
}

} // namespace

void CLocalKeyDBManager::DatabaseCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

void CLocalKeyDBManager::StatementFinalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

std::shared_ptr<CLocalKeyDBManager> CLocalKeyDBManager::Instance()
{
    if (!m_localKeyDBManager)
        m_localKeyDBManager = std::make_shared<CLocalKeyDBManager>();
    return m_localKeyDBManager;
}

void CLocalKeyDBManager::FreeInstance()
{
    m_localKeyDBManager.reset();
}

CLocalKeyDBManager::~CLocalKeyDBManager()
{
    CloseLocalKeyTable();
}

void CLocalKeyDBManager::SetSqlitePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sqlitePath = path;
}

bool CLocalKeyDBManager::OpenDatabase()
{
    std::string folder = AppendPathToString(m_sqlitePath, std::string(LOCALKEY_DB_FOLDER_NAME));
    if (!MakePrivateFolder(folder))
        return false;
    std::string file = AppendPathToString(folder, std::string(LOCALKEY_DB_FILE_NAME));
    if (!MakePrivateFile(file))
        return false;

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
    if (rc != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db.get(), 500);
    sqlite3_exec(db.get(), kPragmas, nullptr, nullptr, nullptr);
    m_db = std::move(db);
    return true;
}

bool CLocalKeyDBManager::CreateLocalKeyTable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db && !OpenDatabase())
        return false;
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + LOCALKEY_TABLE_NAME + " (" +
                      LOCALKEY_NAME_COLUMN_NAME + " TEXT PRIMARY KEY, " + LOCALKEY_INFO_COLUMN_NAME + " TEXT);";
    return sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CLocalKeyDBManager::CloseLocalKeyTable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_db.reset();
}

void CLocalKeyDBManager::LogError(const char* text) const
{
    CTolvLog log;
    log.Write(LOG_LEVEL_ERROR, std::string(text) + "\r\n", 1);
}

CLocalKeyDBManager::Statement CLocalKeyDBManager::Prepare(const std::string& sql,
                                                          std::initializer_list<std::string> texts)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        LogError(sqlite3_errmsg(m_db.get()));
        return Statement();
    }
    Statement statement(raw);
    int index = 1;
    for (const std::string& text : texts)
        sqlite3_bind_text(statement.get(), index++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return statement;
}

bool CLocalKeyDBManager::Execute(const std::string& sql, std::initializer_list<std::string> texts)
{
    Statement statement = Prepare(sql, texts);
    if (!statement)
        return false;
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        LogError(sqlite3_errmsg(m_db.get()));
        return false;
    }
    return true;
}

bool CLocalKeyDBManager::InsertLocalKey(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || name.empty() || value.empty())
        return false;
    std::string sql = std::string("INSERT INTO ") + LOCALKEY_TABLE_NAME + " (" + LOCALKEY_NAME_COLUMN_NAME + ", " +
                      LOCALKEY_INFO_COLUMN_NAME + ") VALUES (?1, ?2) ON CONFLICT(" + LOCALKEY_NAME_COLUMN_NAME +
                      ") DO UPDATE SET " + LOCALKEY_INFO_COLUMN_NAME + " = excluded." + LOCALKEY_INFO_COLUMN_NAME +
                      ";";
    return Execute(sql, {name, value});
}

std::string CLocalKeyDBManager::SelectLocalKey(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string result;
    if (!m_db)
        return result;
    std::string sql = std::string("SELECT ") + LOCALKEY_INFO_COLUMN_NAME + " FROM " + LOCALKEY_TABLE_NAME +
                      " WHERE " + LOCALKEY_NAME_COLUMN_NAME + " = ?1;";
    Statement statement = Prepare(sql, {name});
    if (!statement)
        return result;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
            continue;
        const unsigned char* text = sqlite3_column_text(statement.get(), 0);
        int size = sqlite3_column_bytes(statement.get(), 0);
        result.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    }
    if (rc != SQLITE_DONE) {
        LogError(sqlite3_errmsg(m_db.get()));
        return std::string();
    }
    return result;
}

bool CLocalKeyDBManager::DeleteLocalKey(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || name.empty())
        return false;
    std::string sql = std::string("DELETE FROM ") + LOCALKEY_TABLE_NAME + " WHERE " + LOCALKEY_NAME_COLUMN_NAME +
                      " = ?1;";
    return Execute(sql, {name});
}

void CLocalKeyDBManager::DeleteAllLocalKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db)
        return;
    Execute(std::string("DELETE FROM ") + LOCALKEY_TABLE_NAME + ";", {});
}
