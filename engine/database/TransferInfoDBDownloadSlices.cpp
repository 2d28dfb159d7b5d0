// The download slice store ("transferDownloadFileSlice"): one row per slice
// of each file of a download with its progress and, for encrypted content,
// its decryption state, so that a download goes on where it stopped; also
// from an earlier transfer's file, read without changing it. The paths stay
// plain; the two chaining IVs are kept encrypted under the unique id of the
// file record that wrote the row.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/SliceRowStore.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"

#include <cstdlib>
#include <set>

namespace {

const std::string kDownloadSliceTable = TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME;

// A column of the download file's slice row.
SliceColumn DownloadColumn(const char* name, std::wstring (CDownloadFileInfo::*get)() const)
{
    return {name, [get](const std::string&, const CFileInfo& file, const CFileSlice&) {
                return StoredColumnValue(WideToUtf8((dynamic_cast<const CDownloadFileInfo&>(file).*get)()));
            }};
}

using DecryptState = CDecryptFileSlice;

std::vector<SliceColumn> DownloadSliceColumns()
{
    return SliceColumns(
        {DownloadColumn(DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
                        &CDownloadFileInfo::GetDownloadFullPath),
         DownloadColumn(DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
                        &CDownloadFileInfo::GetTolvaneFileName),
         DownloadColumn(DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
                        &CDownloadFileInfo::GetTolvaneFilePath)},
        {{FILEINFO_ROW_ID_COLUMN_NAME, [](const std::string&, const CFileInfo& file,
                                          const CFileSlice&) { return StoredColumnValue(file.GetRowId()); }}},
        {CryptStateColumn<DecryptState, std::string>(DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME,
                                                     std::string(),
                                                     [](const CFileInfo&, const DecryptState& slice) {
                                                         return std::to_string(slice.GetDecryptWriteSize());
                                                     }),
         CryptStateColumn<DecryptState, std::int64_t>(DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, 0,
                                                      [](const CFileInfo&, const DecryptState& slice) {
                                                          return std::int64_t{slice.IsReadyDecrypt() ? 1 : 0};
                                                      }),
         CryptStateColumn<DecryptState, std::string>(DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, std::string(),
                                                     [](const CFileInfo& file, const DecryptState& slice) {
                                                         return StoredIv(file.GetUniqueId(),
                                                                         slice.GetDecryptIV().data());
                                                     }),
         CryptStateColumn<DecryptState, std::string>(
             DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, std::string(),
             [](const CFileInfo& file, const DecryptState& slice) {
                 return StoredIv(file.GetUniqueId(), slice.GetNextDecryptIV().data());
             })});
}

bool DownloadSliceWritable(const CFileInfo& file, const CFileSlice& slice)
{
    if (!dynamic_cast<const CDownloadFileInfo*>(&file)) {
        LogStoreError("Download slice row not written: the record is no download file");
        return false;
    }
    if (file.IsCrypt() && !dynamic_cast<const CDecryptFileSlice*>(&slice)) {
        LogStoreError(
            "Download slice row not written: the slice of an encrypted file has no decryption state");
        return false;
    }
    return true;
}

std::string TemporaryPathOf(const CDownloadFileInfo& file)
{
    return WideToUtf8(file.GetTolvaneFilePath());
}

// The rows of one partial file: its path and one further key.
std::string PageSql(const char* keyColumn)
{
    return "SELECT * FROM " + kDownloadSliceTable + " WHERE " +
           DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME + " = ?1 AND " + keyColumn +
           " = ?2 ORDER BY _rowid_" + PageClause(3) + ";";
}

std::optional<std::vector<std::string>> DownloadSliceKeys(const CFileInfo& file)
{
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(&file);
    if (!download) {
        return std::nullopt;
    }
    return std::vector<std::string>{TemporaryPathOf(*download), file.GetUniqueId()};
}

} // namespace

