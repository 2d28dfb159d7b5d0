#pragma once

#include "engine/records/TransferDownloadInfo.h"

// A download started by a web page. Unknown policy words mean "confirm"
// here, and a new record starts with "confirm" (whichever constructor made
// it), so the user is asked unless the page names another policy.
class CWebpageDownloadTransferInfo : public CTransferDownloadInfo {
public:
    CWebpageDownloadTransferInfo();
    explicit CWebpageDownloadTransferInfo(std::string transferId);
    ~CWebpageDownloadTransferInfo() override;

    using CTransferBaseInfo::SetDuplicationFile;
    void SetDuplicationFile(std::wstring word) override;

    // The download keys, then the page keys.
    bool LoadFromParams();

private:
    RECORD_FIELD(std::wstring, DownloadPath, L"")
    RECORD_FIELD(std::wstring, ControlID, L"")
    RECORD_FLAG(IsExecute, false)
    RECORD_FLAG(IsRealExecuteFile, false)
    RECORD_FIELD(std::wstring, Language, L"en")
    RECORD_FIELD(std::wstring, Resource, L"")
    RECORD_FLAG(IsVirtualTransfer, false)
    RECORD_FLAG(IsDownloadIntegrity, false)
    RECORD_FLAG(IsDownloadIntegrityFile, false)
    RECORD_FLAG(IsOpenFolder, false)
    RECORD_FLAG(IsMassFileTransfer, false)
    RECORD_FIELD(std::uint32_t, BrowserCheckTime, 30)
    RECORD_FIELD_GET(std::uint64_t, TotalFileSize, 0)
    RECORD_FLAG(IsKeldaECM, false)
};
