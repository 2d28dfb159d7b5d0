#include "engine/monitor/SendLogTransferManager.h"

#include "common/constants/ConfigNames.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/text/StringTable.h"
#include "common/thread/ThreadName.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/database/TransferStoreRegistry.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/upload/UploadManagerThread.h"

#include <boost/filesystem.hpp>

#include <cstdint>
#include <limits>

namespace fs = boost::filesystem;

namespace {

void LogRefusedPath(const std::string& transferId)
{
    LogErrorLine("queued log of " + transferId + " is no per-transfer log folder; row dropped");
}

} // namespace

CSendLogTransferManager::CSendLogTransferManager() = default;

CSendLogTransferManager::~CSendLogTransferManager()
{
    IsTerminate(true);
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable() && m_thread->get_id() != boost::this_thread::get_id())
        m_thread->join();
}

void CSendLogTransferManager::FreeInstance()
{
    if (std::shared_ptr<CSendLogTransferManager> manager = CurrentInstance()) {
        manager->IsTerminate(true);
        std::lock_guard<std::mutex> lock(manager->m_threadMutex);
        if (manager->m_thread && manager->m_thread->joinable())
            manager->m_thread->join();
    }
    CSingleton<CSendLogTransferManager>::FreeInstance();
}

void CSendLogTransferManager::SetSqlitePath(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    m_databaseFolder = databaseFolder;
}

bool CSendLogTransferManager::CreateLogTable()
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!m_database) {
        const std::string folder = AppendPathToString(m_databaseFolder, std::string(LOG_DB_FOLDER_NAME));
        if (!MakePrivateFolders(folder))
            return false;
        m_database = SqliteConnection::Open(AppendPathToString(folder, std::string(LOG_DB_FILE_NAME)),
                                            SqliteConnection::kReadWriteCreate);
        if (!m_database)
            return false;
    }
    static const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + LOG_TABLE_NAME + " (" +
                                      TRANSFERID_COLUMN_NAME + " TEXT PRIMARY KEY, " +
                                      SEND_LOG_URL_COLUMN_NAME + " TEXT, " + LOG_PATH_COLUMN_NAME +
                                      " TEXT, " + TRANSFER_COUNT_COLUMN_NAME + " INTEGER DEFAULT 0);";
    return m_database->Execute(create);
}

void CSendLogTransferManager::RunTransfer()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread)
        return;
    try {
        m_thread = std::make_shared<boost::thread>([this] {
            NameThisThread("log-upload");
            Entry();
        });
    } catch (const boost::thread_resource_error& error) {
        LogErrorLine(std::string("log upload thread not started: ") + error.what());
    }
}

bool CSendLogTransferManager::InsertLogInfo(const std::string& transferId, const std::wstring& sendLogUrl,
                                            const std::wstring& logPath)
{
    {
        std::lock_guard<std::mutex> lock(m_databaseMutex);
        if (!m_database)
            return false;
        static const std::string sql = InsertSql(
            LOG_TABLE_NAME, {TRANSFERID_COLUMN_NAME, SEND_LOG_URL_COLUMN_NAME, LOG_PATH_COLUMN_NAME},
            TRANSFERID_COLUMN_NAME, {SEND_LOG_URL_COLUMN_NAME, LOG_PATH_COLUMN_NAME});
        SqliteStatement insert = m_database->Prepare(sql);
        insert.BindText(1, transferId)
            .BindText(2, CTransferInfoDBManager::EncryptText(transferId, sendLogUrl))
            .BindText(3, CTransferInfoDBManager::EncryptText(transferId, logPath));
        if (!RunLogged(insert))
            return false;
    }
    NotifyWait();
    return true;
}

bool CSendLogTransferManager::UpdateCount(const std::string& transferId, int count)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!m_database)
        return false;
    static const std::string sql = std::string("UPDATE ") + LOG_TABLE_NAME + " SET " +
                                   TRANSFER_COUNT_COLUMN_NAME + " = ?1 WHERE " + TRANSFERID_COLUMN_NAME +
                                   " = ?2;";
    SqliteStatement update = m_database->Prepare(sql);
    update.BindInteger(1, count).BindText(2, transferId);
    return RunLogged(update);
}

bool CSendLogTransferManager::GetLogInfo(int skip, std::string& transferId, std::wstring& url,
                                         std::wstring& path, int& count)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!m_database)
        return false;
    // Fewest failures first, so that one failing server does not hold up
    // the logs bound for the others.
    static const std::string sql = std::string("SELECT ") + TRANSFERID_COLUMN_NAME + ", " +
                                   SEND_LOG_URL_COLUMN_NAME + ", " + LOG_PATH_COLUMN_NAME + ", " +
                                   TRANSFER_COUNT_COLUMN_NAME + " FROM " + LOG_TABLE_NAME + " ORDER BY " +
                                   TRANSFER_COUNT_COLUMN_NAME + ", rowid LIMIT 1 OFFSET ?1;";
    SqliteStatement select = m_database->Prepare(sql);
    select.BindInteger(1, skip > 0 ? skip : 0);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty())
        return false;
    const SqliteRows::Row& row = rows.rows.front();
    transferId = row[0].value_or(std::string());
    url = CTransferInfoDBManager::DecryptText(transferId, row[1].value_or(std::string()));
    path = CTransferInfoDBManager::DecryptText(transferId, row[2].value_or(std::string()));
    count = 0;
    try {
        count = std::stoi(row[3].value_or(std::string("0")));
    } catch (const std::exception&) {
        // A count that is no number counts as no failure yet.
        count = 0;
    }
    return true;
}

