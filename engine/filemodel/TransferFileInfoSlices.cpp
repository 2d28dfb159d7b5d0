// The slice map of a transferred file and the scheduling the engine's
// threads share on it.

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

using SharedLock = std::shared_lock<CSharedWordMutex>;
using UniqueLock = std::unique_lock<CSharedWordMutex>;

bool IsMergeable(const CFileSlice& slice)
{
    return slice.IsTransferCompleted() && slice.IsEnableMerge();
}

// The anchor takes over the slice that starts right after it.
void Absorb(CFileSlice& anchor, const CFileSlice& slice, bool crypt)
{
    anchor.IsMergeSlice(true);
    anchor.SetTransferEndOffset(slice.GetTransferEndOffset());
    anchor.IncTotalTransferBytes(slice.GetTotalTransferBytes());
    anchor.SetTransferCompleted(true);
    if (crypt) {
        // Encrypted uploads: the merged slice must still tell where its
        // plaintext ends and which chaining value follows it.
        auto* encryptAnchor = dynamic_cast<CEncryptFileSlice*>(&anchor);
        const auto* encryptSlice = dynamic_cast<const CEncryptFileSlice*>(&slice);
        if (encryptAnchor != nullptr && encryptSlice != nullptr) {
            encryptAnchor->SetEncryptEndOffset(encryptSlice->GetEncryptEndOffset());
            encryptAnchor->SetEncryptIV(encryptSlice->GetEncryptIV().data());
        }
    }
}

} // namespace

std::int32_t CTransferFileInfo::GetFileSliceCount() const
{
    SharedLock lock(m_fileSliceMutex);
    return GetFileSliceCountNotLock();
}

std::int32_t CTransferFileInfo::GetFileSliceCountNotLock() const
{
    return static_cast<std::int32_t>(m_fileSlices.size());
}

std::shared_ptr<CFileSlice> CTransferFileInfo::GetFileSliceFromIndex(std::int32_t n) const
{
    SharedLock lock(m_fileSliceMutex);
    return GetFileSliceFromIndexNotLock(n);
}

std::shared_ptr<CFileSlice> CTransferFileInfo::GetFileSliceFromIndexNotLock(std::int32_t n) const
{
    if (n < 0 || static_cast<std::size_t>(n) >= m_fileSlices.size()) {
        return nullptr;
    }
    return std::next(m_fileSlices.begin(), n)->second;
}

std::shared_ptr<CFileSlice> CTransferFileInfo::GetFileSliceFromStartOffset(std::uint64_t offset) const
{
    SharedLock lock(m_fileSliceMutex);
    const auto found = m_fileSlices.find(offset);
    return found == m_fileSlices.end() ? nullptr : found->second;
}

bool CTransferFileInfo::InsertFileSliceLocked(const std::shared_ptr<CFileSlice>& slice)
{
    if (!slice) {
        return false;
    }
    // A slice inside the settled run would overlap it: the run is searched anew.
    if (slice->GetTransferStartOffset() < m_settledEnd.load(std::memory_order_relaxed)) {
        ForgetSettledRunLocked();
    }
    return m_fileSlices.emplace(slice->GetTransferStartOffset(), slice).second;
}

void CTransferFileInfo::InsertFileSlices(std::shared_ptr<CFileSlice> slice)
{
    UniqueLock lock(m_fileSliceMutex);
    if (InsertFileSliceLocked(slice)) {
        MergeAroundSliceLocked(slice, IsCrypt());
    }
}

void CTransferFileInfo::EraseFileSlice(std::uint64_t offset)
{
    UniqueLock lock(m_fileSliceMutex);
    if (m_fileSlices.erase(offset) != 0 && offset < m_settledEnd.load(std::memory_order_relaxed)) {
        ForgetSettledRunLocked();
    }
}

void CTransferFileInfo::MergeSlice()
{
    UniqueLock lock(m_fileSliceMutex);
    MergeSliceLocked(IsCrypt());
}

