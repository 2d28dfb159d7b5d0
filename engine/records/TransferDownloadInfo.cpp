#include "engine/records/TransferDownloadInfo.h"

#include "engine/records/RequestJson.h"

CTransferDownloadInfo::CTransferDownloadInfo()
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_DOWNLOAD);
    IsUpload(false);
}

CTransferDownloadInfo::CTransferDownloadInfo(std::string transferId)
    : CTransferInfo(std::move(transferId))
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
    m_RelayTransferId = JsonValueToString(RequestMember(request, L"relayTransferId"), "");
    SetServerHost(JsonValueToWideString(RequestMember(request, L"serverHost"), L""));
    IsStream(JsonValueToBool(RequestMember(request, L"stream"), false));
    IsDownloadAction(JsonValueToBool(RequestMember(request, L"useDownloadAction"), false));
    IsDownloadFileSliceCompleted(
        JsonValueToBool(RequestMember(request, L"useDownloadFileSliceCompleted"), false));
    SetDownloadSliceInfoUrl(JsonValueToWideString(RequestMember(request, L"downloadSliceInfoUrl"), L""));
    return true;
}
