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
#include "engine/database/StoreSlices.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"

namespace {

const std::string kTable = TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME;

const std::set<std::string>& IvColumns()
{
    static const std::set<std::string> columns = {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME,
                                                  DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME};
    return columns;
}

// All sixteen columns are rewritten when the row exists, but only a row of
// the same transfer: another transfer's row stays as it is.
const std::string& UpsertSql()
{
    static const std::string sql = [] {
        const std::vector<std::string> columns = {
            FILESLICE_ID_COLUMN_NAME,
            DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
            DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
            DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
            TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
            FILEINFO_UNIQUE_ID_COLUMN_NAME,
            FILEINFO_ROW_ID_COLUMN_NAME,
            FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME,
            FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME,
            FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME,
            FILESLICE_TRANSFER_BYTES_COLUMN_NAME,
            FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME,
            DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME,
            DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME,
            DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME,
            DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME,
        };
        return InsertSql(kTable, columns, FILESLICE_ID_COLUMN_NAME, columns,
                         kTable + "." + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = excluded." +
                             TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " AND " + kTable + "." +
                             FILESLICE_ID_COLUMN_NAME + " = excluded." + FILESLICE_ID_COLUMN_NAME);
    }();
    return sql;
}

// A slice of the file's kind from a stored row, its IVs opened with the
// per-record text; empty (logged) for a damaged row. Only a plain file's
// completed slice may be merged: an encrypted one keeps its chaining state.
std::shared_ptr<CFileSlice> SliceFromRow(const CFileInfo& file, const std::string& perRecordText,
                                         const StoredRow& row)
{
    const bool crypt = file.IsCrypt();
    std::shared_ptr<CFileSlice> slice;
    if (crypt) {
        slice = std::make_shared<CDecryptFileSlice>();
    } else {
        slice = std::make_shared<CDownloadFileSlice>();
    }
    if (!LoadSliceFromStoredRow(*slice, row, perRecordText, IvColumns())) {
        return nullptr;
    }
    if (!crypt && slice->IsTransferCompleted()) {
        slice->IsEnableMerge(true);
    }
    return slice;
}

// A row of an earlier transfer was written by that transfer's file record:
// its IVs open with the unique id the row holds.
std::shared_ptr<CFileSlice> EarlierSliceFromRow(const CFileInfo& file, const StoredRow& row)
{
    return SliceFromRow(file, CellText(row, FILEINFO_UNIQUE_ID_COLUMN_NAME), row);
}

std::string TemporaryPathOf(const CDownloadFileInfo& file)
{
    return WideToUtf8(file.GetTolvaneFilePath());
}

// The two paged selects: the rows of one partial file and one further key.
const std::string& PageByUniqueIdSql()
{
    static const std::string sql =
        "SELECT * FROM " + kTable + " WHERE " + DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME +
        " = ?1 AND " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2 ORDER BY _rowid_" + PageClause(3) + ";";
    return sql;
}

const std::string& PageByRowIdSql()
{
    static const std::string sql =
        "SELECT * FROM " + kTable + " WHERE " + DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME +
        " = ?1 AND " + FILEINFO_ROW_ID_COLUMN_NAME + " = ?2 ORDER BY _rowid_" + PageClause(3) + ";";
    return sql;
}

bool ReadSlicePage(SqliteConnection& db, const std::string& sql, const std::string& path,
                   const std::string& key, std::int64_t offset, std::int64_t limit, SqliteRows& rows)
{
    SqliteStatement select = db.Prepare(sql);
    select.BindText(1, path).BindText(2, key).BindInteger(3, limit).BindInteger(4, offset);
    return ReadLogged(select, rows);
}

} // namespace