bool CSendLogTransferManager::DeleteLogTable(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!m_database)
        return false;
    static const std::string sql =
        std::string("DELETE FROM ") + LOG_TABLE_NAME + " WHERE " + TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_database->Prepare(sql);
    remove.BindText(1, transferId);
    return RunLogged(remove);
}

void CSendLogTransferManager::TransferCompleted(const std::string& transferId)
{
    DeleteLogTable(transferId);
}

void CSendLogTransferManager::TransferError(const std::string& transferId, int count)
{
    UpdateCount(transferId, count + 1);
    IsTerminate(true);
}

bool CSendLogTransferManager::IsTerminate() const
{
    std::shared_lock<std::shared_mutex> lock(m_stateLock);
    return m_terminate;
}

void CSendLogTransferManager::IsTerminate(bool terminate)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_stateLock);
        m_terminate = terminate;
        if (terminate && m_job)
            m_job->Terminate(false);
    }
    if (terminate)
        NotifyWait();
}

void CSendLogTransferManager::NotifyWait()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakePending = true;
    m_wakeCondition.notify_all();
}

bool CSendLogTransferManager::IsTransferLogFolder(const std::string& transferId, const std::wstring& path)
{
    if (!IsPlainFolderName(transferId))
        return false;
    const fs::path given(WideToUtf8(path));
    if (given.filename().string() != transferId || given.parent_path().filename().string() != "TOLVANE" ||
        !given.is_absolute())
        return false;
    // No "." or ".." and no symbolic link anywhere on the way: the resolved
    // path is the path as given.
    if (given != given.lexically_normal())
        return false;
    boost::system::error_code error;
    const fs::path resolved = fs::canonical(given, error);
    return !error && resolved == given;
}

void CSendLogTransferManager::Entry()
{
    while (!IsTerminate()) {
        std::string transferId;
        std::wstring url;
        std::wstring path;
        int count = 0;
        if (!GetLogInfo(0, transferId, url, path, count)) {
            if (IsTerminate())
                return;
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wakeCondition.wait(lock, [this] { return m_wakePending; });
            m_wakePending = false;
            continue;
        }
        if (IsTerminate())
            return;
        if (url.empty()) {
            DeleteLogTable(transferId);
            continue;
        }
        const std::string utf8Path = WideToUtf8(path);
        boost::system::error_code error;
        const fs::file_status status = fs::status(utf8Path, error);
        if (error || !fs::exists(status)) {
            DeleteLogTable(transferId);
            continue;
        }
        // The tray writes this table too: only a transfer's own log folder
        // is sent.
        if (!IsTransferLogFolder(transferId, path)) {
            LogRefusedPath(transferId);
            DeleteLogTable(transferId);
            continue;
        }
        const bool nonEmptyFolder = fs::is_directory(status) && !fs::is_empty(utf8Path, error) && !error;
        Upload(transferId, url, path, count, nonEmptyFolder);
    }
}

namespace {

// A log upload's end, told to the manager as the row's.
class LogUploadOwner : public ITransferJobOwner {
public:
    LogUploadOwner(CSendLogTransferManager& manager, std::string transferId, int count)
        : m_manager(manager), m_transferId(std::move(transferId)), m_count(count)
    {
    }
    void TransferCompleted() override { m_manager.TransferCompleted(m_transferId); }
    void TransferError() override { m_manager.TransferError(m_transferId, m_count); }

private:
    CSendLogTransferManager& m_manager;
    const std::string m_transferId;
    const int m_count;
};

} // namespace

void CSendLogTransferManager::Upload(const std::string& transferId, const std::wstring& url,
                                     const std::wstring& path, int count, bool isNonEmptyFolder)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetUploadSessionCount(1);
    // Compared with each file's size as unsigned numbers: every file is one
    // slice.
    settings->SetUploadSliceSize(std::numeric_limits<std::int32_t>::min());
    auto fileList = std::make_shared<CFileInfoList>();
    auto queue = std::make_shared<CAdditionFileInfoQueue>();
    if (isNonEmptyFolder) {
        auto folder = std::make_shared<CAdditionUploadFileInfo>(url, path, TRANSFER_MODE_PLAIN, true, false,
                                                                std::string(), std::string());
        folder->SetBasePath(path);
        queue->Push(folder);
    } else {
        fileList->InsertUploadFileInfo(TRANSFER_MODE_PLAIN, url, std::wstring(), path, std::wstring(), true,
                                       false, false, settings->GetCryptKey(), settings->GetCryptIV(),
                                       std::wstring(), std::wstring(), std::string(), std::string());
    }
    auto end = std::make_shared<CAdditionUploadFileInfo>();
    end->IsTerminate(true);
    queue->Push(end);

    // Joined below, before the owner goes.
    LogUploadOwner owner(*this, transferId, count);
    auto job = std::make_shared<CUploadManagerThread>(
        owner, settings, fileList, queue, settings->GetSpeedCheckData(), std::make_shared<CStringTable>());
    {
        std::unique_lock<std::shared_mutex> lock(m_stateLock);
        if (m_terminate)
            return;
        m_job = job;
    }
    if (job->Run(false, true)) {
        job->join();
    } else {
        // A job that cannot start counts as a failed upload, so that the
        // row is not tried again at once.
        TransferError(transferId, count);
    }
    std::unique_lock<std::shared_mutex> lock(m_stateLock);
    m_job.reset();
}
