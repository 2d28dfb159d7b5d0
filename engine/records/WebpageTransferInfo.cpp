#include "engine/records/WebpageTransferInfo.h"

#include "engine/records/RequestJson.h"

CWebpageTransferInfo::CWebpageTransferInfo()
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD);
}

CWebpageTransferInfo::CWebpageTransferInfo(std::string transferId) : CTransferInfo(std::move(transferId))
{
    SetTransferInfoType(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD);
}

CWebpageTransferInfo::~CWebpageTransferInfo() = default;

void CWebpageTransferInfo::SetKeldaECMUploadInfo(std::string user, std::wstring regfolUrl,
                                                 std::wstring authSettingUrl, std::wstring docTitle,
                                                 bool isMulti, bool isAvailableZipUpload)
{
    m_keldaECMUploadInfo->SetUser(user);
    m_keldaECMUploadInfo->SetRegfolUrl(regfolUrl);
    m_keldaECMUploadInfo->SetAuthSettingUrl(authSettingUrl);
    m_keldaECMUploadInfo->SetDocTitle(docTitle);
    m_keldaECMUploadInfo->IsMulti(isMulti);
    m_keldaECMUploadInfo->IsAvailableZipUpload(isAvailableZipUpload);
}

bool CWebpageTransferInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams()) {
        return false;
    }
    const WValue& request = GetJsonRequestParams();
    SetControlID(RequestText(request, L"boxId"));
    if (!GetIsCrypt()) {
        SetIsCrypt(RequestFlag(request, L"useCrypt", false));
    }
    SetLanguage(RequestText(request, L"language", L"en"));
    SetResource(RequestText(request, L"resource"));
    IsVirtualTransfer(RequestFlag(request, L"virtualTransfer", false));
    UseSmoothGraph(RequestFlag(request, L"useSmoothGraph", true));
    UseDb(RequestFlag(request, L"useDb", true));
    IsMassFileTransfer(RequestFlag(request, L"massFileTransfer", false));
    IsHideClientPath(RequestFlag(request, L"hideClientPath", false));
    m_TotalFileSize = JsonValueToUIntmax_t(JsonMember(request, L"totalFileSize"), 0);
    SetBrowserCheckTime(static_cast<std::uint32_t>(
        JsonValueToUIntmax_t(JsonMember(request, L"browserCheckTime"), GetBrowserCheckTime())));
    IsKeldaECM(RequestFlag(request, L"keldaECM", false));
    if (IsKeldaECM() && HasJsonMember(request, L"keldaECMUpload")) {
        const WValue& ecm = JsonMember(request, L"keldaECMUpload");
        SetKeldaECMUploadInfo(RequestUtf8(ecm, L"user"), RequestText(ecm, L"regfolUrl"),
                              RequestText(ecm, L"authSettingUrl"), RequestText(ecm, L"docTitle"),
                              RequestFlag(ecm, L"isMulti", false),
                              RequestFlag(ecm, L"isAvailableZipUpload", false));
    }
    if (HasJsonMember(request, L"uploadCompletedEvent")) {
        const WValue& event = JsonMember(request, L"uploadCompletedEvent");
        UseSendTransferCompleted(RequestFlag(event, L"use", false));
        SetTransferCompletedUrl(RequestText(event, L"url"));
    }
    if (HasJsonMember(request, L"watermark")) {
        std::lock_guard<std::mutex> lock(m_waterMarkInfoMutex);
        const WValue& watermark = JsonMember(request, L"watermark");
        if (watermark.IsObject()) {
            m_waterMarkInfo = std::make_shared<CWaterMarkInfo>(watermark);
        }
    }
    if (HasJsonMember(request, L"thumbnail")) {
        std::lock_guard<std::mutex> lock(m_thumbnailInfoListMutex);
        const WValue& thumbnails = JsonMember(request, L"thumbnail");
        if (thumbnails.IsArray()) {
            for (const WValue& element : thumbnails.GetArray()) {
                m_thumbnailInfoList.emplace_back(element);
            }
        }
    }
    return true;
}
