/*
 * Turns stored rows into slices and carries a file's slices to and from a store whose queries are
 * passed in as functions. A load goes page by page through the reader, the decoder and the
 * attachment to the file; a store walks the slices under the file's lock and hands them on one at
 * a time. A row that cannot be decoded is left out without ending the load.
 */
#include "engine/database/StoreSlices.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/constants/FileRecordNames.h"
#include "common/crypto/AesSizes.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/TransferFileInfo.h"

std::string SliceId(const std::string& uniqueId, std::uint64_t startOffset)
{
    return uniqueId + "_" + std::to_string(startOffset);
}

std::string StoredIv(const std::string& perRecordText, const unsigned char* iv)
{
    return CTransferInfoDBManager::EncryptArray(perRecordText, iv, AES_IV_LENGTH);
}

bool LoadSliceFromStoredRow(CFileSlice& slice, StoredRow row, const std::string& perRecordText,
                            const std::set<std::string>& ivColumns)
{
    StoredRow cells;
    cells.reserve(row.size());
    for (StoredCell& cell : row) {
        if (!cell.value || ivColumns.count(cell.name) == 0) {
            cells.push_back(std::move(cell));
            continue;
        }
        if (cell.value->empty()) {
            continue;
        }
        std::array<unsigned char, AES_IV_LENGTH> iv{};
        bool failed = false;
        CTransferInfoDBManager::DecryptArray(perRecordText, *cell.value, iv.data(), iv.size(), failed);
        if (failed) {
            LogStoreError("Skipped a stored slice row: the stored value of \"" + cell.name +
                          "\" does not open");
            return false;
        }
        // Built from the iterator pair, so zero bytes inside the IV do not shorten the string.
        cell.value = std::string(iv.begin(), iv.end());
        cells.push_back(std::move(cell));
    }
    return LoadFileSliceFromRow(slice, cells);
}

bool ReadSliceRow(SqliteConnection& db, const std::string& table, const std::string& sliceId, StoredRow& row)
{
    SqliteStatement select =
        db.Prepare("SELECT * FROM " + table + " WHERE " + FILESLICE_ID_COLUMN_NAME + " = ?1 LIMIT 1;");
    select.BindText(1, sliceId);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return false;
    }
    row = ToStoredRow(rows, 0);
    return true;
}

bool StoreEverySlice(CTransferFileInfo& file,
                     const std::function<bool(const std::shared_ptr<CFileSlice>&)>& store,
                     const std::function<void()>& removeFileRows)
{
    // The lock covers the count and the loop, so the indexes stay valid. The NotLock getters are
    // needed here because a thread must not lock a std::shared_mutex it already holds.
    std::shared_lock<std::shared_mutex> sliceLock(file.GetFileSliceMutex());
    const std::int32_t count = file.GetFileSliceCountNotLock();
    if (count == 0) {
        removeFileRows();
        return true;
    }
    bool stored = true;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::shared_ptr<CFileSlice> slice = file.GetFileSliceFromIndexNotLock(i);
        if (!slice || !store(slice)) {
            stored = false;
        }
    }
    return stored;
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
        // Counts the rows read, not the slices kept, because it is the next offset. If 3 of 10000
        // rows are left out, the next page still starts at 10000; starting at 9997 would read 3
        // rows again and count their bytes twice. With 25000 rows the fourth read comes back empty
        // and ends the loop.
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
