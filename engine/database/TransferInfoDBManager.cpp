// The manager's frame: its life, its folders, the open convention of the
// global stores and the handle family of the per-transfer stores.
#include "engine/database/TransferInfoDBManager.h"

#include <cstdlib>

#include <boost/filesystem.hpp>

#include "common/constants/ConfigNames.h"
#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/file/PrivateFiles.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"

namespace {

// Opens, hands out, closes and deletes the SQLite stores behind transfers. Global stores are
// single connections opened through OpenGlobalStore, while the per-transfer ones live in seven
// registries, which map a transfer id to a connection and share the helpers CreateIn, CloseIn and
// DeleteIn. A registry gets a setup function, put together from the small builders here, that
// prepares the tables of a store. Changes to a registry are made under its exclusive lock, and
// connections taken out of it are let go of after the lock is released. The destructor stops the
// cleanup thread before it closes the stores.
TransferStoreRegistry::TableSetup TableOnly(const StoreTable& (*table)())
{
    return [table](SqliteConnection& db) { return CreateStoreTable(db, table()); };
}

// For tables whose layout has grown: creating the table leaves an existing one as it is, so the
// upgrade follows to bring an older one up to date. A table that cannot be created fails the
// setup; the outcome of the upgrade does not affect it.
TransferStoreRegistry::TableSetup TableAndUpgrade(const StoreTable& (*table)())
{
    return [table](SqliteConnection& db) {
        if (!CreateStoreTable(db, table())) {
            return false;
        }
        UpgradeStoreTable(db, table());
        return true;
    };
}

// The download stores look a file's rows up by its unique id: the file
// store at every store (to replace a row under an older key), the slice
// store at every file it schedules (to drop rows an earlier run left) and
// at every resume. Without the index a store still works, only slower: its
// failure is logged and the store opens.
TransferStoreRegistry::TableSetup WithUniqueIdIndex(TransferStoreRegistry::TableSetup setup,
                                                    const char* table)
{
    return [setup = std::move(setup), table](SqliteConnection& db) {
        // The wrapped setup runs first because the index needs its table to exist. IF NOT EXISTS
        // then makes the statement harmless on a store that already has the index.
        if (!setup(db)) {
            return false;
        }
        std::string error;
        if (!db.Execute(std::string("CREATE INDEX IF NOT EXISTS ") + table + "_uniqueId ON " + table + " (" +
                            FILEINFO_UNIQUE_ID_COLUMN_NAME + ");",
                        &error)) {
            LogStoreError(error);
        }
        return true;
    };
}

// The upload and download file stores name their transfer's requester in a
// table of its own. Without it a store still works, only names no
// requester (as a store of an earlier version): its failure is logged.
TransferStoreRegistry::TableSetup WithRequesterTable(TransferStoreRegistry::TableSetup setup)
{
    // The inner setup is moved into the returned function, so these wrappers can be nested and the
    // registry can keep the result after the constructor's temporaries are gone.
    return [setup = std::move(setup)](SqliteConnection& db) {
        if (!setup(db)) {
            return false;
        }
        if (!CreateStoreTable(db, RequesterTable())) {
            LogStoreError(std::string("the table ") + TRANSFER_REQUESTER_TABLE_NAME + " cannot be made");
        }
        return true;
    };
}

} // namespace

