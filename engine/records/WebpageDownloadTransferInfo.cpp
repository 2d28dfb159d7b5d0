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
    const auto text = [](const WValue& object, const wchar_t* key) {
        return JsonValueToWideString(RequestMember(object, key), L"");
    };
    const auto flag = [](const WValue& object, const wchar_t* key, bool fallback) {
        return JsonValueToBool(RequestMember(object, key), fallback);
    };

    IsStream(flag(request, L"isStream", false));
    SetDownloadPath(text(request, L"downloadPath"));
    if (!GetIsCrypt()) {
        SetIsCrypt(flag(request, L"useCrypt", false));
    }
    SetDuplicationFile(text(request, L"resumeType"));
    IsOpenFolder(flag(request, L"useOpenFolder", false));
    IsDownloadIntegrity(flag(request, L"downloadIntegrity", false));
    IsDownloadIntegrityFile(flag(request, L"downloadIntegrityFile", false));
    SetLanguage(JsonValueToWideString(RequestMember(request, L"language"), L"en"));
    SetResource(text(request, L"resource"));
    IsVirtualTransfer(flag(request, L"virtualTransfer", false));
    UseDb(flag(request, L"useDb", true));
    IsMassFileTransfer(flag(request, L"massFileTransfer", false));
    m_TotalFileSize = JsonValueToUIntmax_t(RequestMember(request, L"totalFileSize"), 0);
    SetBrowserCheckTime(static_cast<std::uint32_t>(
        JsonValueToUIntmax_t(RequestMember(request, L"browserCheckTime"), GetBrowserCheckTime())));
    IsKeldaECM(flag(request, L"keldaECM", false));
    if (HasRequestMember(request, L"downloadCompletedEvent")) {
        const WValue& event = RequestMember(request, L"downloadCompletedEvent");
        UseSendTransferCompleted(flag(event, L"use", false));
        SetTransferCompletedUrl(text(event, L"url"));
    }
    return true;
}
