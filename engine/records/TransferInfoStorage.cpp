#include "engine/records/TransferInfoStorage.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/records/RequestStoredFields.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

namespace {

void LogSkipped(const std::string& transferId, const std::string& reason)
{
    CTolvLog().Write(LOG_LEVEL_ERROR,
                     "Stored transfer request " + transferId + ": " + reason + "; skipped.\n", LOG_FLAG_TIME);
}

const std::optional<std::string>* FindCell(const StoredRow& row, const char* name)
{
    for (const StoredCell& column : row) {
        if (column.name == name) {
            return &column.value;
        }
    }
    return nullptr;
}

} // namespace

int ApplyStoredRow(CTransferBaseInfo& record, const StoredRow& row)
{
    int skipped = 0;
    for (const StoredCell& column : row) {
        if (!column.value) {
            continue;
        }
        try {
            record.SetValue(column.name.c_str(), column.value->c_str());
        } catch (const CStoredValueConversionError& error) {
            LogSkipped(record.GetTransferId(), error.what());
            ++skipped;
        }
    }
    return skipped;
}

std::shared_ptr<CTransferBaseInfo> RestoreTransferInfo(const StoredRow& baseRow, const StoredRow* addedRow)
{
    const auto* transferId = FindCell(baseRow, TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME);
    const std::string id = transferId && *transferId ? **transferId : std::string();
    const auto* kindCell = FindCell(baseRow, TRANSFERBASEINFO_TYPE_COLUMN_NAME);
    std::int32_t kind = 0;
    if (!kindCell || !*kindCell || !ParseStoredNumber(**kindCell, kind)) {
        LogSkipped(id, "the kind of request is unreadable");
        return nullptr;
    }

    std::shared_ptr<CTransferBaseInfo> record;
    std::shared_ptr<CTransferInfo> upload;
    std::shared_ptr<CTransferDownloadInfo> download;
    switch (kind) {
    case TRANSFER_INFO_TYPE_BASE:
        record = std::make_shared<CTransferBaseInfo>();
        break;
    case TRANSFER_INFO_TYPE_UPLOAD:
        record = upload = std::make_shared<CTransferInfo>();
        break;
    case TRANSFER_INFO_TYPE_DOWNLOAD:
        download = std::make_shared<CTransferDownloadInfo>();
        record = upload = download;
        break;
    default:
        return nullptr;
    }

    ApplyStoredRow(*record, baseRow);
    if (upload && addedRow) {
        ApplyStoredRow(*record, *addedRow);
        // The request text sets again what its keys name; a text that is not
        // JSON leaves the restored fields as they are.
        if (download) {
            download->LoadFromParams();
        } else {
            upload->LoadFromParams();
        }
    }
    return record;
}

StoredRow MakeStoredBaseRow(const CTransferBaseInfo& record)
{
    return TransferBaseInfoStoredFields().Write(record);
}

StoredRow MakeStoredAddedRow(const CTransferInfo& record)
{
    StoredRow row = TransferInfoStoredFields().Write(record);
    row.insert(row.begin(), StoredCell{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, record.GetTransferId()});
    return row;
}

std::vector<std::string> StoredBaseKeys()
{
    return TransferBaseInfoStoredFields().Keys();
}

std::vector<std::string> StoredAddedKeys()
{
    std::vector<std::string> keys = TransferInfoStoredFields().Keys();
    keys.insert(keys.begin(), TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME);
    return keys;
}
