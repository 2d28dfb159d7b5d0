#include "engine/records/TransferDownloadInfo.h"

#include "engine/records/RequestJson.h"

CTransferDownloadInfo::CTransferDownloadInfo()
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_DOWNLOAD);
    IsUpload(false);
}

CTransferDownloadInfo::CTransferDownloadInfo(std::string transferId) : CTransferInfo(std::move(transferId))
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_DOWNLOAD);
    IsUpload(false);
}

CTransferDownloadInfo::~CTransferDownloadInfo() = default;

bool CTransferDownloadInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams()) {
        return false;
    }
    const WValue& request = GetJsonRequestParams();
    m_RelayTransferId = RequestUtf8(request, L"relayTransferId");
    SetServerHost(RequestText(request, L"serverHost"));
    IsStream(RequestFlag(request, L"stream", false));
    IsDownloadAction(RequestFlag(request, L"useDownloadAction", false));
    IsDownloadFileSliceCompleted(RequestFlag(request, L"useDownloadFileSliceCompleted", false));
    SetDownloadSliceInfoUrl(RequestText(request, L"downloadSliceInfoUrl"));
    return true;
}