// Gives each registry its file name, open mode and table setup. Nested setups run from the inside
// out: for the download files the table is created and upgraded, then the index is added, then the
// requester table. The row objects at the end work on the registries they are given, so they
// depend on the same stores and not on copies.
CTransferInfoDBManager::CTransferInfoDBManager()
    : m_uploadFiles(TRANSFERUPLOADFILEINFO_DB_FILE_NAME, SqliteConnection::kReadWriteCreate,
                    WithRequesterTable(TableAndUpgrade(&UploadFileTable))),
      m_uploadSlices(TRANSFERUPLOADFILESLICE_DB_FILE_NAME, SqliteConnection::kReadWriteCreateFullMutex,
                     TableOnly(&UploadSliceTable)),
      m_sendRelaySlices(SENDRELAYFILESLICE_DB_FILE_NAME, SqliteConnection::kReadWriteCreateFullMutex,
                        TableAndUpgrade(&SendRelaySliceTable)),
      m_downloadFiles(TRANSFERDOWNLOADFILEINFO_DB_FILE_NAME, SqliteConnection::kReadWriteCreateFullMutex,
                      WithRequesterTable(WithUniqueIdIndex(TableAndUpgrade(&DownloadFileTable),
                                                           TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME))),
      m_downloadSlices(
          TRANSFERDOWNLOADFILESLICE_DB_FILE_NAME, SqliteConnection::kReadWriteCreateFullMutex,
          WithUniqueIdIndex(TableOnly(&DownloadSliceTable), TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME)),
      m_virtualFiles(VIRTUALFILEINFO_DB_FILE_NAME, SqliteConnection::kReadWriteCreate,
                     TableOnly(&VirtualFileTable)),
      m_lastFolders(LASTFOLDER_DB_FILE_NAME, SqliteConnection::kReadWriteCreate, TableOnly(&LastFolderTable)),
      m_uploadFileRows(m_uploadFiles, UploadFileRowShape()),
      m_downloadFileRows(m_downloadFiles, DownloadFileRowShape()),
      m_uploadSliceRows(m_uploadSlices, UploadSliceRowShape()),
      m_downloadSliceRows(m_downloadSlices, DownloadSliceRowShape())
{
    // Done in the constructor, before a store can be opened through the manager. A new registry
    // has to be added here, in the destructor and in IsTransferOpen, as the three lists are kept
    // by hand.
    for (TransferStoreRegistry* registry :
         {&m_uploadFiles, &m_uploadSlices, &m_downloadFiles, &m_downloadSlices, &m_sendRelaySlices,
          &m_virtualFiles, &m_lastFolders})
        registry->CopyLogsBeside(m_checkpointer);
}

CTransferInfoDBManager::~CTransferInfoDBManager()
{
    // The flag is set before the wake-up, so that the thread finds it set when it wakes.
    m_stop = true;
    if (m_cleanupThread) {
        {
            // Notifying under the wait mutex closes a gap: a thread that has checked the flag
            // under this mutex but is not yet waiting would otherwise miss the wake-up, and the
            // join below could hang until its wait ended by itself.
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_wakeUp.notify_all();
        }
        if (m_cleanupThread->joinable()) {
            // Joined before any store is closed, so the thread cannot have a connection closed
            // under it. The wait mutex is released by now, since the thread needs it back to leave
            // its wait.
            m_cleanupThread->join();
        }
    }
    m_baseDb.reset();
    m_downloadResumeDb.reset();
    m_domainDb.reset();
    m_relayDb.reset();
    // Every registry, so that each store still open has its write-ahead log
    // checkpointed by its last close (a closed one's waits for its next open).
    for (TransferStoreRegistry* registry :
         {&m_uploadFiles, &m_uploadSlices, &m_downloadFiles, &m_downloadSlices, &m_sendRelaySlices,
          &m_virtualFiles, &m_lastFolders}) {
        // The exclusive lock waits for statements still running under this registry's lock before
        // its connections go.
        std::unique_lock<std::shared_mutex> lock(registry->Mutex());
        registry->CloseAll();
    }
}

// Belongs before the first open: the folder is read when a store is opened, so a later change does
// not move a store that is already open.
void CTransferInfoDBManager::SetSqlitePath(const std::string& folder)
{
    m_sqlitePath = folder;
}

std::string CTransferInfoDBManager::TransferStateFolder() const
{
    return AppendPathToString(m_sqlitePath, std::string(TRANSFERINFO_DB_FOLDER_NAME));
}

// Opens a global store once and leaves an open handle alone, so it can be called repeatedly. On
// failure the handle stays null and a later call tries again. It takes no lock itself; the caller
// guards the handle, as OpenHeldNameStore does with its mutex.
bool CTransferInfoDBManager::OpenGlobalStore(std::unique_ptr<SqliteConnection>& handle, const char* fileName)
{
    if (handle) {
        return true;
    }
    const std::string folder = TransferStateFolder();
    // The folder has to exist before the open, because SQLite creates a missing database file but
    // not the folders above it.
    if (!MakePrivateFolders(folder)) {
        return false;
    }
    handle = SqliteConnection::Open(AppendPathToString(folder, std::string(fileName)),
                                    SqliteConnection::kReadWriteCreate);
    if (!handle) {
        return false;
    }
    handle->CopyLogBeside(m_checkpointer, SqliteConnection::kLogCopyPages);
    return true;
}

