#include "engine/records/WebpageDownloadTransferInfo.h"

#include "engine/records/RequestJson.h"

CWebpageDownloadTransferInfo::CWebpageDownloadTransferInfo()
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD);
    SetDuplicationFile(DUPLICATION_FILE_CONFIRM);
}

CWebpageDownloadTransferInfo::CWebpageDownloadTransferInfo(std::string transferId)
    : CTransferDownloadInfo(std::move(transferId))
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD);
    SetDuplicationFile(DUPLICATION_FILE_CONFIRM);
}

CWebpageDownloadTransferInfo::~CWebpageDownloadTransferInfo() = default;

void CWebpageDownloadTransferInfo::SetDuplicationFile(std::wstring word)
{
    if (word.empty()) {
        return;
    }
    eDuplicationFile policy = DUPLICATION_FILE_CONFIRM;
    DuplicationFileFromWord(word, policy);
    SetDuplicationFile(policy);
}

bool CWebpageDownloadTransferInfo::LoadFromParams()
{
    if (!CTransferDownloadInfo::LoadFromParams()) {
        return false;
    }
    const WValue& request = GetJsonRequestParams();
    IsStream(RequestFlag(request, L"isStream", false));
    SetDownloadPath(RequestText(request, L"downloadPath"));
    if (!GetIsCrypt()) {
        SetIsCrypt(RequestFlag(request, L"useCrypt", false));
    }
    SetDuplicationFile(RequestText(request, L"resumeType"));
    IsOpenFolder(RequestFlag(request, L"useOpenFolder", false));
    IsDownloadIntegrity(RequestFlag(request, L"downloadIntegrity", false));
    IsDownloadIntegrityFile(RequestFlag(request, L"downloadIntegrityFile", false));
    SetLanguage(RequestText(request, L"language", L"en"));
    SetResource(RequestText(request, L"resource"));
    IsVirtualTransfer(RequestFlag(request, L"virtualTransfer", false));
    UseDb(RequestFlag(request, L"useDb", true));
    IsMassFileTransfer(RequestFlag(request, L"massFileTransfer", false));
    m_TotalFileSize = JsonValueToUIntmax_t(JsonMember(request, L"totalFileSize"), 0);
    SetBrowserCheckTime(static_cast<std::uint32_t>(
        JsonValueToUIntmax_t(JsonMember(request, L"browserCheckTime"), GetBrowserCheckTime())));
    IsKeldaECM(RequestFlag(request, L"keldaECM", false));
    if (HasJsonMember(request, L"downloadCompletedEvent")) {
        const WValue& event = JsonMember(request, L"downloadCompletedEvent");
        UseSendTransferCompleted(RequestFlag(event, L"use", false));
        SetTransferCompletedUrl(RequestText(event, L"url"));
    }
    return true;
}
