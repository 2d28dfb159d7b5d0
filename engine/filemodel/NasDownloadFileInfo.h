#pragma once

#include <string>

#include "engine/filemodel/DownloadFileInfo.h"

// A file downloaded from a NAS (transfer mode 3).
class CNasDownloadFileInfo : public CDownloadFileInfo {
public:
    CNasDownloadFileInfo() = default;
    ~CNasDownloadFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;

    // The file's path on the NAS, sent (encrypted) with the slice requests.
    LOCKED_FIELD(std::wstring, NasDownloadFilePath, L"")
};
