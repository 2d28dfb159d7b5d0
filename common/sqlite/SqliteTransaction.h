#pragma once

#include <string>

class SqliteConnection;

// One transaction on a connection: begun by the constructor, ended by
// Commit, rolled back when the object goes away without a commit.
class SqliteTransaction {
public:
    enum class Mode { Deferred, Immediate };

    explicit SqliteTransaction(SqliteConnection& connection, Mode mode = Mode::Immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // False when the transaction could not begin.
    bool IsActive() const { return m_active; }
    // False when the transaction was not active or the commit failed; a
    // failed commit is rolled back by the destructor.
    bool Commit();
    const std::string& ErrorMessage() const { return m_error; }

private:
    SqliteConnection& m_connection;
    bool m_active = false;
    std::string m_error;
};

// A savepoint inside a transaction the caller holds: begun by the
// constructor, kept by Release, and what was written since undone when the
// object goes away without a release (the transaction goes on).
class SqliteSavepoint {
public:
    explicit SqliteSavepoint(SqliteConnection& connection);
    ~SqliteSavepoint();
    SqliteSavepoint(const SqliteSavepoint&) = delete;
    SqliteSavepoint& operator=(const SqliteSavepoint&) = delete;

    bool IsActive() const { return m_active; }
    bool Release();

private:
    SqliteConnection& m_connection;
    bool m_active = false;
};
