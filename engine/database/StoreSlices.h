#pragma once

// What the upload and the download slice stores share: a slice record from
// a stored row, the store of every slice of a file, and the paged load that
// attaches a file's stored slices to its record.
//
// Lock order: a store of slices runs with the file's slice lock held shared
// and takes the store's lock inside it. The paged load therefore reads each
// page under the store's lock, lets the lock go and only then attaches the
// page's slices (which takes the file's slice lock), so the two never wait
// for each other.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/sqlite/SqliteStatement.h"
#include "engine/records/StoredCell.h"

class CFileSlice;
class CTransferFileInfo;
class SqliteConnection;

// Rows a paged slice load reads per query.
inline constexpr std::int64_t kSlicePageRows = 10000;

// The slice id, the key of slice rows: the file's unique id, "_" and the
// slice's start offset in decimal.
std::string SliceId(const std::string& uniqueId, std::uint64_t startOffset);

// The 16-byte IV in its stored form under the per-record text.
std::string StoredIv(const std::string& perRecordText, const unsigned char* iv);

// Fills the slice from a stored row: each IV cell (the columns named) is
// opened with the per-record text into its 16 raw bytes, an empty IV cell is
// left out, every other non-NULL cell goes to SetValue. False (logged) when
// an IV does not open or a cell does not convert: the row is to be left out.
bool LoadSliceFromStoredRow(CFileSlice& slice, StoredRow row, const std::string& perRecordText,
                            const std::set<std::string>& ivColumns);

// The row of one slice id in the table; false when there is none or the
// read fails (logged).
bool ReadSliceRow(SqliteConnection& db, const std::string& table, const std::string& sliceId, StoredRow& row);

// Stores every slice of the file in start-offset order with the file's slice
// lock held shared; one failure does not stop the others. A file without
// slices has its rows removed instead, which counts as success.
bool StoreEverySlice(CTransferFileInfo& file,
                     const std::function<bool(const std::shared_ptr<CFileSlice>&)>& store,
                     const std::function<void()>& removeFileRows);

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
