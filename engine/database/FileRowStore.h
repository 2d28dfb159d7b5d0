#pragma once

// One per-transfer store of file rows, the same class for the upload and the
// download file store: one row per file, under a key made from the file,
// written whole whenever the engine reports a change of the file, counted
// and paged by the run (insert id) that wrote it, and read back through the
// records' stored-field tables. Names, paths, URLs and maps are kept
// encrypted under the transfer id. A store kind's differences are its
// FileRowShape. Every operation holds the registry's lock for its whole run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/StoredCell.h"

class SqliteConnection;
class TransferStoreRegistry;

// The written columns of a file row, one line a column: its name, its value
// for the file (which reads the file and the row's transfer and insert id)
// and whether it is kept encrypted under the transfer id.
struct FileRowSource {
    const CTransferFileInfo& file;
    const std::string& transferId;
    const std::string& insertId;
};

struct FileColumn {
    const char* name;
    std::function<StoredColumnValue(const FileRowSource& row)> value;
    bool secret = false;
};
using FileColumns = std::vector<FileColumn>;

// Columns on the getters of record class R: text (wide text as UTF-8),
// optionally kept encrypted; numbers as decimal text; signed 64-bit
// numbers, flags and durations (whole milliseconds, an unset one 0) as
// integers.
template <typename R> struct FileColumnsOf {
    static const R& Of(const FileRowSource& row) { return dynamic_cast<const R&>(row.file); }

    static FileColumn Text(const char* name, std::string (R::*get)() const, bool secret = false)
    {
        return {name, [get](const FileRowSource& row) -> StoredColumnValue { return (Of(row).*get)(); },
                secret};
    }
    static FileColumn Text(const char* name, std::wstring (R::*get)() const, bool secret = false)
    {
        return {name,
                [get](const FileRowSource& row) -> StoredColumnValue { return WideToUtf8((Of(row).*get)()); },
                secret};
    }
    static FileColumn Secret(const char* name, std::string (R::*get)() const)
    {
        return Text(name, get, true);
    }
    static FileColumn Secret(const char* name, std::wstring (R::*get)() const)
    {
        return Text(name, get, true);
    }
    template <typename Number> static FileColumn Decimal(const char* name, Number (R::*get)() const)
    {
        return {name, [get](const FileRowSource& row) -> StoredColumnValue {
                    return std::to_string((Of(row).*get)());
                }};
    }
    static FileColumn Signed(const char* name, std::int64_t (R::*get)() const)
    {
        return {name, [get](const FileRowSource& row) -> StoredColumnValue { return (Of(row).*get)(); }};
    }
    static FileColumn Flag(const char* name, bool (R::*get)() const)
    {
        return {name, [get](const FileRowSource& row) -> StoredColumnValue {
                    return static_cast<std::int64_t>((Of(row).*get)() ? 1 : 0);
                }};
    }
    static FileColumn Milliseconds(const char* name, boost::posix_time::time_duration (R::*get)() const)
    {
        return {name, [get](const FileRowSource& row) -> StoredColumnValue {
                    const boost::posix_time::time_duration duration = (Of(row).*get)();
                    return static_cast<std::int64_t>(
                        duration.is_special() ? 0 : duration.total_microseconds() / 1000);
                }};
    }
};

// uniqueId, transferId, controlId, rowId, url, fileName, filePath, fileSize,
// integrity, isFolder, isCrypt, postData, newFileName.
FileColumns FileIdentityColumns();
// sliceSize, transferBytes, the five server columns and the flags
// isTransferStart, isTransferCompleted, isTransferCancel, isTransferError,
// isSendMFTStartedFile and isSendMFTCompletedFile.
FileColumns FileProgressColumns();
// The row's insert id.
FileColumn InsertIdColumn();
// The runs one after the other.
FileColumns JoinColumns(std::vector<FileColumns> runs);

// A new record for a stored file row: of class Crypt for a row of encrypted
// content, else of class Plain.
template <typename Crypt, typename Plain> std::shared_ptr<CFileInfo> NewRecordOfRow(const StoredRow& row)
{
    if (IsCryptRow(row))
        return std::make_shared<Crypt>();
    return std::make_shared<Plain>();
}

// Applies an opened row to a record in place, all or nothing: the row is
// tried on a scratch record of the kind first, so a damaged row (logged)
// leaves the record as it was.
template <typename Plain> bool ApplyRowInPlace(CFileInfo& file, const StoredRow& row)
{
    Plain scratch;
    return LoadFileInfoFromRow(scratch, row) && LoadFileInfoFromRow(file, row);
}

