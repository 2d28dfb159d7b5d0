/*
 * Stores the slices of files as rows in a transfer's SQLite database and rebuilds them from there.
 * A SliceRowShape supplies the table, columns, queries and slice class, and one upsert text built
 * from it serves every row write. On the way out, WriteRow binds each column's value and
 * MarkMergeable then releases finished slices for merging; on the way in, SliceFromRow opens the
 * IV cells and fills a new slice. The connection is looked up afresh under the registry's lock for
 * each access, as it may be gone since the last one. Single writes hold that lock exclusively,
 * reads share it, and writes of several rows go through WriteInOneTransaction.
 */
#include "engine/database/SliceRowStore.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/crypto/AesSizes.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/database/TransferStoreRegistry.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

std::string UpsertSql(const SliceRowShape& shape)
{
    std::vector<std::string> columns;
    for (const SliceColumn& column : shape.columns)
        columns.push_back(column.name);
    // The same list is given twice, as the columns to insert and as those to overwrite when the
    // slice id exists already. The condition compares the existing row with the new one, so a row
    // of another transfer is not overwritten.
    return InsertSql(shape.table, columns, FILESLICE_ID_COLUMN_NAME, columns,
                     shape.table + "." + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = excluded." +
                         TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " AND " + shape.table + "." +
                         FILESLICE_ID_COLUMN_NAME + " = excluded." + FILESLICE_ID_COLUMN_NAME);
}

// The number is bound as decimal text: SQLite's integers are signed 64-bit, too small for the
// upper half of the unsigned 64-bit range that offsets have.
template <typename Number> SliceColumn Decimal(const char* name, Number (CFileSlice::*get)() const)
{
    return {name, [get](const std::string&, const CFileInfo&, const CFileSlice& slice) -> StoredColumnValue {
                return std::to_string((slice.*get)());
            }};
}

} // namespace

// Unique id "abc" with offset 1048576 gives "abc_1048576". LoadAt builds the key again from the
// same two parts, so a change of format would leave rows already stored unfound.
std::string SliceId(const std::string& uniqueId, std::uint64_t startOffset)
{
    return uniqueId + "_" + std::to_string(startOffset);
}

// Reads AES_IV_LENGTH bytes from iv, so the caller's buffer must hold that many. The value opens
// again only with the same perRecordText; SliceFromRow is given the file's unique id for it.
std::string StoredIv(const std::string& perRecordText, const unsigned char* iv)
{
    return CTransferInfoDBManager::EncryptArray(perRecordText, iv, AES_IV_LENGTH);
}

// The order here is the order of the bound parameters. With one column in each of the three lists,
// the slice id is 1, afterId 2, the transfer 3, the unique id 4, afterOwner 5, the start offset to
// the completion flag 6 to 10, and afterProgress 11.
std::vector<SliceColumn> SliceColumns(std::vector<SliceColumn> afterId, std::vector<SliceColumn> afterOwner,
                                      std::vector<SliceColumn> afterProgress)
{
    std::vector<SliceColumn> columns = {
        {FILESLICE_ID_COLUMN_NAME, [](const std::string&, const CFileInfo& file, const CFileSlice& slice) {
             return StoredColumnValue(SliceId(file.GetUniqueId(), slice.GetTransferStartOffset()));
         }}};
    columns.insert(columns.end(), afterId.begin(), afterId.end());
    columns.push_back({TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
                       [](const std::string& transferId, const CFileInfo&, const CFileSlice&) {
                           return StoredColumnValue(transferId);
                       }});
    columns.push_back(
        {FILEINFO_UNIQUE_ID_COLUMN_NAME, [](const std::string&, const CFileInfo& file, const CFileSlice&) {
             return StoredColumnValue(file.GetUniqueId());
         }});
    columns.insert(columns.end(), afterOwner.begin(), afterOwner.end());
    columns.push_back(
        Decimal(FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, &CFileSlice::GetTransferStartOffset));
    columns.push_back(Decimal(FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, &CFileSlice::GetTransferEndOffset));
    columns.push_back(
        Decimal(FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, &CFileSlice::GetTotalTransferBytes));
    columns.push_back(Decimal(FILESLICE_TRANSFER_BYTES_COLUMN_NAME, &CFileSlice::GetTransferBytes));
    columns.push_back({FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME,
                       [](const std::string&, const CFileInfo&, const CFileSlice& slice) {
                           return StoredColumnValue(std::int64_t{slice.IsTransferCompleted() ? 1 : 0});
                       }});
    columns.insert(columns.end(), afterProgress.begin(), afterProgress.end());
    return columns;
}

