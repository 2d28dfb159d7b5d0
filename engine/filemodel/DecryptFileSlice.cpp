/*
 * Restores an encrypted slice's decrypt progress from stored columns, keeps its count of written
 * plaintext, and queues decrypted chunks for the file writer.
 */
#include "engine/filemodel/DecryptFileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CDecryptFileSlice>& DecryptFileSliceStoredFields()
{
    using R = CDecryptFileSlice;
    using F = StoredFields<R>;
    // Built once, on the first call, and shared by all slices; Read is given the slice to fill.
    static const StoredFieldTable<R> table = {
        F::Read(DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, &R::SetDecryptWriteSize, StoredUnsigned),
        F::Read(DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, &R::IsReadyDecrypt, StoredFlag),
        F::Read(DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, &R::SetDecryptIV, StoredBytes),
        F::Read(DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, &R::SetNextDecryptIV, StoredBytes),
    };
    return table;
}

} // namespace

void CDecryptFileSlice::SetValue(const char* name, const char* value)
{
    CDownloadFileSlice::SetValue(name, value);
    DecryptFileSliceStoredFields().Read(*this, name, value);
}

void CDecryptFileSlice::IncDecryptWriteSize(std::uint64_t n)
{
    // Added within one Update, as a separate Get and Set could lose a concurrent change.
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size += n; });
}

void CDecryptFileSlice::DecDecryptWriteSize(std::uint64_t n)
{
    // The size is unsigned, so n must not exceed it: 10 less 16 would wrap to a huge value.
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size -= n; });
}

void CDecryptFileSlice::PushDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                                          const unsigned char* iv, std::uint64_t writtenAt)
{
    // The chunk copies iv but shares data, which must stay unchanged while queued.
    m_decryptBuffers.Push(std::make_shared<CDecryptBuffer>(std::move(data), length, iv, writtenAt));
}
