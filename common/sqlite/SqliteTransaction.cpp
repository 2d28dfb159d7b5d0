#include "common/sqlite/SqliteTransaction.h"

#include "common/sqlite/SqliteConnection.h"

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Mode mode) : m_connection(connection)
{
    m_active = m_connection.Execute(mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;", &m_error);
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active) {
        m_connection.Execute("ROLLBACK;");
    }
}

bool SqliteTransaction::Commit()
{
    if (!m_active) {
        return false;
    }
    if (!m_connection.Execute("COMMIT;", &m_error)) {
        return false;
    }
    m_active = false;
    return true;
}
