#include "engine/filemodel/EncryptFileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "engine/filemodel/StoredColumnValue.h"
#include "engine/filemodel/TemporaryFileRemoval.h"

CEncryptFileSlice::~CEncryptFileSlice()
{
    RemoveEncryptFile();
}

void CEncryptFileSlice::SetValue(const char* name, const char* value)
{
    CFileSlice::SetValue(name, value);
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME)) {
        SetEncryptStartOffset(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME)) {
        SetEncryptEndOffset(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME)) {
        SetBeginningEncryptIV(reinterpret_cast<const unsigned char*>(value));
    } else if (IsColumn(name, ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME)) {
        SetEncryptIV(reinterpret_cast<const unsigned char*>(value));
    }
}

void CEncryptFileSlice::RemoveEncryptFile()
{
    RemoveTemporaryFile(GetEncryptFilePath());
}