bool AttachSlicePages(CTransferFileInfo& file, const SlicePageReader& readPage, const SliceRowDecoder& decode)
{
    std::int64_t rowsRead = 0;
    for (;;) {
        SqliteRows rows;
        if (!readPage(rowsRead, kSlicePageRows, rows)) {
            return false;
        }
        if (rows.rows.empty()) {
            return true;
        }
        // Counts the rows read, not the slices decoded: a row left out below must still move the
        // offset on, or the next page would read some rows twice. With 25000 rows the offsets are
        // 0, 10000, 20000 and 25000, and the last page is empty and ends the loop.
        rowsRead += static_cast<std::int64_t>(rows.rows.size());
        std::vector<std::shared_ptr<CFileSlice>> page;
        page.reserve(rows.rows.size());
        std::uint64_t pageBytes = 0;
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            std::shared_ptr<CFileSlice> slice = decode(ToStoredRow(rows, i));
            if (!slice) {
                continue;
            }
            // Taken before attaching: a merge adds to the slice it keeps.
            pageBytes += static_cast<std::uint64_t>(slice->GetTotalTransferBytes());
            page.push_back(std::move(slice));
        }
        file.AttachFileSlices(page);
        file.IncTransferBytes(pageBytes);
    }
}

// The SQL is built from m_shape, as the parameter has been moved from by then. This relies on
// m_shape being declared before m_upsertSql in the class.
SliceRowStore::SliceRowStore(TransferStoreRegistry& registry, SliceRowShape shape)
    : m_registry(registry), m_shape(std::move(shape)), m_upsertSql(UpsertSql(m_shape))
{
}

bool SliceRowStore::Insert(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                           const std::shared_ptr<CFileSlice>& slice)
{
    std::unique_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db || !file || !slice) {
        return false;
    }
    if (slice->IsMergeSlice()) {
        return true;
    }
    // Read before the row is written, so that a completion landing during the write is not taken
    // for a stored one.
    const bool completed = slice->IsTransferCompleted();
    if (!WriteRow(*db, transferId, file, slice)) {
        return false;
    }
    MarkMergeable(*file, *slice, completed);
    return true;
}

bool SliceRowStore::InsertMany(
    const std::string& transferId,
    const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices)
{
    // Per pair: whether its row was written, and written completed.
    std::vector<std::pair<bool, bool>> written;
    written.reserve(slices.size());
    // The slices are only noted here, not marked: a later pair may still fail and undo the rows
    // already written, and a slice marked by then could be merged away without a row.
    const bool stored = m_registry.WriteInOneTransaction(transferId, [&](SqliteConnection& db) {
        for (const auto& entry : slices) {
            if (!entry.first || !entry.second) {
                return false;
            }
            const bool write = !entry.second->IsMergeSlice();
            const bool completed = entry.second->IsTransferCompleted();
            if (write && !WriteRow(db, transferId, entry.first, entry.second)) {
                return false;
            }
            // Merged slices get an entry too, so that written[i] belongs to slices[i] in the loop
            // after the commit.
            written.emplace_back(write, completed);
        }
        return true;
    });
    if (!stored) {
        return false;
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (written[i].first) {
            MarkMergeable(*slices[i].first, *slices[i].second, written[i].second);
        }
    }
    return true;
}

