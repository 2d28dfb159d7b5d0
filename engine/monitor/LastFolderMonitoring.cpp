#include "engine/monitor/LastFolderMonitoring.h"

#include "common/constants/ConfigNames.h"
#include "common/file/PrivateFiles.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

std::uint64_t SizeNow(const std::wstring& path)
{
    boost::system::error_code error;
    const std::uintmax_t size = fs::file_size(WideToUtf8(path), error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::string FilesJson(NewFileBatch& batch)
{
    rapidjson::Document files(rapidjson::kArrayType);
    rapidjson::Document::AllocatorType& allocator = files.GetAllocator();
    for (auto& entry : batch) {
        CNewFileInfo& info = entry.second;
        if (info.size == 0 && !info.isFolder)
            info.size = SizeNow(entry.first);
        rapidjson::Value file(rapidjson::kObjectType);
        const std::string name = WideToUtf8(info.fileName);
        const std::string subFolder = WideToUtf8(info.subFolder);
        file.AddMember("fileName", rapidjson::Value(name.c_str(), allocator), allocator);
        file.AddMember("fileSize", rapidjson::Value(static_cast<std::uint64_t>(info.size)), allocator);
        file.AddMember("isFolder", info.isFolder, allocator);
        file.AddMember("subFolder", rapidjson::Value(subFolder.c_str(), allocator), allocator);
        files.PushBack(file, allocator);
    }
    return WriteJson(files);
}

} // namespace

// ---- The watch ----

CLastFolderMonitoringThread::CLastFolderMonitoringThread(const std::string& transferId,
                                                         const std::wstring& monitoringPath,
                                                         const std::wstring& monitoringUrl)
    : CFolderWatch(transferId, monitoringPath), m_monitoringUrl(monitoringUrl)
{
}

CLastFolderMonitoringThread::~CLastFolderMonitoringThread()
{
    StopAndJoin();
}

void CLastFolderMonitoringThread::RecordEntry(const CChangedEntry& entry, EFolderChange change)
{
    CNewFileInfo info;
    info.fileName = entry.name;
    info.size = entry.size;
    info.isFolder = entry.isFolder;
    info.subFolder = entry.subFolder;
    if (change != EFolderChange::MovedIn)
        info.timeStamp = CTolvClock::SteadyNow();
    std::lock_guard<std::mutex> lock(m_pendingLock);
    m_pending[entry.fullPath] = info;
}

bool CLastFolderMonitoringThread::ScanEntry(const std::wstring& fullPath, std::uint64_t size)
{
    std::shared_ptr<CLastFolderMonitoringManager> manager = CLastFolderMonitoringManager::Instance();
    if (!manager->IsNewFile(GetOwnerId(), fullPath, size))
        return true;
    CNewFileInfo info;
    info.fileName = LastPathComponent(fullPath);
    info.size = size;
    boost::system::error_code error;
    info.isFolder = fs::is_directory(WideToUtf8(fullPath), error);
    info.subFolder = GetSubDirectory(GetNormalizedRoot(), fullPath);
    m_scanBatch[fullPath] = info;
    return true;
}

void CLastFolderMonitoringThread::OnScanComplete()
{
    NewFileBatch batch;
    batch.swap(m_scanBatch);
    if (!batch.empty())
        Send(GetOwnerId(), GetNormalizedRoot(), batch);
}

void CLastFolderMonitoringThread::SendDue(const std::string& ownerId, const std::wstring& normalizedRoot)
{
    NewFileBatch batch;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
        for (auto entry = m_pending.begin(); entry != m_pending.end();) {
            const std::optional<CTolvClock::SteadyTime>& stamp = entry->second.timeStamp;
            if (!stamp || now - *stamp >= std::chrono::seconds(1)) {
                batch.insert(*entry);
                entry = m_pending.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // Posted with no lock held: the reader never waits behind a report.
    if (!batch.empty())
        Send(ownerId, normalizedRoot, batch);
}

void CLastFolderMonitoringThread::Send(const std::string& transferId, const std::wstring& normalizedRoot,
                                       NewFileBatch& batch)
{
    const std::string files = FilesJson(batch);
    std::shared_ptr<CLastFolderMonitoringManager> manager = CLastFolderMonitoringManager::Instance();
    const std::string deviceId = manager->GetDeviceId();

    CTolvCURL client("", 10, 30, false, "", "", true);
    client.SetURL(m_monitoringUrl, false);
    client.SetHeader(L"Accept",
                     L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                     L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_deviceId", deviceId, false);
    client.SetPostData(L"_transferId", transferId, false);
    client.SetPostData(L"_folder", normalizedRoot, false);
    client.SetPostData(L"_files", files, false);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const CURLcode code = client.Perform();
    CTolvLog log;
    if (code != CURLE_OK) {
        log.WriteLine(LOG_LEVEL_ERROR,
                      L"LastFolderMonitoringThread Send\t" + CTolvCURL::GetErrorMessage(code) + L"\t Failed");
        return;
    }
    if (!response.IsResponseOK()) {
        log.WriteLine(LOG_LEVEL_ERROR, L"LastFolderMonitoringThread Send\t" +
                                           std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                                           response.GetResponseData() + L" Failed");
        return;
    }
    log.WriteDump(LOG_LEVEL_ERROR, L"LastFolderMonitoringThread Send\t" + client.GetRequestMessage() +
                                       L"\r\n\r\n" + response.GetResponseData() + L"\r\n");
    for (const auto& entry : batch)
        manager->InsertLastFolderInfo(transferId, entry.first, entry.second.fileName, entry.second.size,
                                      GetMonitoredRoot(), m_monitoringUrl);
}

// ---- The manager ----

CLastFolderMonitoringManager::CLastFolderMonitoringManager() = default;

CLastFolderMonitoringManager::~CLastFolderMonitoringManager()
{
    Terminate();
}

void CLastFolderMonitoringManager::FreeInstance()
{
    if (std::shared_ptr<CLastFolderMonitoringManager> manager = CurrentInstance())
        manager->Terminate();
    CSingleton<CLastFolderMonitoringManager>::FreeInstance();
}

void CLastFolderMonitoringManager::SetSqlitePath(const std::string& databaseFolder)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    m_databaseFolder = databaseFolder;
}

void CLastFolderMonitoringManager::SetDeviceIdSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(m_deviceIdLock);
    m_deviceIdSource = std::move(source);
}

std::string CLastFolderMonitoringManager::GetDeviceId() const
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(m_deviceIdLock);
        source = m_deviceIdSource;
    }
    return source ? source() : std::string();
}

