#include "engine/filemodel/DecryptFileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "engine/filemodel/StoredColumnValue.h"

void CDecryptFileSlice::SetValue(const char* name, const char* value)
{
    CDownloadFileSlice::SetValue(name, value);
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME)) {
        SetDecryptWriteSize(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME)) {
        IsReadyDecrypt(StoredFlagValue(name, value));
    } else if (IsColumn(name, DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME)) {
        SetDecryptIV(reinterpret_cast<const unsigned char*>(value));
    } else if (IsColumn(name, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME)) {
        SetNextDecryptIV(reinterpret_cast<const unsigned char*>(value));
    }
}

void CDecryptFileSlice::IncDecryptWriteSize(std::uint64_t n)
{
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size += n; });
}

void CDecryptFileSlice::DecDecryptWriteSize(std::uint64_t n)
{
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size -= n; });
}

void CDecryptFileSlice::PushDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                                          const unsigned char* iv)
{
    m_decryptBuffers.Push(std::make_shared<CDecryptBuffer>(std::move(data), length, iv));
}