void CTransferFileInfo::MergeSliceAround(const std::shared_ptr<CFileSlice>& slice)
{
    UniqueLock lock(m_fileSliceMutex);
    MergeAroundSliceLocked(slice, IsCrypt());
}

void CTransferFileInfo::MergeAroundSliceLocked(const std::shared_ptr<CFileSlice>& slice, bool crypt)
{
    if (!slice || !IsMergeable(*slice)) {
        return;
    }
    auto it = m_fileSlices.find(slice->GetTransferStartOffset());
    // Already taken into the slice before it, or another slice holds the offset.
    if (it == m_fileSlices.end() || it->second != slice) {
        return;
    }
    // Merged slices still cover the same bytes: the settled run stays true.
    std::shared_ptr<CFileSlice> anchor = slice;
    if (it != m_fileSlices.begin()) {
        const std::shared_ptr<CFileSlice>& before = std::prev(it)->second;
        CountVisitLocked();
        if (IsMergeable(*before) && before->GetTransferEndOffset() + 1 == slice->GetTransferStartOffset()) {
            anchor = before;
            Absorb(*anchor, *slice, crypt);
            it = m_fileSlices.erase(it);
        } else {
            ++it;
        }
    } else {
        ++it;
    }
    while (it != m_fileSlices.end() && IsMergeable(*it->second) &&
           it->second->GetTransferStartOffset() == anchor->GetTransferEndOffset() + 1) {
        CountVisitLocked();
        Absorb(*anchor, *it->second, crypt);
        it = m_fileSlices.erase(it);
    }
}

CTransferFileInfo::FileSliceMap::const_iterator
CTransferFileInfo::FirstUnsettledLocked(std::uint64_t& runEnd) const
{
    std::uint64_t settled = m_settledEnd.load(std::memory_order_relaxed);
    auto it = settled == 0 ? m_fileSlices.begin() : m_fileSlices.find(settled);
    if (settled != 0 && it == m_fileSlices.end()) {
        // The run's last slice reaches the map's end (or was merged beyond
        // it): look from the slice holding the run's last byte.
        it = m_fileSlices.upper_bound(settled - 1);
        if (it != m_fileSlices.begin()) {
            --it;
            if (it->second->GetTransferEndOffset() + 1 < settled || !it->second->IsTransferCompleted()) {
                settled = 0;
                it = m_fileSlices.begin();
            } else {
                settled = it->second->GetTransferEndOffset() + 1;
                ++it;
            }
        } else {
            settled = 0;
        }
    }
    const std::uint64_t from = settled;
    while (it != m_fileSlices.end() && it->first == settled && it->second->IsTransferCompleted()) {
        CountVisitLocked();
        settled = it->second->GetTransferEndOffset() + 1;
        ++it;
    }
    if (settled > from) {
        // Readers under the shared lock may race here; the run only grows.
        std::uint64_t known = m_settledEnd.load(std::memory_order_relaxed);
        while (known < settled &&
               !m_settledEnd.compare_exchange_weak(known, settled, std::memory_order_relaxed)) {
        }
    }
    runEnd = settled;
    return it;
}

bool CTransferFileInfo::AllTransferCompletedLocked() const
{
    std::uint64_t runEnd = 0;
    for (auto it = FirstUnsettledLocked(runEnd); it != m_fileSlices.end(); ++it) {
        CountVisitLocked();
        if (!it->second->IsTransferCompleted()) {
            return false;
        }
    }
    return true;
}

void CTransferFileInfo::MergeSliceLocked(bool crypt, std::vector<std::shared_ptr<CFileSlice>>* joined)
{
    std::shared_ptr<CFileSlice> anchor;
    for (auto it = m_fileSlices.begin(); it != m_fileSlices.end();) {
        const std::shared_ptr<CFileSlice> slice = it->second;
        const bool mergeable = IsMergeable(*slice);
        if (anchor && mergeable && slice->GetTransferStartOffset() == anchor->GetTransferEndOffset() + 1) {
            Absorb(*anchor, *slice, crypt);
            it = m_fileSlices.erase(it);
            if (joined)
                joined->push_back(slice);
            continue;
        }
        if (mergeable) {
            anchor = slice;
        }
        ++it;
    }
}

