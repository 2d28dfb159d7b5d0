#pragma once

// What the upload and the download file rows share: the run of columns
// from the unique id to the new file name and the run from the slice size
// to the monitoring flags, bound from a file record in the order both
// tables write them, and the stored form of durations.

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class CTransferFileInfo;
class SqliteStatement;

// Whole milliseconds; an unset duration counts 0.
std::int64_t StoredMilliseconds(const boost::posix_time::time_duration& duration);

// From parameter first on: uniqueId, transferId, controlId, rowId, url,
// fileName, filePath, fileSize, integrity, isFolder, isCrypt, postData,
// newFileName; names, paths, URLs and maps encrypted under the transfer id.
// Returns the next parameter's number.
int BindFileIdentityColumns(SqliteStatement& statement, int first, const std::string& transferId,
                            const CTransferFileInfo& file);

// From parameter first on: sliceSize, transferBytes, the five server
// columns and the flags isTransferStart, isTransferCompleted,
// isTransferCancel, isTransferError, isSendMFTStartedFile and
// isSendMFTCompletedFile. Returns the next parameter's number.
int BindFileProgressColumns(SqliteStatement& statement, int first, const CTransferFileInfo& file);
