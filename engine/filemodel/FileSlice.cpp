#include "engine/filemodel/FileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/StoredColumnValue.h"

void CFileSlice::SetValue(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME)) {
        SetTransferStartOffset(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME)) {
        SetTransferEndOffset(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME)) {
        SetTotalTransferBytes(static_cast<std::int64_t>(StoredUnsignedValue(name, value)));
    } else if (IsColumn(name, FILESLICE_TRANSFER_BYTES_COLUMN_NAME)) {
        SetTransferBytes(static_cast<std::int64_t>(StoredUnsignedValue(name, value)));
    } else if (IsColumn(name, FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME)) {
        SetTransferCompleted(StoredFlagValue(name, value));
    }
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
