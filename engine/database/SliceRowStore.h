#pragma once

// One per-transfer store of slice rows, the same class for the upload and
// the download slice store: one row per slice of each file, keyed by the
// slice id, with its progress and its encryption state, so that a transfer
// goes on where it stopped. The chaining IVs are kept encrypted under the
// unique id of the file record that wrote the row. A store kind's
// differences are its SliceRowShape.
//
// Lock order: a store of slices runs with the file's slice lock held shared
// and takes the store's lock inside it. The paged load therefore reads each
// page under the store's lock, lets the lock go and only then attaches the
// page's slices (which takes the file's slice lock), so the two never wait
// for each other.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/database/StoreStatements.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/StoredCell.h"

class CFileSlice;
class CTransferFileInfo;
class SqliteConnection;
class TransferStoreRegistry;

// Rows a paged slice load reads per query.
inline constexpr std::int64_t kSlicePageRows = 10000;

// The slice id, the key of slice rows: the file's unique id, "_" and the
// slice's start offset in decimal.
std::string SliceId(const std::string& uniqueId, std::uint64_t startOffset);
// The 16-byte IV in its stored form under the per-record text.
std::string StoredIv(const std::string& perRecordText, const unsigned char* iv);

// A written column of a slice row: its name and its value for a slice of a
// file of the row's transfer.
struct SliceColumn {
    const char* name;
    std::function<StoredColumnValue(const std::string& transferId, const CFileInfo& file,
                                    const CFileSlice& slice)>
        value;
};

struct SliceRowShape {
    std::string table;
    // The columns a write gives, the slice id first; all of them are
    // rewritten when the row exists, but only a row of the same transfer.
    std::vector<SliceColumn> columns;
    std::set<std::string> ivColumns;
    // Whether the slice of the file can be written here; false (logged)
    // when the file or the slice is not of the store's kind.
    bool (*writable)(const CFileInfo& file, const CFileSlice& slice);
    // A new slice of the file's kind.
    std::shared_ptr<CFileSlice> (*newSlice)(const CFileInfo& file);
    // Whether an encrypted file's completed slices may be merged once
    // stored too (a plain file's always may).
    bool encryptedSlicesMerge;
    // The rows of one file, paged: the select (its keys first, then the
    // page clause) and its keys; none when the file is not of the kind.
    std::string fileSliceSql;
    std::optional<std::vector<std::string>> (*fileSliceKeys)(const CFileInfo& file);
    // The removal of one file's rows: ?1 the transfer id, ?2 the unique id.
    std::string removeFileSql;
    // A row of those, when there is one (same parameters): a file with none
    // is not removed, which spares a write transaction (and the store's
    // exclusive lock) for every file a download schedules afresh. Empty:
    // the removal always runs.
    std::string fileHasRowsSql;
};

// The columns of a slice row: the slice id, the kind's columns afterId, the
// transfer and the file's unique id, the kind's columns afterOwner, the run
// from the start offset to the completion flag, the kind's afterProgress.
std::vector<SliceColumn> SliceColumns(std::vector<SliceColumn> afterId, std::vector<SliceColumn> afterOwner,
                                      std::vector<SliceColumn> afterProgress);

// A column of an encrypted file's slice state (a slice of class State); the
// plain value for a plain file.
template <typename State, typename Value>
SliceColumn CryptStateColumn(const char* name, Value plain, Value (*value)(const CFileInfo&, const State&))
{
    return {name, [plain, value](const std::string&, const CFileInfo& file, const CFileSlice& slice) {
                return StoredColumnValue(file.IsCrypt() ? value(file, dynamic_cast<const State&>(slice))
                                                        : plain);
            }};
}

// Reads one page (at most limit rows from offset on) with the store's lock
// held only while it reads; false when the page cannot be read.
using SlicePageReader = std::function<bool(std::int64_t offset, std::int64_t limit, SqliteRows& rows)>;
// A slice from one row of a page, or empty for a row to leave out.
using SliceRowDecoder = std::function<std::shared_ptr<CFileSlice>(const StoredRow& row)>;

// Reads pages until one comes back empty (true) or a read fails (false; the
// slices of earlier pages stay attached). Each decoded slice is attached to
// the file and its total bytes added to the file's transferred bytes.
bool AttachSlicePages(CTransferFileInfo& file, const SlicePageReader& readPage,
                      const SliceRowDecoder& decode);

class SliceRowStore {
public:
    SliceRowStore(TransferStoreRegistry& registry, SliceRowShape shape);

    // True without writing for a merged slice; a completed slice becomes
    // mergeable (where the kind allows) once a row written after it
    // completed is stored.
    bool Insert(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                const std::shared_ptr<CFileSlice>& slice);
    // Every slice of the file in start-offset order with the file's slice
    // lock held shared; one failure does not stop the others. A file without
    // slices has its rows removed instead, which counts as success.
    bool InsertAll(const std::string& transferId, const std::shared_ptr<CFileInfo>& file);
    // The slices of the pairs in one transaction: all or none; completed
    // slices become mergeable once it is committed.
    bool
    InsertMany(const std::string& transferId,
               const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices);
    // Attaches every stored slice of the file to its record.
    bool LoadAll(const std::string& transferId, const std::shared_ptr<CFileInfo>& file);
    std::shared_ptr<CFileSlice> LoadAt(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                                       std::uint64_t startOffset);
    bool RemoveAll(const std::string& transferId);
    // Whether the transfer's store holds any row; true also when that
    // cannot be told (no open store, a failed read).
    bool HoldsRows(const std::string& transferId);
    bool RemoveFile(const std::string& transferId, const std::string& uniqueId);
    // Whether the store may hold rows of the file (true when it cannot tell).
    bool MayHaveRows(const std::string& transferId, const std::string& uniqueId);
    // The rows of several files in one transaction: all or none.
    bool RemoveFiles(const std::string& transferId, const std::vector<std::string>& uniqueIds);

    // A slice of the file's kind from a stored row: each IV cell opened with
    // the per-record text into its 16 raw bytes (an empty one left out),
    // every other non-NULL cell to SetValue. Empty (logged) when an IV does
    // not open or a cell does not convert: the row is to be left out.
    std::shared_ptr<CFileSlice> SliceFromRow(const CFileInfo& file, const std::string& perRecordText,
                                             StoredRow row) const;

private:
    // The slice's row on db (the caller holds the lock).
    bool WriteRow(SqliteConnection& db, const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                  const std::shared_ptr<CFileSlice>& slice) const;
    // After its row is safe: rowCompleted tells whether the slice was
    // completed before its row was written (so the row says completed).
    void MarkMergeable(const CFileInfo& file, CFileSlice& slice, bool rowCompleted) const;

    TransferStoreRegistry& m_registry;
    const SliceRowShape m_shape;
    const std::string m_upsertSql;
};

// A new slice for a file: of class Crypt for an encrypted file, else of
// class Plain.
template <typename Crypt, typename Plain> std::shared_ptr<CFileSlice> NewSliceFor(const CFileInfo& file)
{
    if (file.IsCrypt())
        return std::make_shared<Crypt>();
    return std::make_shared<Plain>();
}

// The two kinds, defined beside the manager's methods that use them.
SliceRowShape UploadSliceRowShape();
SliceRowShape DownloadSliceRowShape();
