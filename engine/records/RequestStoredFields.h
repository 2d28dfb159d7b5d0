#pragma once

// The stored-field tables of the request records (see StoredFields.h): one
// per stored table of a request.

#include "engine/records/StoredFields.h"

class CTransferBaseInfo;
class CTransferInfo;

// Every column of the base table, "transferId" first.
const StoredFieldTable<CTransferBaseInfo>& TransferBaseInfoStoredFields();
// The columns of the added table after its "transferId", which the added
// row takes from the base record.
const StoredFieldTable<CTransferInfo>& TransferInfoStoredFields();
