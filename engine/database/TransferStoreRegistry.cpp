#include "engine/database/TransferStoreRegistry.h"
#include "common/thread/ThreadName.h"

#include <fcntl.h>

#include <string>
#include <system_error>

#include <boost/filesystem.hpp>

#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "common/system/ProcessMemory.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"

namespace fs = boost::filesystem;

bool CheckTransferFolderName(const std::string& transferId)
{
    if (IsPlainFolderName(transferId)) {
        return true;
    }
    LogErrorLine("Transfer store refused: the transfer id is no plain folder name");
    return false;
}

TransferStoreRegistry::TransferStoreRegistry(const char* fileName, int openFlags, TableSetup setup)
    : m_fileName(fileName), m_openFlags(openFlags), m_setup(std::move(setup)),
      m_joined([this](const std::vector<CJoinedWrites::Pending*>& batch) { RunJoined(batch); })
{
}

TransferStoreRegistry::~TransferStoreRegistry() = default;

namespace {

const std::string kTransferStoreCheckpointPragma =
    "PRAGMA wal_autocheckpoint = " + std::to_string(SqliteConnection::kLogCopyPages) + ";";
// A negative size is KiB. The shared 10,000 pages (40 MiB) would fill with
// the rows of a job of 100,000 files and stay for the job's whole run, per
// store kind; a page read again comes from the system's cache instead.
const char* const kTransferStoreCachePragma = "PRAGMA cache_size = -2048;";

} // namespace

bool TransferStoreRegistry::Open(const std::string& transferStateFolder, const std::string& transferId,
                                 bool deleteFirst)
{
    if (!CheckTransferFolderName(transferId)) {
        return false;
    }
    auto found = m_handles.find(transferId);
    if (found != m_handles.end()) {
        return m_setup(*found->second);
    }
    const std::string folder = AppendPathToString(transferStateFolder, transferId);
    const std::string file = AppendPathToString(folder, std::string(m_fileName));
    if (!MakePrivateFolders(folder)) {
        return false;
    }
    boost::system::error_code error;
    if (deleteFirst && fs::exists(fs::symlink_status(file, error))) {
        fs::remove(file, error);
        if (error) {
            return false;
        }
    }
    std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(file, m_openFlags);
    if (!db || !m_setup(*db)) {
        return false;
    }
    // Its log is copied back at SQLite's own size, as the shared stores'
    // are, so that no log of a job of many files grows past a few MiB (at
    // 10,000 pages they held over 40 MiB each for the job's run); beside the
    // connection where a
    // checkpointer serves the registry, else under the store's lock.
    if (m_checkpointer)
        db->CopyLogBeside(*m_checkpointer, SqliteConnection::kLogCopyPages);
    else
        db->Execute(kTransferStoreCheckpointPragma);
    db->Execute(kTransferStoreCachePragma);
    m_handles[transferId] = std::move(db);
    return true;
}

SqliteConnection* TransferStoreRegistry::Find(const std::string& transferId) const
{
    auto found = m_handles.find(transferId);
    return found == m_handles.end() ? nullptr : found->second.get();
}

std::unique_ptr<SqliteConnection> TransferStoreRegistry::Close(const std::string& transferId)
{
    auto found = m_handles.find(transferId);
    if (found == m_handles.end()) {
        return nullptr;
    }
    std::unique_ptr<SqliteConnection> handle = std::move(found->second);
    m_handles.erase(found);
    handle->SkipCheckpointOnClose();
    return handle;
}

TransferStoreRegistry::Removed::~Removed()
{
    m_handle.reset();
    for (CTolvaneFile& file : m_files) {
        file.Close();
    }
}

void TransferStoreRegistry::Removed::Hold(const std::string& path, int flags)
{
    CTolvaneFile file;
    if (file.Open(path, flags | O_NOFOLLOW)) {
        m_files.push_back(file);
    }
}

RemovedStoreCloser::RemovedStoreCloser() = default;

RemovedStoreCloser::~RemovedStoreCloser()
{
    m_queue.Terminate(true);
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    m_queue.Clear();
}

void RemovedStoreCloser::Take(std::shared_ptr<TransferStoreRegistry::Removed> removed)
{
    if (!removed) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Started with the first store it is given: a manager that deletes
    // nothing (a forked process's among them) runs no thread for it.
    if (!m_thread.joinable() && !m_noThread) {
        try {
            m_thread = std::thread([this] {
                NameThisThread("store-closer");
                Entry();
            });
        } catch (const std::system_error&) {
            m_noThread = true;
            LogErrorLine("Removed stores are let go of where they are deleted: no thread for them");
        }
    }
    if (m_thread.joinable()) {
        m_queue.Push(std::move(removed));
    }
}

void RemovedStoreCloser::Entry()
{
    while (std::shared_ptr<TransferStoreRegistry::Removed> removed = m_queue.Pop()) {
        removed.reset();
        while (std::shared_ptr<TransferStoreRegistry::Removed> next = m_queue.TryPop()) {
            next.reset();
        }
        // A handle takes its page cache and statements with it, and it goes
        // after the job that held it gave back what was free at its end:
        // once no other store waits, their pages go back to the system too.
        ReturnFreeMemory();
    }
}

bool TransferStoreRegistry::Delete(const std::string& transferStateFolder, const std::string& transferId,
                                   Removed& removed)
{
    // The file goes at once: its close copies no log back and syncs nothing.
    auto found = m_handles.find(transferId);
    if (found != m_handles.end()) {
        found->second->SkipCheckpointOnClose();
        removed.m_handle = std::move(found->second);
        m_handles.erase(found);
    }
    if (!CheckTransferFolderName(transferId)) {
        return false;
    }
    const std::string folder = AppendPathToString(transferStateFolder, transferId);
    const std::string file = AppendPathToString(folder, std::string(m_fileName));
    boost::system::error_code error;
    // The log first: one left beside a store made anew under this name
    // would be replayed into it.
    for (const char* suffix : {"-wal", "-shm"}) {
        removed.Hold(file + suffix, O_RDONLY);
        fs::remove(file + suffix, error);
    }
    if (fs::exists(fs::symlink_status(file, error))) {
        removed.Hold(file, O_RDONLY);
        fs::remove(file, error);
        if (error) {
            return true;
        }
    }
    if (fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error) && !error) {
        removed.Hold(folder, O_RDONLY | O_DIRECTORY);
        fs::remove(folder, error);
    }
    return true;
}

void TransferStoreRegistry::CloseAll()
{
    m_handles.clear();
}

bool TransferStoreRegistry::IsOpen(const std::string& transferId) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_handles.count(transferId) != 0;
}

bool TransferStoreRegistry::WriteInOneTransaction(const std::string& transferId, const BatchWrite& write)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    SqliteConnection* db = Find(transferId);
    if (!db) {
        return false;
    }
    SqliteTransaction transaction(*db);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    if (!write(*db)) {
        return false;
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    return true;
}

bool TransferStoreRegistry::WriteJoined(const std::string& transferId, const BatchWrite& write)
{
    return m_joined.Write(transferId, write);
}

void TransferStoreRegistry::RunJoined(const std::vector<CJoinedWrites::Pending*>& batch)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    CJoinedWrites::RunPerConnection(batch,
                                    [this](const std::string& transferId) { return Find(transferId); });
}
