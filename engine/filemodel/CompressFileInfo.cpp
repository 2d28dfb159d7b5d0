#include "engine/filemodel/CompressFileInfo.h"

#include <memory>
#include <mutex>

#include "engine/filemodel/CompressFileSlice.h"

void CCompressFileInfo::GetNextCompressStartOffset(std::uint64_t& compressOffset,
                                                   std::uint64_t& transferOffset)
{
    compressOffset = 0;
    transferOffset = 0;
    std::shared_lock<CSharedWordMutex> lock(m_fileSliceMutex);
    // The same rule as for the transferred stream: a missing first range is
    // the first gap.
    if (m_fileSlices.empty() || m_fileSlices.begin()->first != 0) {
        return;
    }
    m_searchNextTransferStartOffset.Update([&](bool& searchGaps) {
        const CCompressFileSlice* previous = nullptr;
        for (const auto& entry : m_fileSlices) {
            const auto* slice = dynamic_cast<const CCompressFileSlice*>(entry.second.get());
            if (slice == nullptr) {
                continue;
            }
            if (searchGaps && previous != nullptr &&
                slice->GetCompressStartOffset() != previous->GetCompressEndOffset() + 1) {
                compressOffset = previous->GetCompressEndOffset() + 1;
                transferOffset = previous->GetTransferEndOffset() + 1;
                return;
            }
            previous = slice;
        }
        searchGaps = false;
        if (previous != nullptr) {
            compressOffset = previous->GetCompressEndOffset() + 1;
            transferOffset = previous->GetTransferEndOffset() + 1;
        }
    });
}
