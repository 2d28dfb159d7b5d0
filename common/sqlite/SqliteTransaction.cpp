#include "common/sqlite/SqliteTransaction.h"

#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteStatement.h"

namespace {

// Through the connection's compiled statements: parsing the text again for
// every transaction cost about as much as a one-row write.
bool RunCompiled(SqliteConnection& connection, const char* sql, std::string* errorMessage)
{
    SqliteStatement statement = connection.Prepare(sql);
    if (statement.Run()) {
        return true;
    }
    if (errorMessage) {
        *errorMessage = statement.ErrorMessage();
    }
    return false;
}

} // namespace

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Mode mode) : m_connection(connection)
{
    m_active = RunCompiled(m_connection, mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;", &m_error);
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active) {
        RunCompiled(m_connection, "ROLLBACK;", nullptr);
    }
}

bool SqliteTransaction::Commit()
{
    if (!m_active) {
        return false;
    }
    if (!RunCompiled(m_connection, "COMMIT;", &m_error)) {
        return false;
    }
    m_active = false;
    return true;
}

SqliteSavepoint::SqliteSavepoint(SqliteConnection& connection) : m_connection(connection)
{
    m_active = RunCompiled(m_connection, "SAVEPOINT joined;", nullptr);
}

SqliteSavepoint::~SqliteSavepoint()
{
    if (m_active) {
        RunCompiled(m_connection, "ROLLBACK TO joined;", nullptr);
        RunCompiled(m_connection, "RELEASE joined;", nullptr);
    }
}

bool SqliteSavepoint::Release()
{
    if (!m_active || !RunCompiled(m_connection, "RELEASE joined;", nullptr)) {
        return false;
    }
    m_active = false;
    return true;
}
