#pragma once

#include <memory>
#include <vector>

#include "engine/filemodel/MergeFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"

// The one file of a merge upload: the bytes of many small member files laid
// end to end, cut into merge slices of at most the slice size. A member that
// does not fit the room left in a slice continues in the next one.
class CMergeUploadFileInfo : public CUploadFileInfo {
public:
    CMergeUploadFileInfo() = default;
    ~CMergeUploadFileInfo() override = default;

    // A slice carries segments at no more than this many merge offsets
    // (members), which also bounds the size of its description.
    static constexpr std::uint64_t kMaxMergeOffsets = 100;

    // Places the member's next bytes into the open merge slice (opening a new
    // one when needed) and gives the member a slice of its own over the same
    // bytes. placed becomes true once the member's last byte is placed. The
    // returned slice is closed (enable-merge flag) when it is full. Sent
    // slices joined into the one before them go to joined when given.
    // memberPath is the member's path in UTF-8 when the caller has it
    // already (empty: read from the member); the segment keeps it.
    std::shared_ptr<CMergeFileSlice>
    InsertFileSlice(const std::shared_ptr<CUploadFileInfo>& member, bool& placed,
                    std::vector<std::shared_ptr<CFileSlice>>* joined = nullptr,
                    std::string memberPath = std::string());
    // The slice with the highest start offset, or empty.
    std::shared_ptr<CFileSlice> GetLastFileSlice() const;
    // Forgets the slices and numbers the next one made 1 again.
    void ClearFileSlice() override;

private:
    // Slices made so far: the next one's part number is one more. Merge
    // slices end early (100 members), so several may start within one slice
    // size: numbering by offset would merge parts. Numbering by place in the
    // slice map would too, once sent slices before a slice are joined.
    // Slices are only ever added after the last one, so the order they are
    // made in is their order in the record. Guarded by the slice map's lock.
    std::int32_t m_slicesMade = 0;
};
