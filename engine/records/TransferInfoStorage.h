#pragma once

// Stored rows of a request: the key/value pairs the transfer-state database
// keeps for it, and the rebuilding of a record from them.

#include <memory>
#include <string>
#include <vector>

#include "engine/records/StoredCell.h"
#include "engine/records/TransferBaseInfo.h"

class CTransferInfo;

// Hands every non-NULL cell to the record's SetValue in row order. A cell
// that does not convert (a damaged row) is skipped and written to the error
// log, and the other cells still load. Returns the number of skipped cells.
int ApplyStoredRow(CTransferBaseInfo& record, const StoredRow& row);

// Rebuilds a stored request. The base row's "transferInfoType" chooses the
// class (0 CTransferBaseInfo, 1 CTransferInfo, 2 CTransferDownloadInfo);
// kinds 1 and 2 then take the added row, when there is one, and load their
// restored request text again. No record for another kind or an unreadable
// kind (logged).
std::shared_ptr<CTransferBaseInfo> RestoreTransferInfo(const StoredRow& baseRow, const StoredRow* addedRow);

// Every field in its stored form under its key, "transferId" first:
// encrypted keys under the record's transfer id, flags "1"/"0", numbers in
// decimal, times in the stored time form.
StoredRow MakeStoredBaseRow(const CTransferBaseInfo& record);
// The keys of the added table ("transferId" first).
StoredRow MakeStoredAddedRow(const CTransferInfo& record);

// The column names of the two rows above, in the same order.
std::vector<std::string> StoredBaseKeys();
std::vector<std::string> StoredAddedKeys();
