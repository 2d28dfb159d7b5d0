#include "engine/filemodel/MergeFileSlice.h"
#include "common/file/FolderHandle.h"

#include <fcntl.h>

#include <cerrno>

#include <algorithm>
#include <mutex>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/file/TolvaneFile.h"
#include "common/json/JsonValue.h"
#include "common/util/TextConversion.h"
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

// Whether the member file open at fd is of the version the segment was
// placed with: its size and identity.
bool AsPlaced(const CSubMergeFileSlice& segment, int fd)
{
    const SourceLook look = LookAtSource(fd);
    return look.regular && look.size == segment.GetFileSize() &&
           !segment.GetSourceIdentity().Differs(look.identity);
}

// Reads the next count bytes of the segment from its member file into out;
// false (failure filled) when the file is not there, not of the version the
// segment was placed with (its size and identity, before the read and after
// it), or short of the bytes.
bool ReadSegment(CSubMergeFileSlice& segment, unsigned char* out, std::uint64_t count,
                 const std::optional<LocalUser>& user, CMergeFileSlice::MemberFailure& failure)
{
    // The member is named only when it fails: copied for every member
    // read, its id cost the senders an allocation each.
    CTolvaneFile file;
    if (!OpenFileAsUser(segment.GetFilePath(), O_RDONLY, user, file)) {
        failure.systemError = errno;
        failure.gone = errno == ENOENT || errno == ENOTDIR;
        failure.uniqueId = segment.GetUniqueId();
        return false;
    }
    if (!AsPlaced(segment, file.Descriptor())) {
        failure.systemError = 0;
        failure.uniqueId = segment.GetUniqueId();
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
    // A rewrite while the bytes were read left some of each version in them.
    if (ok && !AsPlaced(segment, file.Descriptor()))
        ok = false;
    file.Close();
    if (!ok)
        failure.uniqueId = segment.GetUniqueId();
    return ok;
}

} // namespace

void CMergeFileSlice::InsertSubMergeFileSlice(const std::shared_ptr<CUploadFileInfo>& member,
                                              std::uint64_t startOffset, std::uint64_t endOffset,
                                              std::uint64_t mergeOffset, std::string memberPath)
{
    auto segment = std::make_shared<CSubMergeFileSlice>();
    segment->SetUniqueId(member->GetUniqueId());
    segment->SetFilePath(memberPath.empty() ? member->GetFilePathUtf8() : std::move(memberPath));
    segment->SetFileName(member->GetFileName());
    segment->SetFileSize(member->GetFileSize());
    segment->SetSubFolder(member->GetFolderName());
    segment->IsFolder(member->IsFolder());
    segment->SetSourceIdentity(member->GetSourceIdentity());
    segment->SetStartOffset(startOffset);
    segment->SetEndOffset(endOffset);
    segment->SetMergeOffset(mergeOffset);
    UniqueLock lock(m_subMergeMutex);
    const auto after =
        m_segments.empty() || m_segments.back()->GetMergeOffset() <= mergeOffset
            ? m_segments.end()
            : std::upper_bound(m_segments.begin(), m_segments.end(), mergeOffset,
                               [](std::uint64_t offset, const std::shared_ptr<CSubMergeFileSlice>& placed) {
                                   return offset < placed->GetMergeOffset();
                               });
    if (after == m_segments.begin() || (*std::prev(after))->GetMergeOffset() != mergeOffset)
        ++m_mergeOffsetCount;
    m_segments.insert(after, std::move(segment));
}

void CMergeFileSlice::InitSubMergeFileSlices()
{
    UniqueLock lock(m_subMergeMutex);
    for (auto& segment : m_segments) {
        segment->SetTransferBytes(0);
    }
}

CMergeFileSlice::SubMergeFileSliceMap CMergeFileSlice::GetSubMergeFileSlices() const
{
    SharedLock lock(m_subMergeMutex);
    SubMergeFileSliceMap map;
    for (const auto& segment : m_segments)
        map[segment->GetMergeOffset()].push_back(segment);
    return map;
}

