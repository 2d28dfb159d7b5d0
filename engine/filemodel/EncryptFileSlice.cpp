/*
 * Restores the stored range and chaining values of an encrypted slice, and ties its temporary
 * cipher file to the object's lifetime.
 */
#include "engine/filemodel/EncryptFileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "engine/filemodel/TemporaryFileRemoval.h"
#include "engine/records/StoredFields.h"

CEncryptFileSlice::~CEncryptFileSlice()
{
    // Whoever still needs the cipher file must hold the slice, because destroying it deletes the
    // file.
    RemoveEncryptFile();
}

namespace {

const StoredFieldTable<CEncryptFileSlice>& EncryptFileSliceStoredFields()
{
    using R = CEncryptFileSlice;
    using F = StoredFields<R>;
    // The chaining values are raw bytes, not text. SetValue passes no length, so the value given
    // for those two columns must point to at least 16 bytes.
    static const StoredFieldTable<R> table = {
        F::Read(ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, &R::SetEncryptStartOffset, StoredUnsigned),
        F::Read(ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, &R::SetEncryptEndOffset, StoredUnsigned),
        F::Read(ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, &R::SetBeginningEncryptIV, StoredBytes),
        F::Read(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, &R::SetEncryptIV, StoredBytes),
    };
    return table;
}

} // namespace

void CEncryptFileSlice::SetValue(const char* name, const char* value)
{
    CFileSlice::SetValue(name, value);
    EncryptFileSliceStoredFields().Read(*this, name, value);
}

void CEncryptFileSlice::RemoveEncryptFile()
{
    RemoveTemporaryFile(GetEncryptFilePath());
}
