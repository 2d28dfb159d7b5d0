/*
 * Writes the stored columns of a file record into a prepared statement and converts durations for
 * storage. Both binding functions fill consecutive parameters from a given number on and return
 * the number after their run, so calls can be chained: the identity run begun at 1 returns 14,
 * where the progress run can begin. Parameters are matched by number alone, so the statement's
 * column list must keep exactly this order.
 */
#include "engine/database/StoreFileRows.h"

#include "common/sqlite/SqliteStatement.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

std::int64_t Flag(bool value)
{
    return value ? 1 : 0;
}

} // namespace

std::int64_t StoredMilliseconds(const boost::posix_time::time_duration& duration)
{
    // The special values (not a date-time, the infinities) have no usable tick count, hence the
    // check first. The division drops the fraction: 1999 microseconds are stored as 1.
    return duration.is_special() ? 0 : duration.total_microseconds() / 1000;
}

int BindFileIdentityColumns(SqliteStatement& s, int first, const std::string& transferId,
                            const CTransferFileInfo& file)
{
    const auto secret = [&transferId](const auto& value) {
        return CTransferInfoDBManager::EncryptText(transferId, value);
    };
    // The id columns stay in plain text, so SQL can match them by value. A column moved or added
    // here shifts the later offsets and the returned 13.
    s.BindText(first, file.GetUniqueId())
        .BindText(first + 1, transferId)
        .BindText(first + 2, file.GetControlId())
        .BindText(first + 3, file.GetRowId())
        .BindText(first + 4, secret(file.GetUrlToString()))
        .BindText(first + 5, secret(file.GetFileName()))
        .BindText(first + 6, secret(file.GetFilePath()))
        .BindText(first + 7, std::to_string(file.GetFileSize()))
        .BindText(first + 8, file.GetIntegrity())
        .BindInteger(first + 9, Flag(file.IsFolder()))
        .BindInteger(first + 10, Flag(file.IsCrypt()))
        .BindText(first + 11, secret(file.GetPostDataToString()))
        .BindText(first + 12, secret(file.GetNewFileName()));
    return first + 13;
}

int BindFileProgressColumns(SqliteStatement& s, int first, const CTransferFileInfo& file)
{
    s.BindText(first, std::to_string(file.GetSliceSize()))
        .BindText(first + 1, std::to_string(file.GetTransferBytes()))
        .BindText(first + 2, file.GetServerHost())
        .BindText(first + 3, file.GetServerId())
        .BindText(first + 4, file.GetServerGroupId())
        .BindText(first + 5, file.GetServerLatitude())
        .BindText(first + 6, file.GetServerLongitude())
        .BindInteger(first + 7, Flag(file.IsTransferStart()))
        .BindInteger(first + 8, Flag(file.IsTransferCompleted()))
        .BindInteger(first + 9, Flag(file.IsTransferCancel()))
        .BindInteger(first + 10, Flag(file.IsTransferError()))
        .BindInteger(first + 11, Flag(file.IsSendMFTStartedFile()))
        .BindInteger(first + 12, Flag(file.IsSendMFTCompletedFile()));
    return first + 13;
}
