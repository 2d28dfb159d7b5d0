#pragma once

#include <string>

#include "engine/filemodel/DownloadFileInfo.h"

// A file downloaded compressed (transfer mode 2).
class CDecompressFileInfo : public CDownloadFileInfo {
public:
    CDecompressFileInfo() = default;
    ~CDecompressFileInfo() override = default;

    LOCKED_FIELD(std::wstring, DecompressFileName, L"")
};