void CTransferFileInfo::AttachFileSlices(const std::vector<std::shared_ptr<CFileSlice>>& slices)
{
    if (slices.empty()) {
        return;
    }
    UniqueLock lock(m_fileSliceMutex);
    const bool crypt = IsCrypt();
    for (const std::shared_ptr<CFileSlice>& slice : slices) {
        if (InsertFileSliceLocked(slice)) {
            MergeAroundSliceLocked(slice, crypt);
        }
    }
}

std::shared_ptr<CFileSlice> CTransferFileInfo::GetSliceEndingBeforeLocked(std::uint64_t offset) const
{
    auto it = m_fileSlices.lower_bound(offset);
    if (offset == 0 || it == m_fileSlices.begin()) {
        return nullptr;
    }
    --it;
    return it->second->GetTransferEndOffset() + 1 == offset ? it->second : nullptr;
}

bool CTransferFileInfo::CoversFileFromStartLocked() const
{
    const std::uint64_t fileSize = GetFileSize();
    const bool crypt = IsCrypt();
    const auto endOf = [crypt](const CFileSlice& slice) {
        // The last encrypted slice also carries the padding; the file ends
        // where its plaintext ends.
        if (crypt) {
            if (const auto* encryptSlice = dynamic_cast<const CEncryptFileSlice*>(&slice)) {
                return encryptSlice->GetEncryptEndOffset();
            }
        }
        return slice.GetTransferEndOffset();
    };
    // Slices do not overlap: only the one starting last before the file's
    // end can end the file. Until one does (a file still being cut), there
    // is no run to walk, and the walk would hold the slice lock for every
    // slice after the completed run, once per cut.
    auto last = m_fileSlices.lower_bound(fileSize);
    if (last == m_fileSlices.begin() || endOf(*(--last)->second) + 1 != fileSize) {
        return false;
    }
    // Completed slices are made: the walk starts at the settled run's last
    // slice, the one that may end the file.
    std::uint64_t runEnd = 0;
    auto from = FirstUnsettledLocked(runEnd);
    std::uint64_t expectedStart = 0;
    if (from != m_fileSlices.begin()) {
        --from;
        expectedStart = from->first;
    }
    for (auto it = from; it != m_fileSlices.end(); ++it) {
        CountVisitLocked();
        const std::uint64_t start = it->first;
        const std::shared_ptr<CFileSlice>& slice = it->second;
        if (start != expectedStart || !IsSliceMade(*slice)) {
            return false;
        }
        if (fileSize == endOf(*slice) + 1) {
            return true;
        }
        expectedStart = slice->GetTransferEndOffset() + 1;
    }
    return false;
}

bool CTransferFileInfo::CheckCreateSliceComplete()
{
    SharedLock lock(m_fileSliceMutex);
    if (GetFileSize() == 0 || IsFolder()) {
        return true;
    }
    return CoversFileFromStartLocked();
}

bool CTransferFileInfo::IsFileSliceTransferCompleted(std::uint64_t offset) const
{
    SharedLock lock(m_fileSliceMutex);
    const auto exact = m_fileSlices.find(offset);
    if (exact != m_fileSlices.end()) {
        return exact->second->IsTransferCompleted();
    }
    // Slices do not overlap: only the one starting last before the offset can hold it.
    auto holder = m_fileSlices.upper_bound(offset);
    if (holder == m_fileSlices.begin()) {
        return false;
    }
    --holder;
    return offset <= holder->second->GetTransferEndOffset() && holder->second->IsTransferCompleted();
}

bool CTransferFileInfo::IsTransferCompletedAllFileSlice() const
{
    SharedLock creationCompleted(m_CreationSliceCompleted.Mutex());
    if (!m_CreationSliceCompleted.ValueLocked()) {
        return false;
    }
    SharedLock lock(m_fileSliceMutex);
    return AllTransferCompletedLocked();
}