bool CLastFolderMonitoringManager::CreateLastFolderTable()
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    return CreateLastFolderTableLocked();
}

bool CLastFolderMonitoringManager::CreateLastFolderTableLocked()
{
    if (!m_store) {
        const std::string folder =
            AppendPathToString(m_databaseFolder, std::string(LASTFOLDER_DATA_DB_FOLDER_NAME));
        if (!MakePrivateFolders(folder))
            return false;
        m_store = SqliteConnection::Open(AppendPathToString(folder, std::string(LASTFOLDER_DB_FILE_NAME)),
                                         SqliteConnection::kReadWriteCreate);
        if (!m_store)
            return false;
    }
    return CreateStoreTable(*m_store, LastFolderTable());
}

bool CLastFolderMonitoringManager::GetMonitoringInfo(std::string& transferId, std::wstring& monitoringPath,
                                                     std::wstring& monitoringUrl)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql = std::string("SELECT ") + LASTFOLDER_MONITORING_PATH_COLUMN_NAME + ", " +
                                   LASTFOLDER_MONITORING_URL_COLUMN_NAME + ", " +
                                   LASTFOLDER_TRANSFERID_COLUMN_NAME + " FROM " + LASTFOLDER_TABLE_NAME +
                                   " LIMIT 1;";
    SqliteStatement select = m_store->Prepare(sql);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty())
        return false;
    const SqliteRows::Row& row = rows.rows.front();
    const std::string storedPath = row[0].value_or(std::string());
    const std::string storedUrl = row[1].value_or(std::string());
    transferId = row[2].value_or(std::string());
    monitoringPath.clear();
    monitoringUrl.clear();
    if (!transferId.empty()) {
        if (!storedPath.empty())
            monitoringPath = CTransferInfoDBManager::DecryptText(transferId, storedPath);
        if (!storedUrl.empty())
            monitoringUrl = CTransferInfoDBManager::DecryptText(transferId, storedUrl);
    }
    return true;
}

bool CLastFolderMonitoringManager::IsNewFile(const std::string& transferId, const std::wstring& fullPath,
                                             std::uint64_t size)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::string sql = std::string("SELECT ") + LASTFOLDER_FILESIZE_COLUMN_NAME + " FROM " +
                                   LASTFOLDER_TABLE_NAME + " WHERE " + LASTFOLDER_FILEPATH_COLUMN_NAME +
                                   " = ?1 LIMIT 1;";
    SqliteStatement select = m_store->Prepare(sql);
    select.BindText(1, CTransferInfoDBManager::EncryptText(transferId, fullPath));
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return false;
    if (rows.rows.empty())
        return true;
    const std::string stored = rows.rows.front()[0].value_or(std::string("0"));
    return stored != std::to_string(size);
}