// Opens a store of another transfer for reading, outside the registries: the caller owns the
// connection, and IsTransferOpen, the close calls and the delete calls do not know of it. No table
// setup runs, so an older store may lack columns that newer ones have.
std::unique_ptr<SqliteConnection>
CTransferInfoDBManager::OpenEarlierTransferStore(const std::string& earlierTransferId,
                                                 const char* fileName) const
{
    // The id becomes a folder name in the path below, so one that does not pass as a folder name
    // is turned down before a path is built from it.
    if (!CheckTransferFolderName(earlierTransferId)) {
        return nullptr;
    }
    const std::string file = AppendPathToString(AppendPathToString(TransferStateFolder(), earlierTransferId),
                                                std::string(fileName));
    boost::system::error_code error;
    // This form of status reports through the error code instead of throwing. A missing file and
    // one whose status cannot be read both give null.
    if (!boost::filesystem::exists(boost::filesystem::status(file, error)) || error) {
        return nullptr;
    }
    return SqliteConnection::Open(file, SqliteConnection::kReadOnly);
}

// Prepares the tables of the global stores. Columns are added after the table they belong to has
// been created, and the results of those two steps are not part of the return value.
bool CTransferInfoDBManager::CreateTable()
{
    bool created = CreateTransferInfoTable();
    AddColumnToTransferInfoTable();
    // The create call stands left of the && so that it runs even when an earlier table failed; one
    // failure makes the end result false without holding back the other tables.
    created = CreateDownloadResumeFileInfoTable() && created;
    created = CreateDomainTable() && created;
    AddColumnToDomainTable();
    created = CreateRelayFileListTable() && created;
    return created;
}

// True as soon as one of the seven registries has the transfer open. No lock is held across the
// loop, so the answer is a snapshot: another thread may open or close a store right after its
// registry was asked.
bool CTransferInfoDBManager::IsTransferOpen(const std::string& transferId) const
{
    for (const TransferStoreRegistry* registry :
         {&m_uploadFiles, &m_uploadSlices, &m_sendRelaySlices, &m_downloadFiles, &m_downloadSlices,
          &m_virtualFiles, &m_lastFolders}) {
        if (registry->IsOpen(transferId)) {
            return true;
        }
    }
    return false;
}

// ---- Statement helpers ----

std::string CTransferInfoDBManager::GetConvertString(const std::string& text)
{
    // Narrow text is passed on unchanged; the wide overload is the one that converts to UTF-8.
    return text;
}

std::string CTransferInfoDBManager::GetConvertString(const std::wstring& text)
{
    return WideToUtf8(text);
}

// Row callback in the form sqlite3_exec expects, storing the first column as an int in data. NULL
// gives 0, as does text that does not start with a number. With several rows the last one wins,
// and with none data is left untouched, so the caller sets a starting value.
int CTransferInfoDBManager::callbackInt(void* data, int columnCount, char** values, char** /*columnNames*/)
{
    if (data) {
        const char* first = columnCount > 0 && values ? values[0] : nullptr;
        *static_cast<int*>(data) = first ? std::atoi(first) : 0;
    }
    // Zero tells SQLite to go on; another value would abort the query.
    return 0;
}

// Finds the type column by name, so that callers need not rely on its position. The comparison is
// exact and case-sensitive, null names are skipped, and -1 means the column is not there or no
// names were given.
int CTransferInfoDBManager::GetTransferInfoTypeIndex(const char* const* names, int count)
{
    for (int i = 0; names && i < count; ++i) {
        if (names[i] && std::string(names[i]) == TRANSFERBASEINFO_TYPE_COLUMN_NAME) {
            return i;
        }
    }
    return -1;
}

// ---- Per-transfer stores ----