bool CTransferFileInfo::CheckSignalAttachFileCompleted()
{
    SharedLock creationCompleted(m_CreationSliceCompleted.Mutex());
    if (!m_CreationSliceCompleted.ValueLocked()) {
        return false;
    }
    UniqueLock signalled(m_SignalAttachFileCompleted.Mutex());
    if (m_SignalAttachFileCompleted.ValueLocked()) {
        return false;
    }
    SharedLock lock(m_fileSliceMutex);
    if (!AllTransferCompletedLocked()) {
        return false;
    }
    m_SignalAttachFileCompleted.ValueLocked() = true;
    return true;
}

std::int64_t CTransferFileInfo::GetSliceSizeCalculation() const
{
    const std::int64_t sliceSize = GetSliceSize();
    if (sliceSize >= 1) {
        return sliceSize;
    }
    SharedLock lock(m_fileSliceMutex);
    for (const auto& [start, slice] : m_fileSlices) {
        if (!slice->IsMergeSlice()) {
            return static_cast<std::int64_t>(slice->GetTransferEndOffset() - start + 1);
        }
    }
    return 0;
}

std::uint64_t CTransferFileInfo::GetNextTransferStartOffset()
{
    SharedLock lock(m_fileSliceMutex);
    return m_searchNextTransferStartOffset.Update([this](bool& searchGaps) -> std::uint64_t {
        if (m_fileSlices.empty()) {
            return 0;
        }
        // A file whose first range is missing is never complete; that range
        // is the first gap to fill.
        if (m_fileSlices.begin()->first != 0) {
            return 0;
        }
        if (searchGaps) {
            std::uint64_t nextStart = 0;
            for (auto it = FirstUnsettledLocked(nextStart); it != m_fileSlices.end(); ++it) {
                CountVisitLocked();
                if (it->first != nextStart) {
                    return nextStart;
                }
                nextStart = it->second->GetTransferEndOffset() + 1;
            }
        }
        searchGaps = false;
        return m_fileSlices.rbegin()->second->GetTransferEndOffset() + 1;
    });
}

std::shared_ptr<CFileSlice> CTransferFileInfo::GetNextTransferFileSlice(bool force)
{
    SharedLock lock(m_fileSliceMutex);
    return m_existNotTransferFileSlice.Update([this, force](bool& mayExist) -> std::shared_ptr<CFileSlice> {
        if (!force && !mayExist) {
            return nullptr;
        }
        if (m_fileSlices.empty()) {
            mayExist = false;
            return nullptr;
        }
        // Only the contiguous run from byte 0 is looked at: at a gap the next
        // work is a new slice there, not a slice behind it.
        std::uint64_t nextStart = 0;
        for (auto it = FirstUnsettledLocked(nextStart); it != m_fileSlices.end(); ++it) {
            CountVisitLocked();
            if (it->first != nextStart) {
                return nullptr;
            }
            if (!IsSliceMade(*it->second)) {
                return it->second;
            }
            nextStart = it->second->GetTransferEndOffset() + 1;
        }
        mayExist = false;
        return nullptr;
    });
}

void CTransferFileInfo::InitFileSliceCreationCompleted()
{
    UniqueLock lock(m_fileSliceMutex);
    SetExistNotTransferFileSlice(true);
    SetSearchNextTransferStartOffset(true);
    for (const auto& entry : m_fileSlices) {
        if (!entry.second->IsTransferCompleted()) {
            entry.second->SetTransferStart(false);
            entry.second->SetCreationComplete(false);
        }
    }
}

void CTransferFileInfo::ClearFileSlice()
{
    UniqueLock lock(m_fileSliceMutex);
    for (const auto& entry : m_fileSlices) {
        CFileSlice& slice = *entry.second;
        DecTransferBytes(static_cast<std::uint64_t>(slice.GetTotalTransferBytes()));
        slice.SetTotalTransferBytes(0);
        slice.SetTransferBytes(0);
        slice.SetTransferCompleted(false);
        slice.SetCreationComplete(false);
        slice.SetTransferStart(false);
    }
    m_fileSlices.clear();
    ForgetSettledRunLocked();
}