bool SliceRowStore::WriteRow(SqliteConnection& db, const std::string& transferId,
                             const std::shared_ptr<CFileInfo>& file,
                             const std::shared_ptr<CFileSlice>& slice) const
{
    // Must come before the columns are read: a column made by CryptStateColumn casts the slice by
    // reference, which throws std::bad_cast for a slice of another class.
    if (!m_shape.writable(*file, *slice)) {
        return false;
    }
    SqliteStatement upsert = db.Prepare(m_upsertSql);
    int parameter = 1;
    // Placeholders and values match because m_upsertSql was built from this same list in the same
    // order.
    for (const SliceColumn& column : m_shape.columns) {
        BindColumnValue(upsert, parameter++, column.value(transferId, *file, *slice));
    }
    return RunLogged(upsert);
}

// Completion is asked twice: rowCompleted speaks for the stored row, the slice for its state now.
// A slice that completed during the write stays unmergeable until a later write stores it as
// completed.
void SliceRowStore::MarkMergeable(const CFileInfo& file, CFileSlice& slice, bool rowCompleted) const
{
    // Mergeable only once its row is safe: a merged slice is never stored.
    // The slice may have completed while its row went out (the writer does
    // not wait for the store); a row read before that still says open, and
    // a slice marked mergeable on it is merged away and never stored again,
    // so a resumed run fetches it again.
    if (rowCompleted && (m_shape.encryptedSlicesMerge || !file.IsCrypt()) && slice.IsTransferCompleted()) {
        slice.IsEnableMerge(true);
    }
}

bool SliceRowStore::InsertAll(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
{
    // A null file ends here as well, since the cast of a null pointer gives null.
    auto* transferFile = dynamic_cast<CTransferFileInfo*>(file.get());
    if (!transferFile) {
        return false;
    }
    // Held to the end, so the count and the indexes stay valid for the NotLock calls. Insert,
    // MayHaveRows and RemoveFile take the store's lock inside it.
    std::shared_lock<CSharedWordMutex> sliceLock(transferFile->GetFileSliceMutex());
    const std::int32_t count = transferFile->GetFileSliceCountNotLock();
    if (count == 0) {
        // The probe shares the store's lock and lets it go before RemoveFile takes it exclusively;
        // held across the call, it would block the removal for good.
        if (MayHaveRows(transferId, file->GetUniqueId()))
            RemoveFile(transferId, file->GetUniqueId());
        return true;
    }
    bool stored = true;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::shared_ptr<CFileSlice> slice = transferFile->GetFileSliceFromIndexNotLock(i);
        if (!slice || !Insert(transferId, file, slice)) {
            stored = false;
        }
    }
    return stored;
}

bool SliceRowStore::LoadAll(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
{
    auto* transferFile = dynamic_cast<CTransferFileInfo*>(file.get());
    // The keys are asked for only after the cast succeeded, so file is not null when it is
    // dereferenced.
    const std::optional<std::vector<std::string>> keys =
        transferFile ? m_shape.fileSliceKeys(*file) : std::nullopt;
    {
        // Fails early when no store is open. The lock is dropped again before paging, so this
        // lookup does not vouch for the later ones.
        std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
        if (!m_registry.Find(transferId) || !keys) {
            return false;
        }
    }
    const std::string uniqueId = file->GetUniqueId();
    const auto readPage = [&](std::int64_t offset, std::int64_t limit, SqliteRows& rows) {
        std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
        // Looked up for each page: the store may have been closed while the previous page was
        // being attached. The load then fails instead of using an old connection.
        SqliteConnection* db = m_registry.Find(transferId);
        return db && SelectPage(*db, m_shape.fileSliceSql, *keys, offset, limit, rows);
    };
    return AttachSlicePages(*transferFile, readPage,
                            [&](const StoredRow& row) { return SliceFromRow(*file, uniqueId, row); });
}

// The slice is returned without being attached to the file, and the file's byte count stays as it
// is. Null stands alike for no open store, no such row, a failed read and a row that does not
// decode.
std::shared_ptr<CFileSlice> SliceRowStore::LoadAt(const std::string& transferId,
                                                  const std::shared_ptr<CFileInfo>& file,
                                                  std::uint64_t startOffset)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db || !file) {
        return nullptr;
    }
    const std::string uniqueId = file->GetUniqueId();
    SqliteStatement select = db->Prepare("SELECT * FROM " + m_shape.table + " WHERE " +
                                         FILESLICE_ID_COLUMN_NAME + " = ?1 LIMIT 1;");
    select.BindText(1, SliceId(uniqueId, startOffset));
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return nullptr;
    }
    return SliceFromRow(*file, uniqueId, ToStoredRow(rows, 0));
}

