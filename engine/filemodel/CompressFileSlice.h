#pragma once

#include <cstdint>
#include <string>

#include "engine/filemodel/FileSlice.h"

// Slice of a compressed upload: its range inside the compressed stream and the
// temporary file of its compressed bytes, removed with the last holder.
class CCompressFileSlice : public CFileSlice {
public:
    CCompressFileSlice() = default;
    ~CCompressFileSlice() override;

    void RemoveCompressFile();

    std::wstring GetCompressFilePath() const { return m_compressFilePath.Get(); }
    void SetCompressaFilePath(std::wstring path) { m_compressFilePath.Set(std::move(path)); }

    LOCKED_FIELD(std::uint64_t, CompressStartOffset, 0)
    LOCKED_FIELD(std::uint64_t, CompressEndOffset, 0)

private:
    LockedField<std::wstring> m_compressFilePath;
};
