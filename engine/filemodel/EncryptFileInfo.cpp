/*
 * Restores the stored columns of an encrypted upload and finds the chaining value from which a
 * slice must be encrypted. The search reads the slice map shared with the engine's threads and
 * relies on each encrypted slice carrying its end offset and both of its chaining values.
 */
#include "engine/filemodel/EncryptFileInfo.h"

#include <cstring>
#include <mutex>

#include "common/constants/FileRecordNames.h"
#include "common/log/TolvLog.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CEncryptFileInfo>& EncryptFileInfoStoredFields()
{
    using R = CEncryptFileInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME, &R::SetEncryptFileSize, StoredUnsigned),
    };
    return table;
}

} // namespace

void CEncryptFileInfo::SetValue(const char* name, const char* value)
{
    // Both tables are offered each column; the base class handles the ones that all uploads share.
    CUploadFileInfo::SetValue(name, value);
    EncryptFileInfoStoredFields().Read(*this, name, value);
}

bool CEncryptFileInfo::GetNextEncryptIV(std::uint64_t offset, unsigned char* iv) const
{
    if (iv == nullptr) {
        return false;
    }
    // Offset 0 needs no slice, so the first slice can start while the map is still empty.
    if (offset == 0) {
        const AesIv fileIV = m_encryptIV.Get();
        std::memcpy(iv, fileIV.data(), fileIV.size());
        return true;
    }
    std::shared_lock<CSharedWordMutex> lock(m_fileSliceMutex);
    const auto copyFrom = [iv](const AesIv& source) { std::memcpy(iv, source.data(), source.size()); };

    // The slice is encrypted again: it starts from the chaining value it had.
    const auto same = m_fileSlices.find(offset);
    if (same != m_fileSlices.end()) {
        if (const auto* slice = dynamic_cast<const CEncryptFileSlice*>(same->second.get())) {
            copyFrom(slice->GetBeginningEncryptIV());
            return true;
        }
    }
    // Otherwise the chain continues after the slice whose plaintext ends just
    // before offset, wherever that slice starts after merges.
    auto next = m_fileSlices.lower_bound(offset);
    if (next != m_fileSlices.begin()) {
        const auto* previous = dynamic_cast<const CEncryptFileSlice*>(std::prev(next)->second.get());
        if (previous != nullptr && previous->GetEncryptEndOffset() + 1 == offset) {
            copyFrom(previous->GetEncryptIV());
            return true;
        }
    }
    CTolvLog().Write(LOG_LEVEL_ERROR,
                     L"No slice ends before offset " + std::to_wstring(offset) + L" of encrypted file " +
                         GetFilePath() + L"; its chaining value is unknown",
                     LOG_FLAG_TIME);
    return false;
}
