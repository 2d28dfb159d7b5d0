// The upload slice store ("transferUploadFileSlice"): one row per slice of
// each file of an upload, so that an interrupted upload goes on where it
// stopped. The IVs of an encrypted file's slices are kept encrypted under the
// file's unique id.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

const std::string kTable = TRANSFERFILESLICE_UPLOAD_TABLE_NAME;

using State = CEncryptFileSlice;

std::vector<SliceColumn> Columns()
{
    return SliceColumns(
        {}, {},
        {CryptStateColumn<State, std::string>(
             ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, std::string(),
             [](const CFileInfo&, const State& slice) { return std::to_string(slice.GetEncryptStartOffset()); }),
         CryptStateColumn<State, std::string>(
             ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, std::string(),
             [](const CFileInfo&, const State& slice) { return std::to_string(slice.GetEncryptEndOffset()); }),
         CryptStateColumn<State, std::string>(ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, std::string(),
                                              [](const CFileInfo& file, const State& slice) {
                                                  return StoredIv(file.GetUniqueId(), slice.GetBeginningEncryptIV().data());
                                              }),
         CryptStateColumn<State, std::string>(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, std::string(),
                                              [](const CFileInfo& file, const State& slice) {
                                                  return StoredIv(file.GetUniqueId(), slice.GetEncryptIV().data());
                                              })});
}

bool Writable(const CFileInfo& file, const CFileSlice& slice)
{
    if (file.IsCrypt() && !dynamic_cast<const CEncryptFileSlice*>(&slice)) {
        LogStoreError("Upload slice row not written: the slice of an encrypted file has no encryption state");
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> FileSliceKeys(const CFileInfo& file)
{
    return std::vector<std::string>{file.GetUniqueId()};
}

} // namespace

SliceRowShape UploadSliceRowShape()
{
    return {kTable,
            Columns(),
            {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME},
            Writable,
            NewSliceFor<CEncryptFileSlice, CFileSlice>,
            true,
            "SELECT * FROM " + kTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?1 ORDER BY _rowid_" +
                PageClause(2) + ";",
            FileSliceKeys,
            // Any transfer's rows of the unique id (?1 is not used).
            "DELETE FROM " + kTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2;"};
}

bool CTransferInfoDBManager::RemoveUploadFileSlice(const std::string& transferId,
                                                   const std::shared_ptr<CFileInfo>& file)
{
    return file && m_uploadSliceRows.RemoveFile(transferId, file->GetUniqueId());
}