bool CTransferInfoDBManager::InsertDownloadFileSlice(const std::string& transferId,
                                                     const std::shared_ptr<CFileInfo>& file,
                                                     const std::shared_ptr<CFileSlice>& slice)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
    SqliteConnection* db = m_downloadSlices.Find(transferId);
    if (!db || !file || !slice) {
        return false;
    }
    if (slice->IsMergeSlice()) {
        return true;
    }
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(file.get());
    if (!download) {
        LogStoreError("Download slice row not written: the record is no download file");
        return false;
    }
    const bool crypt = file->IsCrypt();
    const std::string uniqueId = file->GetUniqueId();
    const std::uint64_t start = slice->GetTransferStartOffset();
    std::string decryptWriteSize;
    bool readyToDecrypt = false;
    std::string currentIv;
    std::string nextIv;
    if (crypt) {
        const auto* decrypt = dynamic_cast<const CDecryptFileSlice*>(slice.get());
        if (!decrypt) {
            LogStoreError(
                "Download slice row not written: the slice of an encrypted file has no decryption state");
            return false;
        }
        decryptWriteSize = std::to_string(decrypt->GetDecryptWriteSize());
        readyToDecrypt = decrypt->IsReadyDecrypt();
        currentIv = StoredIv(uniqueId, decrypt->GetDecryptIV().data());
        nextIv = StoredIv(uniqueId, decrypt->GetNextDecryptIV().data());
    }
    SqliteStatement upsert = db->Prepare(UpsertSql());
    upsert.BindText(1, SliceId(uniqueId, start))
        .BindText(2, download->GetDownloadFullPath())
        .BindText(3, download->GetTolvaneFileName())
        .BindText(4, download->GetTolvaneFilePath())
        .BindText(5, transferId)
        .BindText(6, uniqueId)
        .BindText(7, file->GetRowId())
        .BindText(8, std::to_string(start))
        .BindText(9, std::to_string(slice->GetTransferEndOffset()))
        .BindText(10, std::to_string(slice->GetTotalTransferBytes()))
        .BindText(11, std::to_string(slice->GetTransferBytes()))
        .BindInteger(12, slice->IsTransferCompleted() ? 1 : 0)
        .BindText(13, decryptWriteSize)
        .BindInteger(14, readyToDecrypt ? 1 : 0)
        .BindText(15, currentIv)
        .BindText(16, nextIv);
    if (!RunLogged(upsert)) {
        return false;
    }
    if (!crypt && slice->IsTransferCompleted()) {
        slice->IsEnableMerge(true);
    }
    return true;
}

bool CTransferInfoDBManager::InsertDownloadFileSlices(const std::string& transferId,
                                                      const std::shared_ptr<CFileInfo>& file)
{
    auto* transferFile = dynamic_cast<CTransferFileInfo*>(file.get());
    if (!transferFile) {
        return false;
    }
    return StoreEverySlice(
        *transferFile,
        [&](const std::shared_ptr<CFileSlice>& slice) {
            return InsertDownloadFileSlice(transferId, file, slice);
        },
        [&] { RemoveDownloadFileSlice(transferId, file); });
}

bool CTransferInfoDBManager::LoadDownloadFileSlice(const std::string& transferId,
                                                   const std::shared_ptr<CFileInfo>& file)
{
    auto* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        if (!m_downloadSlices.Find(transferId) || !download) {
            return false;
        }
    }
    const std::string uniqueId = file->GetUniqueId();
    const std::string path = TemporaryPathOf(*download);
    const auto readPage = [&](std::int64_t offset, std::int64_t limit, SqliteRows& rows) {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        SqliteConnection* db = m_downloadSlices.Find(transferId);
        return db && ReadSlicePage(*db, PageByUniqueIdSql(), path, uniqueId, offset, limit, rows);
    };
    return AttachSlicePages(*download, readPage,
                            [&](const StoredRow& row) { return SliceFromRow(*file, uniqueId, row); });
}

std::shared_ptr<CFileSlice> CTransferInfoDBManager::LoadDownloadFileSlice(
    const std::string& transferId, const std::shared_ptr<CFileInfo>& file, std::uint64_t startOffset)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
    SqliteConnection* db = m_downloadSlices.Find(transferId);
    if (!db || !file) {
        return nullptr;
    }
    const std::string uniqueId = file->GetUniqueId();
    StoredRow row;
    if (!ReadSliceRow(*db, kTable, SliceId(uniqueId, startOffset), row)) {
        return nullptr;
    }
    return SliceFromRow(*file, uniqueId, row);
}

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
    static const std::string sql = "SELECT * FROM " + kTable + " WHERE " + FILEINFO_ROW_ID_COLUMN_NAME +
                                   " = ?1 AND " + FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME +
                                   " = ?2 LIMIT 1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, earlierRowId).BindText(2, std::to_string(startOffset));
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return nullptr;
    }
    return EarlierSliceFromRow(*file, ToStoredRow(rows, 0));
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
    const std::string path = TemporaryPathOf(*download);
    const auto readPage = [&](std::int64_t offset, std::int64_t limit, SqliteRows& rows) {
        std::shared_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
        return ReadSlicePage(*db, PageByRowIdSql(), path, earlierRowId, offset, limit, rows);
    };
    return AttachSlicePages(*download, readPage,
                            [&](const StoredRow& row) { return EarlierSliceFromRow(*file, row); });
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(const std::string& transferId,
                                                     const std::shared_ptr<CFileInfo>& file)
{
    return file && RemoveDownloadFileSlice(transferId, file->GetUniqueId());
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(const std::string& transferId,
                                                     const std::string& uniqueId)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadSlices.Mutex());
    SqliteConnection* db = m_downloadSlices.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::string sql = "DELETE FROM " + kTable + " WHERE " +
                                   TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1 AND " +
                                   FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2;";
    SqliteStatement remove = db->Prepare(sql);
    remove.BindText(1, transferId).BindText(2, uniqueId);
    return RunLogged(remove);
}
