#pragma once

#include <memory>

#include "engine/filemodel/MergeFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"

// The one file of a merge upload: the bytes of many small member files laid
// end to end, cut into merge slices of at most the slice size. A member that
// does not fit the room left in a slice continues in the next one.
class CMergeUploadFileInfo : public CUploadFileInfo {
public:
    CMergeUploadFileInfo() = default;
    ~CMergeUploadFileInfo() override = default;

    // Places the member's next bytes into the open merge slice (opening a new
    // one when needed) and gives the member a slice of its own over the same
    // bytes. placed becomes true once the member's last byte is placed. The
    // returned slice is closed (enable-merge flag) when it is full.
    std::shared_ptr<CMergeFileSlice> InsertFileSlice(const std::shared_ptr<CUploadFileInfo>& member,
                                                     bool& placed);
    // The slice with the highest start offset, or empty.
    std::shared_ptr<CFileSlice> GetLastFileSlice() const;
    // The part number of the slice at that start: its place among the
    // slices, from 1. Merge slices end early (100 members), so several may
    // start within one slice size: numbering by offset would merge parts.
    std::int32_t GetPartNumber(std::uint64_t startOffset) const;
};
