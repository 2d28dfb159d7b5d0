#pragma once

// One contiguous byte range of a transferred file and the progress of moving
// it. Slices are shared by the file's slice map, the transfer queue, the
// session working on them and the database callbacks; every field has its own
// lock, and compound changes to the slices of one file are serialised by that
// file's slice-map lock.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/util/Clock.h"
#include "common/util/LockedField.h"

class CFileSlice {
public:
    CFileSlice() = default;
    CFileSlice(const CFileSlice&) = delete;
    CFileSlice& operator=(const CFileSlice&) = delete;
    virtual ~CFileSlice() = default;

    // Restores one stored column; throws CStoredValueConversionError when the
    // text does not convert. Unknown columns are ignored.
    virtual void SetValue(const char* name, const char* value);

    void IncTotalTransferBytes(std::int64_t n);
    void DecTotalTransferBytes(std::int64_t n);
    void IncTransferBytes(std::int64_t n);
    void DecTransferBytes(std::int64_t n);

    // Stored as UTF-8; the getter returns those bytes.
    void SetIntegrityValue(const std::wstring& value);
    std::string GetIntegrityValue() const;

    // Merge flags: only changed under the file's slice-map lock (exclusive
    // while merging, shared by the database callbacks), hence atomic.
    bool IsMergeSlice() const { return m_mergeSlice.load(); }
    void IsMergeSlice(bool value) { m_mergeSlice.store(value); }
    bool IsEnableMerge() const { return m_enableMerge.load(); }
    void IsEnableMerge(bool value) { m_enableMerge.store(value); }

    LOCKED_FIELD(std::uint64_t, TransferStartOffset, 0)
    LOCKED_FIELD(std::uint64_t, TransferEndOffset, 0)
    LOCKED_FIELD(std::int64_t, TotalTransferBytes, 0)
    LOCKED_FIELD(std::int64_t, TransferBytes, 0)
    LOCKED_FLAG(CreationComplete, false)
    LOCKED_FLAG(TransferStart, false)
    LOCKED_FLAG(TransferCompleted, false)
    // Monotonic moments: they measure the slice's transfer, they date nothing.
    LOCKED_FIELD(std::optional<CTolvClock::SteadyTime>, StartTransferTime, std::nullopt)
    LOCKED_FIELD(std::optional<CTolvClock::SteadyTime>, EndTransferTime, std::nullopt)
    LOCKED_FIELD(std::wstring, ETag, L"")
    LOCKED_FIELD(std::wstring, PreSignedUrl, L"")

private:
    LockedField<std::string> m_integrityValue;
    std::atomic<bool> m_mergeSlice{false};
    std::atomic<bool> m_enableMerge{false};
};
