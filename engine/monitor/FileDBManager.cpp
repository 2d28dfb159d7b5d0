#include "engine/monitor/FileDBManager.h"

#include "common/constants/ConfigNames.h"
#include "common/file/PrivateFiles.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferStoreRegistry.h"

#include <boost/filesystem.hpp>

#include <vector>

namespace fs = boost::filesystem;

void CFileData::SetFilePath(const std::string& utf8)
{
    m_filePath = Utf8ToWide(utf8);
}

void CFileData::SetFileName(const std::string& utf8)
{
    m_fileName = Utf8ToWide(utf8);
}

void CFileData::SetIntegrity(const std::string& utf8)
{
    m_integrity = Utf8ToWide(utf8);
}

void CFileData::SetValue(const std::string& column, const std::string& value)
{
    if (column == FILEDATA_FILEPATH_COLUMN_NAME) {
        SetFilePath(value);
    } else if (column == FILEDATA_FILENAME_COLUMN_NAME) {
        SetFileName(value);
    } else if (column == FILEDATA_INTEGRITY_COLUMN_NAME) {
        SetIntegrity(value);
    } else if (column == FILEDATA_FILESIZE_COLUMN_NAME) {
        std::uint64_t size = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') {
                size = 0;
                break;
            }
            size = size * 10 + static_cast<std::uint64_t>(c - '0');
        }
        m_fileSize = size;
    }
}

CFileDBManager::CFileDBManager() = default;
CFileDBManager::~CFileDBManager() = default;

void CFileDBManager::SetSqlitePath(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_databaseFolder = databaseFolder;
}

std::string CFileDBManager::StoreFolder(const std::string& scheduleId) const
{
    return AppendPathToString(
        AppendPathToString(m_databaseFolder, std::string(LASTFOLDER_DATA_DB_FOLDER_NAME)), scheduleId);
}

SqliteConnection* CFileDBManager::GetFileDb(const std::string& scheduleId) const
{
    const auto store = m_stores.find(scheduleId);
    return store == m_stores.end() ? nullptr : store->second.get();
}

bool CFileDBManager::CreateFileTable(const std::string& scheduleId)
{
    if (!IsPlainFolderName(scheduleId))
        return false;
    std::lock_guard<std::mutex> lock(m_storeLock);
    SqliteConnection* db = GetFileDb(scheduleId);
    std::unique_ptr<SqliteConnection> opened;
    if (!db) {
        const std::string folder = StoreFolder(scheduleId);
        if (!MakePrivateFolders(folder))
            return false;
        opened = SqliteConnection::Open(AppendPathToString(folder, std::string(FILEDATA_DB_FILE_NAME)),
                                        SqliteConnection::kReadWriteCreate);
        if (!opened)
            return false;
        db = opened.get();
    }
    static const std::string create =
        std::string("CREATE TABLE IF NOT EXISTS ") + FILEDATA_TABLE_NAME + " (" +
        FILEDATA_FILEPATH_COLUMN_NAME + " TEXT PRIMARY KEY, " + FILEDATA_SCHEDULEID_COLUMN_NAME + " TEXT, " +
        FILEDATA_FILENAME_COLUMN_NAME + " TEXT, " + FILEDATA_FILESIZE_COLUMN_NAME + " INTEGER, " +
        FILEDATA_INTEGRITY_COLUMN_NAME + " TEXT);";
    if (!db->Execute(create))
        return false;
    if (opened)
        m_stores[scheduleId] = std::move(opened);
    return true;
}

void CFileDBManager::CloseFileTable(const std::string& scheduleId)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_stores.erase(scheduleId);
}

bool CFileDBManager::InsertFileData(const std::string& scheduleId, const std::wstring& filePath,
                                    const std::wstring& fileName, std::uint64_t fileSize,
                                    const std::wstring& integrity)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    SqliteConnection* db = GetFileDb(scheduleId);
    if (!db)
        return false;
    static const std::vector<std::string> columns = {
        FILEDATA_FILEPATH_COLUMN_NAME, FILEDATA_SCHEDULEID_COLUMN_NAME, FILEDATA_FILENAME_COLUMN_NAME,
        FILEDATA_FILESIZE_COLUMN_NAME, FILEDATA_INTEGRITY_COLUMN_NAME};
    static const std::string sql = InsertSql(FILEDATA_TABLE_NAME, columns, FILEDATA_FILEPATH_COLUMN_NAME,
                                             {FILEDATA_SCHEDULEID_COLUMN_NAME, FILEDATA_FILENAME_COLUMN_NAME,
                                              FILEDATA_FILESIZE_COLUMN_NAME, FILEDATA_INTEGRITY_COLUMN_NAME});
    SqliteStatement insert = db->Prepare(sql);
    insert.BindText(1, filePath)
        .BindText(2, scheduleId)
        .BindText(3, fileName)
        .BindInteger(4, static_cast<std::int64_t>(fileSize))
        .BindText(5, integrity);
    return RunLogged(insert);
}

bool CFileDBManager::SelectFileData(const std::string& scheduleId, const std::wstring& filePath,
                                    CFileData& fileData)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    SqliteConnection* db = GetFileDb(scheduleId);
    if (!db)
        return false;
    static const std::string sql = std::string("SELECT * FROM ") + FILEDATA_TABLE_NAME + " WHERE " +
                                   FILEDATA_FILEPATH_COLUMN_NAME + " = ?1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, filePath);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty())
        return false;
    const SqliteRows::Row& row = rows.rows.front();
    for (std::size_t column = 0; column < row.size() && column < rows.columns.size(); ++column) {
        if (row[column])
            fileData.SetValue(rows.columns[column], *row[column]);
    }
    return true;
}

void CFileDBManager::DeleteFileInfoFile(const std::string& scheduleId)
{
    if (!IsPlainFolderName(scheduleId))
        return;
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_stores.erase(scheduleId);
    const std::string folder = StoreFolder(scheduleId);
    const std::string file = AppendPathToString(folder, std::string(FILEDATA_DB_FILE_NAME));
    boost::system::error_code error;
    if (fs::exists(file, error)) {
        fs::remove(file, error);
        if (error)
            return;
    }
    error.clear();
    if (fs::is_directory(folder, error) && fs::is_empty(folder, error) && !error)
        fs::remove(folder, error);
}

void CFileDBManager::DeleteFileDataDbFolder()
{
    std::string root;
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        root = AppendPathToString(m_databaseFolder, std::string(LASTFOLDER_DATA_DB_FOLDER_NAME));
    }
    boost::system::error_code error;
    if (!fs::exists(root, error))
        return;
    // The listing is read whole first, so that it never changes under the
    // entry it stands on.
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(root, error); !error && entry != fs::directory_iterator();
         entry.increment(error))
        entries.push_back(entry->path());
    if (error)
        return;
    for (const fs::path& entry : entries) {
        CloseFileTable(entry.filename().string());
        if (fs::is_directory(fs::symlink_status(entry, error)) && !error) {
            fs::remove_all(entry, error);
        }
        if (error)
            return;
    }
}