namespace {

// Opening changes the registry's set of connections, hence the exclusive lock. It is held through
// the open, so two threads creating the same store take turns.
bool CreateIn(TransferStoreRegistry& registry, const std::string& folder, const std::string& transferId,
              bool deleteFirst = false)
{
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    return registry.Open(folder, transferId, deleteFirst);
}

void CloseIn(TransferStoreRegistry& registry, const std::string& transferId)
{
    // Declared outside the locked block so that the connection outlives the lock. Once it is out
    // of the registry Find no longer returns it, and users that held the lock have finished, so it
    // can close later. If nothing was open, the reset does nothing.
    std::unique_ptr<SqliteConnection> closed;
    {
        std::unique_lock<std::shared_mutex> lock(registry.Mutex());
        closed = registry.Close(transferId);
    }
    // Let go of outside the lock: its files close and its page cache is
    // freed while the other transfers write.
    closed.reset();
}

// Deletes a store in two steps: the registry takes it out under the lock, then the closer receives
// what was removed, so that letting go of it does not hold up other transfers.
bool DeleteIn(TransferStoreRegistry& registry, RemovedStoreCloser& closer, const std::string& folder,
              const std::string& transferId)
{
    auto removed = std::make_shared<TransferStoreRegistry::Removed>();
    bool deleted = false;
    {
        std::unique_lock<std::shared_mutex> lock(registry.Mutex());
        deleted = registry.Delete(folder, transferId, *removed);
    }
    // Handed over whatever Delete returned, so that anything it put into the holder goes to the
    // closer in the failure case too. The move leaves no reference behind here.
    closer.Take(std::move(removed));
    return deleted;
}

} // namespace

bool CTransferInfoDBManager::CreateUploadFileInfoTable(const std::string& transferId)
{
    return CreateIn(m_uploadFiles, TransferStateFolder(), transferId);
}

bool CTransferInfoDBManager::CreateUploadFileSliceTable(const std::string& transferId)
{
    return CreateIn(m_uploadSlices, TransferStateFolder(), transferId);
}

bool CTransferInfoDBManager::CreateSendRelayFileSliceTable(const std::string& transferId)
{
    return CreateIn(m_sendRelaySlices, TransferStateFolder(), transferId);
}

bool CTransferInfoDBManager::CreateDownloadFileInfoTable(const std::string& transferId)
{
    return CreateIn(m_downloadFiles, TransferStateFolder(), transferId);
}

bool CTransferInfoDBManager::CreateDownloadFileSliceTable(const std::string& transferId)
{
    return CreateIn(m_downloadSlices, TransferStateFolder(), transferId);
}

// The one create call that exposes deleteFirst, with which the caller can ask for a fresh store in
// place of rows left by an earlier report.
bool CTransferInfoDBManager::CreateVirtualFileInfoTable(const std::string& transferId, bool deleteFirst)
{
    return CreateIn(m_virtualFiles, TransferStateFolder(), transferId, deleteFirst);
}

bool CTransferInfoDBManager::CreateLastFolderTable(const std::string& transferId)
{
    return CreateIn(m_lastFolders, TransferStateFolder(), transferId);
}