bool CLastFolderMonitoringManager::InsertLastFolderInfo(const std::string& transferId,
                                                        const std::wstring& fullPath,
                                                        const std::wstring& name, std::uint64_t size,
                                                        const std::wstring& monitoringPath,
                                                        const std::wstring& monitoringUrl)
{
    std::unique_lock<std::shared_mutex> lock(m_storeLock);
    if (!m_store)
        return false;
    static const std::vector<std::string> columns = {
        LASTFOLDER_FILEPATH_COLUMN_NAME,       LASTFOLDER_FILENAME_COLUMN_NAME,
        LASTFOLDER_FILESIZE_COLUMN_NAME,       LASTFOLDER_MONITORING_PATH_COLUMN_NAME,
        LASTFOLDER_MONITORING_URL_COLUMN_NAME, LASTFOLDER_TRANSFERID_COLUMN_NAME};
    static const std::string sql =
        InsertSql(LASTFOLDER_TABLE_NAME, columns, LASTFOLDER_FILEPATH_COLUMN_NAME, columns);
    SqliteStatement insert = m_store->Prepare(sql);
    insert.BindText(1, CTransferInfoDBManager::EncryptText(transferId, fullPath))
        .BindText(2, CTransferInfoDBManager::EncryptText(transferId, name))
        .BindInteger(3, static_cast<std::int64_t>(size))
        .BindText(4, CTransferInfoDBManager::EncryptText(transferId, monitoringPath))
        .BindText(5, CTransferInfoDBManager::EncryptText(transferId, monitoringUrl))
        .BindText(6, transferId);
    return RunLogged(insert);
}

void CLastFolderMonitoringManager::StopWatchLocked()
{
    if (m_watch)
        m_watch->StopAndJoin();
}

bool CLastFolderMonitoringManager::RunThread()
{
    std::unique_lock<std::shared_mutex> lock(m_threadLock);
    if (!CreateLastFolderTable())
        return false;
    std::string transferId;
    std::wstring monitoringPath;
    std::wstring monitoringUrl;
    if (!GetMonitoringInfo(transferId, monitoringPath, monitoringUrl) || monitoringPath.empty() ||
        transferId.empty())
        return false;
    StopWatchLocked();
    m_watch = std::make_shared<CLastFolderMonitoringThread>(transferId, monitoringPath, monitoringUrl);
    return m_watch->RunThread();
}

bool CLastFolderMonitoringManager::CopyLastFolderDb(const std::string& transferStorePath)
{
    std::unique_lock<std::shared_mutex> lock(m_threadLock);
    // The watch's threads use the store: stopped before its lock is taken.
    StopWatchLocked();
    m_watch.reset();
    std::unique_lock<std::shared_mutex> store(m_storeLock);
    m_store.reset();
    boost::system::error_code error;
    if (!fs::exists(transferStorePath, error))
        return true;
    const std::string folder =
        AppendPathToString(m_databaseFolder, std::string(LASTFOLDER_DATA_DB_FOLDER_NAME));
    if (!MakePrivateFolders(folder))
        return false;
    const std::string target = AppendPathToString(folder, std::string(LASTFOLDER_DB_FILE_NAME));
    // The old store's write-ahead files would be replayed over the copy.
    fs::remove(target + "-wal", error);
    fs::remove(target + "-shm", error);
    fs::copy_file(transferStorePath, target, fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // A store closed at a run's end keeps its last rows in its write-ahead
    // log, which the copy's first open replays: the log goes with the file.
    const std::string log = transferStorePath + "-wal";
    if (fs::exists(log, error))
        fs::copy_file(log, target + "-wal", fs::copy_options::overwrite_existing, error);
    return !error;
}

void CLastFolderMonitoringManager::Terminate()
{
    std::unique_lock<std::shared_mutex> lock(m_threadLock);
    StopWatchLocked();
}

// The database manager's side of the hand-over: its own handle of the
// transfer's store is closed before the file is copied.
bool CTransferInfoDBManager::CopyLastFolderDb(const std::string& transferId)
{
    if (!CheckTransferFolderName(transferId))
        return false;
    std::unique_lock<std::shared_mutex> lock(m_lastFolders.Mutex());
    m_lastFolders.Close(transferId);
    const std::string path = AppendPathToString(AppendPathToString(TransferStateFolder(), transferId),
                                                std::string(LASTFOLDER_DB_FILE_NAME));
    return CLastFolderMonitoringManager::Instance()->CopyLastFolderDb(path);
}