struct FileRowShape {
    std::string table;
    // Names the rows in log lines ("upload file").
    std::string what;
    // The columns a write gives after the key, in this order, and those of
    // them that an existing row keeps (the others it takes over).
    FileColumns columns;
    std::set<std::string> keptColumns;
    // Whether a record can be written to this store.
    bool (*writable)(const CFileInfo& file);
    // The row key of the file under a transfer id and a row id; empty when
    // the record is not of the store's kind.
    std::optional<std::string> (*rowKey)(const std::string& transferId, const std::string& rowId,
                                         const CFileInfo& file);
    // A write also removes the file's row under an older key (same transfer
    // and unique id) in the same transaction, so that counts, pages and a
    // resume see the file once, and rewrites the file's row under the key
    // where it is.
    bool replacesOlderKey = false;
    // A new record of the class a stored row names.
    std::shared_ptr<CFileInfo> (*newRecord)(const StoredRow& row);
    // What a loaded record takes from its row besides its stored fields;
    // may be null.
    void (*completeRecord)(CFileInfo& record, const StoredRow& row);
    // Applies an opened row to a record that exists already; false for a
    // damaged row (logged).
    bool (*applyRow)(CFileInfo& file, const StoredRow& row);
    // The columns a refresh of a record reads.
    std::vector<std::string> refreshColumns;
};

class FileRowStore {
public:
    FileRowStore(TransferStoreRegistry& registry, FileRowShape shape);

    // Writes the file's row (the key from its own row id).
    bool Insert(const std::string& transferId, const std::string& insertId,
                const std::shared_ptr<CFileInfo>& file);
    // The rows of several files in one transaction: all or none.
    bool InsertMany(const std::string& transferId, const std::string& insertId,
                    const std::vector<std::shared_ptr<CFileInfo>>& files);
    bool SetFirstTransferCompleted(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                                   bool completed);
    // Applies the file's own row to the record; false when there is none or
    // it is damaged.
    bool Refresh(const std::string& transferId, const std::shared_ptr<CFileInfo>& file);
    // Tags the file's row, stored by an earlier run, with the insert id of
    // the run that went on from it, so that the run's count and pages read
    // it as they read the rows it wrote itself; nothing else of it changes.
    bool TakeIntoRun(const std::string& transferId, const std::string& insertId,
                     const std::shared_ptr<CFileInfo>& file);
    // Applies the given columns of the row of another transfer's file
    // (keyed with that transfer's id and row id) from an open connection;
    // the caller holds the lock.
    bool ApplyRow(SqliteConnection& db, const std::string& transferId, const std::string& rowId,
                  const std::vector<std::string>& columns, CFileInfo& file) const;
    std::shared_ptr<CFileInfo> LoadAt(const std::string& transferId, const std::string& insertId,
                                      std::int32_t index);
    // A limit of 0 or less reads every row from the offset on.
    std::vector<std::shared_ptr<CFileInfo>> LoadPage(const std::string& transferId,
                                                     const std::string& insertId, std::int32_t offset,
                                                     std::int32_t limit);
    std::int32_t Count(const std::string& transferId, const std::string& insertId);
    // The rows of every run of the transfer (each run has its insert id).
    std::vector<std::shared_ptr<CFileInfo>> LoadEveryRunPage(const std::string& transferId,
                                                             std::int32_t offset, std::int32_t limit);
    // The same from a connection on the transfer's store that the caller
    // holds (one of its own, for a transfer not running) under the lock.
    std::vector<std::shared_ptr<CFileInfo>> LoadEveryRunPage(SqliteConnection& db,
                                                             const std::string& transferId,
                                                             std::int32_t offset, std::int32_t limit) const;
    std::int32_t CountEveryRun(const std::string& transferId);
    bool RemoveAll(const std::string& transferId);

private:
    std::vector<std::shared_ptr<CFileInfo>> LoadRows(const std::string& transferId, const std::string& sql,
                                                     const std::vector<std::string>& keys,
                                                     std::int32_t offset, std::int32_t limit);
    std::vector<std::shared_ptr<CFileInfo>> LoadRows(SqliteConnection& db, const std::string& transferId,
                                                     const std::string& sql,
                                                     const std::vector<std::string>& keys,
                                                     std::int32_t offset, std::int32_t limit) const;
    // The row's statements inside a transaction the caller holds.
    bool WriteRow(SqliteConnection& db, const std::string& key, const std::string& transferId,
                  const std::string& insertId, const CFileInfo& file);
    // rowThere: the file's row is under the key already (same unique id).
    bool Upsert(SqliteConnection& db, const std::string& key, const std::string& transferId,
                const std::string& insertId, const CFileInfo& file, bool rowThere) const;

    TransferStoreRegistry& m_registry;
    const FileRowShape m_shape;
    std::set<std::string> m_encryptedColumns;
    std::string m_upsertSql;
    // Rewrites the file's own row under the key with the columns a write
    // takes over but its unique id (m_inPlaceColumns, places in the shape's
    // columns); empty for a store that does not replace older keys, or when
    // a write takes over none but the unique id.
    std::string m_inPlaceSql;
    std::vector<std::size_t> m_inPlaceColumns;
    const std::string m_removeOlderKeySql;
    const std::string m_fileRowThereSql;
    const std::string m_firstTransferCompletedSql;
    const std::string m_takeIntoRunSql;
    const std::string m_pageSql;
    const std::string m_countSql;
    const std::string m_everyRunPageSql;
    const std::string m_everyRunCountSql;
};

// The two kinds, defined beside the manager's methods that use them.
FileRowShape UploadFileRowShape();
FileRowShape DownloadFileRowShape();