SliceRowShape DownloadSliceRowShape()
{
    return {kDownloadSliceTable,
            DownloadSliceColumns(),
            {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME},
            DownloadSliceWritable,
            NewSliceFor<CDecryptFileSlice, CDownloadFileSlice>,
            // An encrypted file's slices keep their chaining state.
            false,
            PageSql(FILEINFO_UNIQUE_ID_COLUMN_NAME),
            DownloadSliceKeys,
            "DELETE FROM " + kDownloadSliceTable + " WHERE " + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME +
                " = ?1 AND " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2;",
            "SELECT 1 FROM " + kDownloadSliceTable + " WHERE " + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME +
                " = ?1 AND " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2 LIMIT 1;"};
}

// A row of an earlier transfer was written by that transfer's file record:
// its IVs open with the unique id the row holds.
std::shared_ptr<CFileSlice> CTransferInfoDBManager::LoadDownloadFileSlice(
    const std::string& earlierTransferId, const std::string& earlierRowId,
    const std::shared_ptr<CFileInfo>& file, std::uint64_t startOffset)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
    if (!file) {
        return nullptr;
    }
    std::unique_ptr<SqliteConnection> db =
        OpenEarlierTransferStore(earlierTransferId, m_downloadSlices.FileName());
    if (!db) {
        return nullptr;
    }
    static const std::string sql = "SELECT * FROM " + kDownloadSliceTable + " WHERE " +
                                   FILEINFO_ROW_ID_COLUMN_NAME + " = ?1 AND " +
                                   FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME + " = ?2 LIMIT 1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, earlierRowId).BindText(2, std::to_string(startOffset));
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return nullptr;
    }
    const StoredRow row = ToStoredRow(rows, 0);
    return m_downloadSliceRows.SliceFromRow(*file, CellText(row, FILEINFO_UNIQUE_ID_COLUMN_NAME), row);
}

bool CTransferInfoDBManager::LoadDownloadFileSliceByRowId(const std::string& earlierTransferId,
                                                          const std::string& earlierRowId,
                                                          const std::shared_ptr<CFileInfo>& file)
{
    auto* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (!download) {
        return false;
    }
    std::unique_ptr<SqliteConnection> db;
    {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        db = OpenEarlierTransferStore(earlierTransferId, m_downloadSlices.FileName());
    }
    if (!db) {
        return false;
    }
    static const std::string sql = PageSql(FILEINFO_ROW_ID_COLUMN_NAME);
    const std::vector<std::string> keys = {TemporaryPathOf(*download), earlierRowId};
    const auto readPage = [&](std::int64_t offset, std::int64_t limit, SqliteRows& rows) {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        return SelectPage(*db, sql, keys, offset, limit, rows);
    };
    return AttachSlicePages(*download, readPage, [&](const StoredRow& row) {
        return m_downloadSliceRows.SliceFromRow(*file, CellText(row, FILEINFO_UNIQUE_ID_COLUMN_NAME), row);
    });
}

std::optional<std::uint64_t> CTransferInfoDBManager::StoredPartialBytes(const std::string& transferId,
                                                                        const std::wstring& partialPath)
{
    std::unique_ptr<SqliteConnection> db;
    {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        db = OpenEarlierTransferStore(transferId, m_downloadSlices.FileName());
    }
    if (!db)
        return std::nullopt;
    static const std::string sql = "SELECT " + std::string(FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME) +
                                   " FROM " + kDownloadSliceTable + " WHERE " +
                                   DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME + " = ?1;";
    SqliteRows rows;
    {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        SqliteStatement select = db->Prepare(sql);
        select.BindText(1, partialPath);
        if (!ReadLogged(select, rows))
            return std::nullopt;
    }
    std::uint64_t bytes = 0;
    for (const SqliteRows::Row& row : rows.rows)
        if (!row.empty() && row[0])
            bytes += std::strtoull(row[0]->c_str(), nullptr, 10);
    return bytes;
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(const std::string& transferId,
                                                     const std::shared_ptr<CFileInfo>& file)
{
    return file && m_downloadSliceRows.RemoveFile(transferId, file->GetUniqueId());
}

namespace {

// The batch's files, each once, in the order they first come.
std::vector<std::shared_ptr<CFileInfo>>
FilesOf(const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices)
{
    std::vector<std::shared_ptr<CFileInfo>> files;
    std::set<const CFileInfo*> seen;
    for (const auto& entry : slices) {
        if (entry.first && seen.insert(entry.first.get()).second)
            files.push_back(entry.first);
    }
    return files;
}

} // namespace

bool CTransferInfoDBManager::InsertDownloadSliceBatch(
    const std::string& transferId, const std::string& insertId,
    const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices)
{
    const std::vector<std::shared_ptr<CFileInfo>> files = FilesOf(slices);
    const bool filesStored = files.empty() || m_downloadFileRows.InsertMany(transferId, insertId, files);
    return m_downloadSliceRows.InsertMany(transferId, slices) && filesStored;
}

bool CTransferInfoDBManager::InsertUploadSliceBatch(
    const std::string& transferId, const std::string& insertId,
    const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices)
{
    const std::vector<std::shared_ptr<CFileInfo>> files = FilesOf(slices);
    const bool filesStored = files.empty() || m_uploadFileRows.InsertMany(transferId, insertId, files);
    return m_uploadSliceRows.InsertMany(transferId, slices) && filesStored;
}