// This getter and the six after it return a borrowed pointer, null if the store is not open, and
// take no lock. The registry still owns the connection, so the caller has to make sure that it is
// not closed or deleted while the pointer is in use.
SqliteConnection* CTransferInfoDBManager::GetUploadFileInfoDb(const std::string& transferId) const
{
    return m_uploadFiles.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetUploadFileSliceDb(const std::string& transferId) const
{
    return m_uploadSlices.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetSendRelayFileSliceDb(const std::string& transferId) const
{
    return m_sendRelaySlices.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetDownloadFileInfoDb(const std::string& transferId) const
{
    return m_downloadFiles.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetDownloadFileSliceDb(const std::string& transferId) const
{
    return m_downloadSlices.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetVirtualFileInfoDb(const std::string& transferId) const
{
    return m_virtualFiles.Find(transferId);
}

SqliteConnection* CTransferInfoDBManager::GetLastFolderDb(const std::string& transferId) const
{
    return m_lastFolders.Find(transferId);
}

// The close calls from here on keep the file on disk, so the store can be opened again with its
// rows; the delete calls further down remove it.
void CTransferInfoDBManager::CloseUploadFileInfoTable(const std::string& transferId)
{
    CloseIn(m_uploadFiles, transferId);
}

void CTransferInfoDBManager::CloseUploadFileSliceTable(const std::string& transferId)
{
    CloseIn(m_uploadSlices, transferId);
}

void CTransferInfoDBManager::CloseSendRelayFileSliceTable(const std::string& transferId)
{
    CloseIn(m_sendRelaySlices, transferId);
}

void CTransferInfoDBManager::CloseDownloadFileInfoTable(const std::string& transferId)
{
    CloseIn(m_downloadFiles, transferId);
}

void CTransferInfoDBManager::CloseDownloadFileSliceTable(const std::string& transferId)
{
    CloseIn(m_downloadSlices, transferId);
}

void CTransferInfoDBManager::CloseVirtualFileInfoTable(const std::string& transferId)
{
    CloseIn(m_virtualFiles, transferId);
}

bool CTransferInfoDBManager::CloseLastFoldeTable(const std::string& transferId)
{
    CloseIn(m_lastFolders, transferId);
    // The result is constant and does not tell whether a store was open.
    return true;
}

// Unlike DeleteLastFolderTable, this and the other void delete calls drop the result of DeleteIn,
// so a caller learns nothing about the outcome.
void CTransferInfoDBManager::DeleteUploadFileInfoFile(const std::string& transferId)
{
    DeleteIn(m_uploadFiles, m_storeCloser, TransferStateFolder(), transferId);
}

void CTransferInfoDBManager::DeleteUploadFileSliceFile(const std::string& transferId)
{
    DeleteIn(m_uploadSlices, m_storeCloser, TransferStateFolder(), transferId);
}

void CTransferInfoDBManager::DeleteSendRelayFileSliceTable(const std::string& transferId)
{
    DeleteIn(m_sendRelaySlices, m_storeCloser, TransferStateFolder(), transferId);
}

void CTransferInfoDBManager::DeleteDownloadFileInfoFile(const std::string& transferId)
{
    DeleteIn(m_downloadFiles, m_storeCloser, TransferStateFolder(), transferId);
}

void CTransferInfoDBManager::DeleteDownloadFileSliceFile(const std::string& transferId)
{
    DeleteIn(m_downloadSlices, m_storeCloser, TransferStateFolder(), transferId);
}

void CTransferInfoDBManager::DeleteVirtualFileInfoFile(const std::string& transferId)
{
    DeleteIn(m_virtualFiles, m_storeCloser, TransferStateFolder(), transferId);
}

bool CTransferInfoDBManager::DeleteLastFolderTable(const std::string& transferId)
{
    return DeleteIn(m_lastFolders, m_storeCloser, TransferStateFolder(), transferId);
}

// Drops the table but leaves the file and its connection in place, unlike DeleteLastFolderTable.
// The statement has no IF EXISTS, so a second drop gives false, as does a store that is not open.
// Until the table is created again, inserts into this store fail.
bool CTransferInfoDBManager::DropLastFolderTable(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_lastFolders.Mutex());
    SqliteConnection* db = m_lastFolders.Find(transferId);
    return db && db->Execute(std::string("DROP TABLE ") + LASTFOLDER_TABLE_NAME + ";");
}

bool CTransferInfoDBManager::RemoveSendRelayFileSlice(const std::string& transferId,
                                                      const std::vector<std::string>& sliceIds)
{
    std::unique_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::string sql = std::string("DELETE FROM ") + SENDRELAYFILESLICE_TABLE_NAME + " WHERE " +
                                   SENDRELAYFILESLICE_ID_COLUMN_NAME + " = ?1;";
    // Groups the deletes into one commit. In deferred mode SQLite takes the write lock at the
    // first delete and not at the start, so an empty list does not ask for it.
    SqliteTransaction transaction(*db, SqliteTransaction::Mode::Deferred);
    for (const std::string& sliceId : sliceIds) {
        // The statement lives for one pass of the loop, so it is finalised before the commit. An
        // id that is repeated or has no row deletes nothing and does not disturb the others.
        SqliteStatement remove = db->Prepare(sql);
        remove.BindText(1, sliceId).Run();
    }
    transaction.Commit();
    return true;
}
