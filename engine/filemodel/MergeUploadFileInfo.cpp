#include "engine/filemodel/MergeUploadFileInfo.h"

#include <iterator>
#include <mutex>

namespace {

bool IsClosedForPlacing(const CFileSlice& slice)
{
    return slice.IsTransferCompleted() || slice.IsCreationComplete();
}

void GiveMemberSlice(const std::shared_ptr<CUploadFileInfo>& member, std::uint64_t start, std::uint64_t end)
{
    auto slice = std::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetCreationComplete(true);
    member->InsertFileSlices(slice);
}

// The open merge slice that takes the next bytes, or (target empty) the start
// offset of a new one. While searchUnsent is set, the map is searched from the
// front for a gap or a slice still open; a search that finds neither clears it,
// and from then on only the last slice is considered.
struct PlacingSlice {
    std::shared_ptr<CMergeFileSlice> target;
    std::uint64_t newStart = 0;
};

PlacingSlice FindPlacingSlice(const CTransferFileInfo::FileSliceMap& slices, bool& searchUnsent)
{
    PlacingSlice result;
    if (searchUnsent) {
        std::shared_ptr<CFileSlice> previous;
        for (const auto& [start, slice] : slices) {
            if (previous && start != previous->GetTransferEndOffset() + 1) {
                result.newStart = previous->GetTransferEndOffset() + 1;
                return result;
            }
            if (!IsClosedForPlacing(*slice)) {
                result.target = std::dynamic_pointer_cast<CMergeFileSlice>(slice);
                if (result.target) {
                    return result;
                }
            }
            previous = slice;
        }
        searchUnsent = false;
        result.newStart = slices.empty() ? 0 : slices.rbegin()->second->GetTransferEndOffset() + 1;
        return result;
    }
    if (slices.empty()) {
        return result;
    }
    const auto& last = slices.rbegin()->second;
    if (!IsClosedForPlacing(*last)) {
        result.target = std::dynamic_pointer_cast<CMergeFileSlice>(last);
    }
    if (!result.target) {
        result.newStart = last->GetTransferEndOffset() + 1;
    }
    return result;
}

} // namespace

std::shared_ptr<CMergeFileSlice>
CMergeUploadFileInfo::InsertFileSlice(const std::shared_ptr<CUploadFileInfo>& member, bool& placed,
                                      std::vector<std::shared_ptr<CFileSlice>>* joined,
                                      std::string memberPath)
{
    const std::int64_t sliceSize = GetSliceSize();
    std::unique_lock<CSharedWordMutex> mapLock(m_fileSliceMutex);
    std::unique_lock<CSharedWordMutex> flagLock(m_existNotTransferFileSlice.Mutex());
    PlacingSlice placing = FindPlacingSlice(m_fileSlices, m_existNotTransferFileSlice.ValueLocked());
    std::shared_ptr<CMergeFileSlice> target = std::move(placing.target);

    // A new slice is empty: both offsets at its start, all room left.
    const bool isNew = target == nullptr;
    if (isNew) {
        target = std::make_shared<CMergeFileSlice>();
        target->SetTransferStartOffset(placing.newStart);
        target->SetTransferEndOffset(placing.newStart);
        target->SetRemainSliceSize(sliceSize);
        target->SetPartNumber(++m_slicesMade);
    }

    // Place the member's next bytes.
    member->SetNewFileName(member->GetFileName());
    const std::uint64_t t = target->GetTransferEndOffset();
    const std::uint64_t s = member->GetNextTransferStartOffset();
    const std::int64_t r = target->GetRemainSliceSize();
    const std::uint64_t n = member->GetFileSize();
    const bool fresh = r == sliceSize;
    const std::uint64_t m = fresh ? t : t + 1;
    bool bytesPlaced = false;

    if (n == 0) {
        target->InsertSubMergeFileSlice(member, 0, 0, t, std::move(memberPath));
        GiveMemberSlice(member, 0, 0);
        placed = true;
    } else if (s < n && r > 0) {
        // A member whose bytes all have slices of their own (s == n) has
        // nothing left to place.
        const std::uint64_t rest = n - s;
        const auto room = static_cast<std::uint64_t>(r);
        if (rest < room) {
            target->SetTransferEndOffset(m + rest - 1);
            target->SetRemainSliceSize(r - static_cast<std::int64_t>(rest));
            target->InsertSubMergeFileSlice(member, s, n - 1, m, std::move(memberPath));
            GiveMemberSlice(member, s, n - 1);
            placed = true;
        } else {
            target->SetTransferEndOffset(m + room - 1);
            target->SetRemainSliceSize(0);
            target->IsEnableMerge(true);
            target->InsertSubMergeFileSlice(member, s, s + room - 1, m, std::move(memberPath));
            GiveMemberSlice(member, s, s + room - 1);
        }
        bytesPlaced = true;
    }

    // The packed content grows with what was placed.
    if (bytesPlaced) {
        const std::uint64_t packed = target->GetTransferEndOffset() + 1;
        if (GetFileSize() < packed) {
            SetFileSize(packed);
        }
    }

    // Bound the number of merge offsets (and the description's size).
    if (target->GetSubMergeFileSlicesCount() >= kMaxMergeOffsets) {
        target->SetRemainSliceSize(0);
        target->IsEnableMerge(true);
    }

    // A new slice joins the map; finished neighbours are joined.
    if (isNew) {
        m_fileSlices.emplace(target->GetTransferStartOffset(), target);
        // Merge slices carry no encryption state of their own.
        MergeSliceLocked(false, joined);
    }
    return target;
}

std::shared_ptr<CFileSlice> CMergeUploadFileInfo::GetLastFileSlice() const
{
    std::shared_lock<CSharedWordMutex> lock(m_fileSliceMutex);
    return m_fileSlices.empty() ? nullptr : m_fileSlices.rbegin()->second;
}

void CMergeUploadFileInfo::ClearFileSlice()
{
    CUploadFileInfo::ClearFileSlice();
    std::unique_lock<CSharedWordMutex> lock(m_fileSliceMutex);
    m_slicesMade = 0;
}