CMergeFileSlice::Segments CMergeFileSlice::GetSegmentsInOrder() const
{
    SharedLock lock(m_subMergeMutex);
    return m_segments;
}

std::uint64_t CMergeFileSlice::GetSubMergeFileSlicesCount() const
{
    SharedLock lock(m_subMergeMutex);
    return m_mergeOffsetCount;
}

std::int64_t CMergeFileSlice::GetSegmentBytes() const
{
    SharedLock lock(m_subMergeMutex);
    std::int64_t bytes = 0;
    for (const auto& segment : m_segments) {
        if (segment->GetFileSize() != 0 && !segment->IsFolder()) {
            bytes += static_cast<std::int64_t>(SegmentLength(*segment));
        }
    }
    return bytes;
}

std::int64_t CMergeFileSlice::GetBuffer(unsigned char* buffer, std::uint64_t position, std::int64_t size,
                                        const std::optional<LocalUser>& user, MemberFailure* failure)
{
    SharedLock lock(m_subMergeMutex);
    if (m_segments.empty() || size <= 0) {
        return 0;
    }
    const auto wanted = static_cast<std::uint64_t>(size);
    std::uint64_t copied = 0;
    bool started = false;
    for (auto& segment : m_segments) {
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
        MemberFailure failed;
        if (count != 0 && !ReadSegment(*segment, buffer + copied, count, user, failed)) {
            if (failure) {
                *failure = std::move(failed);
            }
            return -1;
        }
        copied += count;
        if (copied == wanted) {
            return size;
        }
    }
    return static_cast<std::int64_t>(copied);
}

std::uint64_t CMergeFileSlice::WithdrawMember(const std::string& uniqueId)
{
    UniqueLock lock(m_subMergeMutex);
    std::uint64_t withdrawn = 0;
    Segments kept;
    kept.reserve(m_segments.size());
    for (auto& segment : m_segments) {
        const bool carries = segment->GetFileSize() != 0 && !segment->IsFolder();
        if (segment->GetUniqueId() == uniqueId) {
            withdrawn += carries ? SegmentLength(*segment) : 0;
            continue;
        }
        segment->SetMergeOffset(segment->GetMergeOffset() - withdrawn);
        kept.push_back(std::move(segment));
    }
    m_segments = std::move(kept);
    m_mergeOffsetCount = 0;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        if (i == 0 || m_segments[i - 1]->GetMergeOffset() != m_segments[i]->GetMergeOffset()) {
            ++m_mergeOffsetCount;
        }
    }
    return withdrawn;
}

std::wstring CMergeFileSlice::GetSubMergeFileSliceInfo() const
{
    // Written straight to text, as the document writer would write the same
    // array, instead of built as a document first: a sender describes each
    // slice of up to 100 members this way.
    using Buffer = rapidjson::GenericStringBuffer<JsonWideEncoding>;
    Buffer buffer;
    rapidjson::Writer<Buffer, JsonWideEncoding, JsonWideEncoding> writer(buffer);
    const auto text = [&writer](const wchar_t* key, const std::wstring& value) {
        writer.Key(key);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    const auto number = [&writer](const wchar_t* key, std::uint64_t value) {
        writer.Key(key);
        writer.Uint64(value);
    };
    writer.StartArray();
    SharedLock lock(m_subMergeMutex);
    for (const auto& segment : m_segments) {
        writer.StartObject();
        text(L"fileName", segment->GetFileName());
        number(L"fileSize", segment->GetFileSize());
        number(L"startOffset", segment->GetStartOffset());
        number(L"endOffset", segment->GetEndOffset());
        number(L"mergeOffset", segment->GetMergeOffset());
        text(L"subFolder", segment->GetSubFolder());
        writer.Key(L"isFolder");
        writer.Bool(segment->IsFolder());
        writer.EndObject();
    }
    writer.EndArray();
    // GetSize counts bytes, not characters.
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}
