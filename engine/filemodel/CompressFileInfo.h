#pragma once

#include <cstdint>

#include "engine/filemodel/UploadFileInfo.h"

// A file uploaded compressed (transfer mode 2).
class CCompressFileInfo : public CUploadFileInfo {
public:
    CCompressFileInfo() = default;
    ~CCompressFileInfo() override = default;

    // Start of the next new slice in the compressed stream and in the
    // transferred stream (both 0 for an empty map).
    void GetNextCompressStartOffset(std::uint64_t& compressOffset, std::uint64_t& transferOffset);

    LOCKED_FIELD(std::uint64_t, CompressFileSize, 0)
    LOCKED_FIELD(std::uint32_t, HeaderCompressedSize, 0)
    LOCKED_FIELD(std::uint32_t, LocaleHeaderSize, 0)
    LOCKED_FIELD(std::uint32_t, CompressedSizeOffset, 0)
    LOCKED_FIELD(std::uint32_t, FileModificationTime, 0)
};
