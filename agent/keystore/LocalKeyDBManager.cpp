#include "agent/keystore/LocalKeyDBManager.h"

#include "common/constants/ConfigNames.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Utility.h"

CLocalKeyDBManager::CLocalKeyDBManager() = default;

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
    if (!MakePrivateFolders(folder))
        return false;
    std::string file = AppendPathToString(folder, std::string(LOCALKEY_DB_FILE_NAME));

    m_db = SqliteConnection::Open(file, SqliteConnection::kReadWriteCreate);
    return m_db != nullptr;
}

bool CLocalKeyDBManager::CreateLocalKeyTable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db && !OpenDatabase())
        return false;
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + LOCALKEY_TABLE_NAME + " (" +
                      LOCALKEY_NAME_COLUMN_NAME + " TEXT PRIMARY KEY, " + LOCALKEY_INFO_COLUMN_NAME +
                      " TEXT);";
    return m_db->Execute(sql);
}

void CLocalKeyDBManager::CloseLocalKeyTable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_db.reset();
}

SqliteStatement CLocalKeyDBManager::Prepare(const std::string& sql, std::initializer_list<std::string> texts)
{
    SqliteStatement statement = m_db->Prepare(sql);
    if (!statement.IsValid()) {
        LogErrorLine(statement.ErrorMessage());
        return statement;
    }
    int index = 1;
    for (const std::string& text : texts)
        statement.BindText(index++, text);
    return statement;
}

bool CLocalKeyDBManager::Execute(const std::string& sql, std::initializer_list<std::string> texts)
{
    SqliteStatement statement = Prepare(sql, texts);
    if (!statement.IsValid())
        return false;
    if (!statement.Run()) {
        LogErrorLine(statement.ErrorMessage());
        return false;
    }
    return true;
}

bool CLocalKeyDBManager::InsertLocalKey(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || name.empty() || value.empty())
        return false;
    std::string sql = std::string("INSERT INTO ") + LOCALKEY_TABLE_NAME + " (" + LOCALKEY_NAME_COLUMN_NAME +
                      ", " + LOCALKEY_INFO_COLUMN_NAME + ") VALUES (?1, ?2) ON CONFLICT(" +
                      LOCALKEY_NAME_COLUMN_NAME + ") DO UPDATE SET " + LOCALKEY_INFO_COLUMN_NAME +
                      " = excluded." + LOCALKEY_INFO_COLUMN_NAME + ";";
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
    SqliteStatement statement = Prepare(sql, {name});
    if (!statement.IsValid())
        return result;
    SqliteStatement::StepResult step;
    while ((step = statement.Step()) == SqliteStatement::StepResult::Row) {
        if (!statement.IsNull(0))
            result = statement.Text(0);
    }
    if (step != SqliteStatement::StepResult::Done) {
        LogErrorLine(statement.ErrorMessage());
        return std::string();
    }
    return result;
}

bool CLocalKeyDBManager::DeleteLocalKey(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || name.empty())
        return false;
    std::string sql =
        std::string("DELETE FROM ") + LOCALKEY_TABLE_NAME + " WHERE " + LOCALKEY_NAME_COLUMN_NAME + " = ?1;";
    return Execute(sql, {name});
}

void CLocalKeyDBManager::DeleteAllLocalKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db)
        return;
    Execute(std::string("DELETE FROM ") + LOCALKEY_TABLE_NAME + ";", {});
}
