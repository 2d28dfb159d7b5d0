#pragma once

#include "engine/records/TransferInfo.h"

// A command-started download.
class CTransferDownloadInfo : public CTransferInfo {
public:
    CTransferDownloadInfo();
    explicit CTransferDownloadInfo(std::string transferId);
    ~CTransferDownloadInfo() override;

    // The upload keys, then the download keys.
    bool LoadFromParams();

private:
    RECORD_FLAG(IsDownloadAction, false)
    RECORD_FLAG(IsDownloadFileSliceCompleted, false)
    RECORD_FIELD(std::wstring, DownloadSliceInfoUrl, L"")
    RECORD_FIELD_GET(std::string, RelayTransferId, "")
};
