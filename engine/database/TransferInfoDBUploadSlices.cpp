// The upload slice store ("transferUploadFileSlice"): one row per slice of
// each file of an upload, so that an interrupted upload goes on where it
// stopped. The IVs of an encrypted file's slices are kept encrypted under
// the file's unique id.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreSlices.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

const std::string kTable = TRANSFERFILESLICE_UPLOAD_TABLE_NAME;

const std::set<std::string>& IvColumns()
{
    static const std::set<std::string> columns = {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME,
                                                  ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME};
    return columns;
}

// All twelve written columns are rewritten when the row exists, but only a
// row of the same transfer: another transfer's row stays as it is.
const std::string& UpsertSql()
{
    static const std::string sql = [] {
        const std::vector<std::string> columns = {
            FILESLICE_ID_COLUMN_NAME,
            TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
            FILEINFO_UNIQUE_ID_COLUMN_NAME,
            FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME,
            FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME,
            FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME,
            FILESLICE_TRANSFER_BYTES_COLUMN_NAME,
            FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME,
            ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME,
            ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME,
            ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME,
            ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME,
        };
        return InsertSql(kTable, columns, FILESLICE_ID_COLUMN_NAME, columns,
                         kTable + "." + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = excluded." +
                             TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " AND " + kTable + "." +
                             FILESLICE_ID_COLUMN_NAME + " = excluded." + FILESLICE_ID_COLUMN_NAME);
    }();
    return sql;
}

// A slice of the file's kind from a stored row, or empty (logged) for a
// damaged row.
std::shared_ptr<CFileSlice> SliceFromRow(const CFileInfo& file, const std::string& uniqueId,
                                         const StoredRow& row)
{
    std::shared_ptr<CFileSlice> slice;
    if (file.IsCrypt()) {
        slice = std::make_shared<CEncryptFileSlice>();
    } else {
        slice = std::make_shared<CFileSlice>();
    }
    if (!LoadSliceFromStoredRow(*slice, row, uniqueId, IvColumns())) {
        return nullptr;
    }
    if (slice->IsTransferCompleted()) {
        slice->IsEnableMerge(true);
    }
    return slice;
}

} // namespace

bool CTransferInfoDBManager::InsertUploadFileSlice(const std::string& transferId,
                                                   const std::shared_ptr<CFileInfo>& file,
                                                   const std::shared_ptr<CFileSlice>& slice)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
    SqliteConnection* db = m_uploadSlices.Find(transferId);
    if (!db || !file || !slice) {
        return false;
    }
    if (slice->IsMergeSlice()) {
        return true;
    }
    const std::string uniqueId = file->GetUniqueId();
    const std::uint64_t start = slice->GetTransferStartOffset();
    std::string encryptStart;
    std::string encryptEnd;
    std::string beginningIv;
    std::string lastIv;
    if (file->IsCrypt()) {
        const auto* encrypted = dynamic_cast<const CEncryptFileSlice*>(slice.get());
        if (!encrypted) {
            LogStoreError(
                "Upload slice row not written: the slice of an encrypted file has no encryption state");
            return false;
        }
        encryptStart = std::to_string(encrypted->GetEncryptStartOffset());
        encryptEnd = std::to_string(encrypted->GetEncryptEndOffset());
        beginningIv = StoredIv(uniqueId, encrypted->GetBeginningEncryptIV().data());
        lastIv = StoredIv(uniqueId, encrypted->GetEncryptIV().data());
    }
    SqliteStatement upsert = db->Prepare(UpsertSql());
    upsert.BindText(1, SliceId(uniqueId, start))
        .BindText(2, transferId)
        .BindText(3, uniqueId)
        .BindText(4, std::to_string(start))
        .BindText(5, std::to_string(slice->GetTransferEndOffset()))
        .BindText(6, std::to_string(slice->GetTotalTransferBytes()))
        .BindText(7, std::to_string(slice->GetTransferBytes()))
        .BindInteger(8, slice->IsTransferCompleted() ? 1 : 0)
        .BindText(9, encryptStart)
        .BindText(10, encryptEnd)
        .BindText(11, beginningIv)
        .BindText(12, lastIv);
    if (!RunLogged(upsert)) {
        return false;
    }
    // Mergeable only once its row is safe: a merged slice is never stored.
    if (slice->IsTransferCompleted()) {
        slice->IsEnableMerge(true);
    }
    return true;
}

bool CTransferInfoDBManager::InsertUploadFileSlices(const std::string& transferId,
                                                    const std::shared_ptr<CFileInfo>& file)
{
    auto* transferFile = dynamic_cast<CTransferFileInfo*>(file.get());
    if (!transferFile) {
        return false;
    }
    return StoreEverySlice(
        *transferFile,
        [&](const std::shared_ptr<CFileSlice>& slice) {
            return InsertUploadFileSlice(transferId, file, slice);
        },
        [&] { RemoveUploadFileSlice(transferId, file); });
}

bool CTransferInfoDBManager::LoadUploadFileSlice(const std::string& transferId,
                                                 const std::shared_ptr<CFileInfo>& file)
{
    auto* transferFile = dynamic_cast<CTransferFileInfo*>(file.get());
    {
        std::shared_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
        if (!m_uploadSlices.Find(transferId) || !transferFile) {
            return false;
        }
    }
    static const std::string sql = "SELECT * FROM " + kTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME +
                                   " = ?1 ORDER BY _rowid_" + PageClause(2) + ";";
    const std::string uniqueId = file->GetUniqueId();
    const auto readPage = [&](std::int64_t offset, std::int64_t limit, SqliteRows& rows) {
        std::shared_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
        SqliteConnection* db = m_uploadSlices.Find(transferId);
        return db && SelectPage(*db, sql, uniqueId, offset, limit, rows);
    };
    return AttachSlicePages(*transferFile, readPage,
                            [&](const StoredRow& row) { return SliceFromRow(*file, uniqueId, row); });
}

std::shared_ptr<CFileSlice>
CTransferInfoDBManager::LoadUploadFileSlice(const std::string& transferId,
                                            const std::shared_ptr<CFileInfo>& file, std::uint64_t startOffset)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
    SqliteConnection* db = m_uploadSlices.Find(transferId);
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

bool CTransferInfoDBManager::RemoveUploadFileSlice(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
    SqliteConnection* db = m_uploadSlices.Find(transferId);
    if (!db) {
        return false;
    }
    SqliteStatement remove = db->Prepare("DELETE FROM " + kTable + ";");
    return RunLogged(remove);
}

bool CTransferInfoDBManager::RemoveUploadFileSlice(const std::string& transferId,
                                                   const std::shared_ptr<CFileInfo>& file)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadSlices.Mutex());
    SqliteConnection* db = m_uploadSlices.Find(transferId);
    if (!db || !file) {
        return false;
    }
    static const std::string sql =
        "DELETE FROM " + kTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = db->Prepare(sql);
    remove.BindText(1, file->GetUniqueId());
    return RunLogged(remove);
}
