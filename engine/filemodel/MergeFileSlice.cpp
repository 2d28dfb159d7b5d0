#include "engine/filemodel/MergeFileSlice.h"
#include "common/file/FolderHandle.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>

#include "common/file/TolvaneFile.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoJson.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

using SharedLock = std::shared_lock<CSharedWordMutex>;
using UniqueLock = std::unique_lock<CSharedWordMutex>;

// Largest single read(2) request.
constexpr std::uint64_t kMaxReadChunk = 1u << 30;

std::uint64_t SegmentLength(const CSubMergeFileSlice& segment)
{
    return segment.GetEndOffset() - segment.GetStartOffset() + 1;
}

// Reads the next count bytes of the segment from its member file into out.
bool ReadSegment(CSubMergeFileSlice& segment, unsigned char* out, std::uint64_t count,
                 const std::optional<LocalUser>& user)
{
    CTolvaneFile file;
    if (!OpenFileAsUser(segment.GetFilePath(), O_RDONLY, user, file)) {
        return false;
    }
    bool ok = true;
    const std::uint64_t from = segment.GetStartOffset() + segment.GetTransferBytes();
    if (from != 0 && file.Seek(from, SEEK_SET) < 0) {
        ok = false;
    }
    std::uint64_t done = 0;
    while (ok && done < count) {
        const auto chunk = static_cast<std::uint32_t>(std::min(count - done, kMaxReadChunk));
        const std::int32_t got = file.Read(out + done, chunk);
        if (got <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::uint64_t>(got);
        segment.IncTransferBytes(static_cast<std::uint64_t>(got));
    }
    file.Close();
    return ok;
}

} // namespace

void CMergeFileSlice::InsertSubMergeFileSlice(const std::shared_ptr<CUploadFileInfo>& member,
                                              std::uint64_t startOffset, std::uint64_t endOffset,
                                              std::uint64_t mergeOffset)
{
    auto segment = std::make_shared<CSubMergeFileSlice>();
    segment->SetUniqueId(member->GetUniqueId());
    segment->SetFilePath(WideToUtf8(member->GetFilePath()));
    segment->SetFileName(member->GetFileName());
    segment->SetFileSize(member->GetFileSize());
    segment->SetSubFolder(member->GetFolderName());
    segment->IsFolder(member->IsFolder());
    segment->SetStartOffset(startOffset);
    segment->SetEndOffset(endOffset);
    segment->SetMergeOffset(mergeOffset);
    UniqueLock lock(m_subMergeMutex);
    m_subMergeFileSlices[mergeOffset].push_back(std::move(segment));
}

void CMergeFileSlice::InitSubMergeFileSlices()
{
    UniqueLock lock(m_subMergeMutex);
    for (auto& entry : m_subMergeFileSlices) {
        for (auto& segment : entry.second) {
            segment->SetTransferBytes(0);
        }
    }
}

CMergeFileSlice::SubMergeFileSliceMap CMergeFileSlice::GetSubMergeFileSlices() const
{
    SharedLock lock(m_subMergeMutex);
    return m_subMergeFileSlices;
}

std::uint64_t CMergeFileSlice::GetSubMergeFileSlicesCount() const
{
    SharedLock lock(m_subMergeMutex);
    return m_subMergeFileSlices.size();
}

std::int64_t CMergeFileSlice::GetSegmentBytes() const
{
    SharedLock lock(m_subMergeMutex);
    std::int64_t bytes = 0;
    for (const auto& entry : m_subMergeFileSlices) {
        for (const auto& segment : entry.second) {
            if (segment->GetFileSize() != 0 && !segment->IsFolder()) {
                bytes += static_cast<std::int64_t>(SegmentLength(*segment));
            }
        }
    }
    return bytes;
}

std::int64_t CMergeFileSlice::GetBuffer(unsigned char* buffer, std::uint64_t position, std::int64_t size,
                                        const std::optional<LocalUser>& user)
{
    SharedLock lock(m_subMergeMutex);
    if (m_subMergeFileSlices.empty() || size <= 0) {
        return 0;
    }
    const auto wanted = static_cast<std::uint64_t>(size);
    std::uint64_t copied = 0;
    bool started = false;
    for (auto& entry : m_subMergeFileSlices) {
        for (auto& segment : entry.second) {
            if (segment->GetFileSize() == 0) {
                continue;
            }
            if (!started) {
                const std::uint64_t first = segment->GetMergeOffset();
                if (position < first || position > first + SegmentLength(*segment) - 1) {
                    continue;
                }
                started = true;
            }
            const std::uint64_t left =
                SegmentLength(*segment) - std::min(SegmentLength(*segment), segment->GetTransferBytes());
            const std::uint64_t count = std::min(wanted - copied, left);
            if (count != 0 && !ReadSegment(*segment, buffer + copied, count, user)) {
                return -1;
            }
            copied += count;
            if (copied == wanted) {
                return size;
            }
        }
    }
    return static_cast<std::int64_t>(copied);
}

std::wstring CMergeFileSlice::GetSubMergeFileSliceInfo() const
{
    WDocument document(rapidjson::kArrayType);
    WAllocator& allocator = document.GetAllocator();
    SharedLock lock(m_subMergeMutex);
    for (const auto& entry : m_subMergeFileSlices) {
        for (const auto& segment : entry.second) {
            WValue element(rapidjson::kObjectType);
            element.AddMember(L"fileName", JsonStringValue(segment->GetFileName(), allocator), allocator);
            element.AddMember(L"fileSize", WValue(static_cast<uint64_t>(segment->GetFileSize())), allocator);
            element.AddMember(L"startOffset", WValue(static_cast<uint64_t>(segment->GetStartOffset())),
                              allocator);
            element.AddMember(L"endOffset", WValue(static_cast<uint64_t>(segment->GetEndOffset())),
                              allocator);
            element.AddMember(L"mergeOffset", WValue(static_cast<uint64_t>(segment->GetMergeOffset())),
                              allocator);
            element.AddMember(L"subFolder", JsonStringValue(segment->GetSubFolder(), allocator), allocator);
            element.AddMember(L"isFolder", WValue(segment->IsFolder()), allocator);
            document.PushBack(element, allocator);
        }
    }
    return WriteJson(document);
}
