#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/filemodel/SourceIdentity.h"

// One member file's segment inside one merge slice: which bytes of the member
// it carries and where they sit in the packed content. No lock: one sender
// thread at a time reads a given slice.
class CSubMergeFileSlice {
public:
    const std::string& GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(std::string value) { m_uniqueId = std::move(value); }
    // The member's path as the UTF-8 bytes it is opened by: converted once
    // when the member is placed, not at every read of the slice.
    const std::string& GetFilePath() const { return m_filePath; }
    void SetFilePath(std::string value) { m_filePath = std::move(value); }
    const std::wstring& GetFileName() const { return m_fileName; }
    void SetFileName(std::wstring value) { m_fileName = std::move(value); }
    std::uint64_t GetFileSize() const { return m_fileSize; }
    void SetFileSize(std::uint64_t value) { m_fileSize = value; }
    // First and last (inclusive) byte of the member in this segment.
    std::uint64_t GetStartOffset() const { return m_startOffset; }
    void SetStartOffset(std::uint64_t value) { m_startOffset = value; }
    std::uint64_t GetEndOffset() const { return m_endOffset; }
    void SetEndOffset(std::uint64_t value) { m_endOffset = value; }
    // Position in the packed content where the segment begins.
    std::uint64_t GetMergeOffset() const { return m_mergeOffset; }
    void SetMergeOffset(std::uint64_t value) { m_mergeOffset = value; }
    // Bytes of the segment already read for sending.
    std::uint64_t GetTransferBytes() const { return m_transferBytes; }
    void SetTransferBytes(std::uint64_t value) { m_transferBytes = value; }
    void IncTransferBytes(std::uint64_t value) { m_transferBytes += value; }
    const std::wstring& GetSubFolder() const { return m_subFolder; }
    void SetSubFolder(std::wstring value) { m_subFolder = std::move(value); }
    bool IsFolder() const { return m_folder; }
    void IsFolder(bool value) { m_folder = value; }
    // The member's identity as it was placed: a read finds the member of
    // that version, or fails it.
    const SourceIdentity& GetSourceIdentity() const { return m_identity; }
    void SetSourceIdentity(const SourceIdentity& value) { m_identity = value; }

private:
    std::string m_uniqueId;
    std::string m_filePath;
    std::wstring m_fileName;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_startOffset = 0;
    std::uint64_t m_endOffset = 0;
    std::uint64_t m_mergeOffset = 0;
    std::uint64_t m_transferBytes = 0;
    std::wstring m_subFolder;
    bool m_folder = false;
    SourceIdentity m_identity;
};
