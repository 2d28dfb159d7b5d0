#include "engine/filemodel/FileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CFileSlice>& FileSliceStoredFields()
{
    using R = CFileSlice;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, &R::SetTransferStartOffset, StoredUnsigned),
        F::Read(FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, &R::SetTransferEndOffset, StoredUnsigned),
        F::Read(FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, &R::SetTotalTransferBytes, StoredUnsigned),
        F::Read(FILESLICE_TRANSFER_BYTES_COLUMN_NAME, &R::SetTransferBytes, StoredUnsigned),
        F::Read(FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, &R::SetTransferCompleted, StoredFlag),
    };
    return table;
}

} // namespace

void CFileSlice::SetValue(const char* name, const char* value)
{
    FileSliceStoredFields().Read(*this, name, value);
}

void CFileSlice::IncTotalTransferBytes(std::int64_t n)
{
    m_TotalTransferBytes.Update([n](std::int64_t& bytes) { bytes += n; });
}

void CFileSlice::DecTotalTransferBytes(std::int64_t n)
{
    m_TotalTransferBytes.Update([n](std::int64_t& bytes) { bytes -= n; });
}

void CFileSlice::IncTransferBytes(std::int64_t n)
{
    m_TransferBytes.Update([n](std::int64_t& bytes) { bytes += n; });
}

void CFileSlice::DecTransferBytes(std::int64_t n)
{
    m_TransferBytes.Update([n](std::int64_t& bytes) { bytes -= n; });
}

void CFileSlice::SetIntegrityValue(const std::wstring& value)
{
    m_integrityValue.Set(WideToUtf8(value));
}

std::string CFileSlice::GetIntegrityValue() const
{
    return m_integrityValue.Get();
}
