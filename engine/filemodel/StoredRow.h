#pragma once

// Rebuilding a file or slice record from one stored row. The store reads a
// row with every column as text (IV columns deciphered into 16 raw bytes) and
// hands it here; each non-NULL cell becomes one SetValue call.

#include "engine/records/StoredCell.h"

class CFileInfo;
class CFileSlice;

// Applies the row to the record. A cell that does not convert (a damaged
// row) stops the row: the column is written to the error log and false is
// returned, so the loader drops this record and goes on with the next row.
// Nothing is thrown.
bool LoadFileInfoFromRow(CFileInfo& record, const StoredRow& row);
bool LoadFileSliceFromRow(CFileSlice& slice, const StoredRow& row);
