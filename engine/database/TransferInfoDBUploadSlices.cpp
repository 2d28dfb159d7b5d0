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

const std::string kUploadSliceTable = TRANSFERFILESLICE_UPLOAD_TABLE_NAME;

using EncryptState = CEncryptFileSlice;

std::vector<SliceColumn> UploadSliceColumns()
{
    return SliceColumns(
        {}, {},
        {CryptStateColumn<EncryptState, std::string>(ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, std::string(),
                                                     [](const CFileInfo&, const EncryptState& slice) {
                                                         return std::to_string(slice.GetEncryptStartOffset());
                                                     }),
         CryptStateColumn<EncryptState, std::string>(ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, std::string(),
                                                     [](const CFileInfo&, const EncryptState& slice) {
                                                         return std::to_string(slice.GetEncryptEndOffset());
                                                     }),
         CryptStateColumn<EncryptState, std::string>(
             ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, std::string(),
             [](const CFileInfo& file, const EncryptState& slice) {
                 return StoredIv(file.GetUniqueId(), slice.GetBeginningEncryptIV().data());
             }),
         CryptStateColumn<EncryptState, std::string>(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, std::string(),
                                                     [](const CFileInfo& file, const EncryptState& slice) {
                                                         return StoredIv(file.GetUniqueId(),
                                                                         slice.GetEncryptIV().data());
                                                     })});
}

bool UploadSliceWritable(const CFileInfo& file, const CFileSlice& slice)
{
    if (file.IsCrypt() && !dynamic_cast<const CEncryptFileSlice*>(&slice)) {
        LogStoreError("Upload slice row not written: the slice of an encrypted file has no encryption state");
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> UploadSliceKeys(const CFileInfo& file)
{
    return std::vector<std::string>{file.GetUniqueId()};
}

} // namespace

SliceRowShape UploadSliceRowShape()
{
    return {kUploadSliceTable,
            UploadSliceColumns(),
            {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME},
            UploadSliceWritable,
            NewSliceFor<CEncryptFileSlice, CFileSlice>,
            true,
            "SELECT * FROM " + kUploadSliceTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME +
                " = ?1 ORDER BY _rowid_" + PageClause(2) + ";",
            UploadSliceKeys,
            // Any transfer's rows of the unique id (?1 is not used).
            "DELETE FROM " + kUploadSliceTable + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2;",
            // The removal always runs.
            std::string()};
}

bool CTransferInfoDBManager::RemoveUploadFileSlice(const std::string& transferId,
                                                   const std::shared_ptr<CFileInfo>& file)
{
    return file && m_uploadSliceRows.RemoveFile(transferId, file->GetUniqueId());
}

bool CTransferInfoDBManager::RemoveUploadFileSlices(const std::string& transferId,
                                                    const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    std::vector<std::string> uniqueIds;
    for (const std::shared_ptr<CFileInfo>& file : files) {
        if (!file) {
            return false;
        }
        uniqueIds.push_back(file->GetUniqueId());
    }
    return m_uploadSliceRows.RemoveFiles(transferId, uniqueIds);
}