bool SliceRowStore::RemoveAll(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db) {
        return false;
    }
    // No condition on the transfer: every row of the table goes, whatever transfer id it carries.
    SqliteStatement remove = db->Prepare("DELETE FROM " + m_shape.table + ";");
    return RunLogged(remove);
}

bool SliceRowStore::RemoveFile(const std::string& transferId, const std::string& uniqueId)
{
    std::unique_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db) {
        return false;
    }
    SqliteStatement remove = db->Prepare(m_shape.removeFileSql);
    remove.BindText(1, transferId).BindText(2, uniqueId);
    return RunLogged(remove);
}

bool SliceRowStore::MayHaveRows(const std::string& transferId, const std::string& uniqueId)
{
    if (m_shape.fileHasRowsSql.empty())
        return true;
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db)
        return true;
    SqliteStatement probe = db->Prepare(m_shape.fileHasRowsSql);
    probe.BindText(1, transferId).BindText(2, uniqueId);
    SqliteRows rows;
    // A failed read answers true, so that InsertAll attempts the removal rather than leave old
    // rows behind.
    return !ReadLogged(probe, rows) || !rows.rows.empty();
}

bool SliceRowStore::HoldsRows(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db) {
        return true;
    }
    SqliteStatement any = db->Prepare("SELECT 1 FROM " + m_shape.table + " LIMIT 1;");
    // Only a clean Done means empty; a row and an error both count as holding rows.
    return any.Step() != SqliteStatement::StepResult::Done;
}

bool SliceRowStore::RemoveFiles(const std::string& transferId, const std::vector<std::string>& uniqueIds)
{
    // The first removal that fails returns false, which gives up the whole transaction. An empty
    // list writes nothing.
    return m_registry.WriteInOneTransaction(transferId, [&](SqliteConnection& db) {
        for (const std::string& uniqueId : uniqueIds) {
            SqliteStatement remove = db.Prepare(m_shape.removeFileSql);
            remove.BindText(1, transferId).BindText(2, uniqueId);
            if (!RunLogged(remove)) {
                return false;
            }
        }
        return true;
    });
}

// The row is taken by value, so its cells can be changed and moved out without touching the
// caller's copy.
std::shared_ptr<CFileSlice> SliceRowStore::SliceFromRow(const CFileInfo& file,
                                                        const std::string& perRecordText, StoredRow row) const
{
    StoredRow cells;
    cells.reserve(row.size());
    for (StoredCell& cell : row) {
        if (cell.value && m_shape.ivColumns.count(cell.name) != 0) {
            // An empty IV cell is dropped rather than opened, so the slice keeps the value it was
            // created with.
            if (cell.value->empty()) {
                continue;
            }
            std::array<unsigned char, AES_IV_LENGTH> iv{};
            bool failed = false;
            CTransferInfoDBManager::DecryptArray(perRecordText, *cell.value, iv.data(), iv.size(), failed);
            if (failed) {
                LogStoreError("Skipped a stored slice row: the stored value of \"" + cell.name +
                              "\" does not open");
                return nullptr;
            }
            // Built from the iterators, not from a C string, so zero bytes within the IV do not
            // cut it short.
            cell.value = std::string(iv.begin(), iv.end());
        }
        cells.push_back(std::move(cell));
    }
    std::shared_ptr<CFileSlice> slice = m_shape.newSlice(file);
    if (!LoadFileSliceFromRow(*slice, cells)) {
        return nullptr;
    }
    // No second reading is needed as in MarkMergeable: the completed state comes from the stored
    // row itself, and no other thread has the slice yet.
    if ((m_shape.encryptedSlicesMerge || !file.IsCrypt()) && slice->IsTransferCompleted()) {
        slice->IsEnableMerge(true);
    }
    return slice;
}
