#pragma once

// The one wrapper over SQLite: a connection opened with the settings every
// store of the programs shares, statements with typed bound parameters and
// transactions. SQLite's own types stay out of the headers.
//
//   std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(path, SqliteConnection::kReadWriteCreate);
//   SqliteStatement insert = db->Prepare("INSERT INTO t (a, b) VALUES (?1, ?2);");
//   insert.BindText(1, name).BindInteger(2, size);
//   if (!insert.Run()) log(insert.ErrorMessage());

#include <cstdint>
#include <memory>
#include <string>

#include "common/sqlite/SqliteStatement.h"

class SqliteCheckpointer;

class SqliteConnection {
public:
    // SQLite's open flags as numbers (checked against sqlite3.h where it is used).
    static constexpr int kReadOnly = 0x00000001;
    static constexpr int kReadWriteCreate = 0x00000006;
    static constexpr int kReadWriteCreateFullMutex = 0x00010006;

    // Every store waits this long for another connection's lock.
    static constexpr int kBusyTimeoutMilliseconds = 500;
    // The log's size in pages at which it is copied back into the store:
    // SQLite's own, 4 MiB.
    static constexpr int kLogCopyPages = 1000;
    // Settings run right after every open; their result is not looked at.
    // A log that starts afresh is cut back to 4 MiB, where its file stayed
    // as large as it had ever grown.
    static const char* const kOpenPragmas;

    // The library's process-wide settings, for a program's start before its
    // first connection opens (later, it changes nothing): no count of the
    // memory the library holds, which it keeps under one lock of the
    // process that every allocation of every connection takes, so the stores
    // that threads use at once queued on it inside their own locks.
    static void SetUpLibrary();

    // Opens (or creates, readable by the process's user only) the file, sets
    // the busy time-out and runs the open pragmas. Null when SQLite cannot open it; whatever handle SQLite
    // made is closed then.
    static std::unique_ptr<SqliteConnection> Open(const std::string& path, int flags);

    // Closes the handle once no statement of it is in use any more; SQLite
    // checkpoints the write-ahead log when this is the file's last connection.
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs statements that take no parameters and give no rows (schema
    // changes, pragmas). False on failure, with SQLite's message in
    // errorMessage when one is given.
    bool Execute(const std::string& sql, std::string* errorMessage = nullptr);

    // The statement for this text, compiled the first time it is asked for
    // and reused afterwards: every use gets it reset, with no bindings. Two
    // threads that use the same text at once get two compiled copies. An
    // invalid statement (with the error message) when it does not compile.
    SqliteStatement Prepare(const std::string& sql);

    // For a file that is removed right after its close, or whose next open
    // reads its log: the last close leaves the write-ahead log as it is
    // instead of copying it into the file and syncing both, a wait on the
    // disk. A remover takes the "-wal" and "-shm" files away too.
    void SkipCheckpointOnClose();

    // Commits leave the log to the checkpointer, which copies it back once
    // it holds pages pages, beside this connection and without the locks its
    // users hold (instead of the library's copy inside the commit at 1,000
    // pages). The checkpointer must outlive the connection.
    void CopyLogBeside(SqliteCheckpointer& checkpointer, int pages);

private:
    explicit SqliteConnection(std::shared_ptr<SqliteStatement::Pool> pool);

    std::shared_ptr<SqliteStatement::Pool> m_pool;
};
