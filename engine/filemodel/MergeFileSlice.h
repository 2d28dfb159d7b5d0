#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/system/LocalUser.h"
#include "engine/filemodel/FileSlice.h"

#include "common/util/LockedField.h"
#include "engine/filemodel/SubMergeFileSlice.h"
#include <optional>

class CUploadFileInfo;

// A slice of the packed content of a merge upload: the segments of the member
// files it carries, the reader of its bytes and its description for the
// server ("_mergeFileInfo").
class CMergeFileSlice : public CFileSlice {
public:
    // Segments by merge offset; segments at one offset (only empty members share
    // one) in the order they were placed.
    using SubMergeFileSliceMap = std::map<std::uint64_t, std::list<std::shared_ptr<CSubMergeFileSlice>>>;
    using Segments = std::vector<std::shared_ptr<CSubMergeFileSlice>>;

    CMergeFileSlice() = default;
    ~CMergeFileSlice() override = default;

    // memberPath: the member's UTF-8 path when the caller has it (empty: read
    // from the member); the segment keeps it.
    void InsertSubMergeFileSlice(const std::shared_ptr<CUploadFileInfo>& member, std::uint64_t startOffset,
                                 std::uint64_t endOffset, std::uint64_t mergeOffset,
                                 std::string memberPath = std::string());
    // Forgets how much of each segment was read, before a slice is sent again.
    void InitSubMergeFileSlices();
    SubMergeFileSliceMap GetSubMergeFileSlices() const;
    // The segments in the map's order, without building the map.
    Segments GetSegmentsInOrder() const;
    // Number of distinct merge offsets.
    std::uint64_t GetSubMergeFileSlicesCount() const;
    // The bytes the segments carry (empty members and folders carry none),
    // counted without copying the segment map.
    std::int64_t GetSegmentBytes() const;

    // A member file a read did not find as it was placed.
    struct MemberFailure {
        std::string uniqueId;
        // Not there (else changed: another size, or short of its bytes).
        bool gone = false;
        int systemError = 0;
    };
    // Copies up to size bytes of the slice into buffer, starting with the
    // segment that holds position and continuing where each segment was left;
    // bytes copied, or -1 when a member file cannot be opened or read, or is
    // no longer of the size it was placed with (failure, when given, then
    // names it). Member files are opened with the user's rights (none: the
    // process's).
    std::int64_t GetBuffer(unsigned char* buffer, std::uint64_t position, std::int64_t size,
                           const std::optional<LocalUser>& user = std::nullopt,
                           MemberFailure* failure = nullptr);
    // Takes the member's segments out of the slice, which then carries the
    // others' bytes back to back from its start: the segments after them
    // move down. The bytes taken out; the slice's offsets in the record stay.
    std::uint64_t WithdrawMember(const std::string& uniqueId);

    // Compact JSON array describing every segment.
    std::wstring GetSubMergeFileSliceInfo() const;

    std::int64_t GetRemainSliceSize() const { return m_remainSliceSize.Get(); }
    void SetRemainSliceSize(std::int64_t value) { m_remainSliceSize.Set(value); }
    bool IsEnableTransfer() const { return m_enableTransfer.Get(); }
    void IsEnableTransfer(bool value) { m_enableTransfer.Set(value); }
    // The slice's part number, from 1, given as the record made it; it
    // stays when sent slices before it are joined.
    std::int32_t GetPartNumber() const { return m_partNumber.Get(); }
    void SetPartNumber(std::int32_t value) { m_partNumber.Set(value); }

private:
    LockedField<std::int64_t> m_remainSliceSize{0};
    LockedField<bool> m_enableTransfer{false};
    LockedField<std::int32_t> m_partNumber{0};
    mutable CSharedWordMutex m_subMergeMutex;
    // In merge offset order, placing order within one offset: members are
    // placed at offsets that never go down, so a segment joins at the end.
    Segments m_segments;
    std::uint64_t m_mergeOffsetCount = 0;
};
