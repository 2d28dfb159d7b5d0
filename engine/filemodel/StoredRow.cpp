/*
 * Feeds a stored row cell by cell into a file or slice record through its SetValue, and turns a
 * conversion error into a log line and a false result.
 */
#include "engine/filemodel/StoredRow.h"

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/records/StoredValueError.h"

namespace {

template <typename Record> bool ApplyRow(Record& record, const StoredRow& row, const std::string& what)
{
    try {
        for (const StoredCell& cell : row) {
            // A NULL cell is skipped, so its field keeps the value the record already had.
            if (cell.value) {
                record.SetValue(cell.name.c_str(), cell.value->c_str());
            }
        }
        return true;
    } catch (const CStoredValueConversionError& error) {
        // The message names the column, never its value.
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         Utf8ToWide("Skipped a damaged stored " + what + " row: " + error.what()),
                         LOG_FLAG_TIME);
        // Cells before the damaged one are already applied, so the record is half filled and must
        // not be used.
        return false;
    }
}

} // namespace

bool LoadFileInfoFromRow(CFileInfo& record, const StoredRow& row)
{
    return ApplyRow(record, row, "file");
}

bool LoadFileSliceFromRow(CFileSlice& slice, const StoredRow& row)
{
    return ApplyRow(slice, row, "slice");
}
