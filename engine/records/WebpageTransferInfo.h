#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "common/settings/KeldaECMUploadInfo.h"
#include "engine/records/ThumbnailInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WaterMarkInfo.h"

// An upload started by a web page, with the page's options.
class CWebpageTransferInfo : public CTransferInfo {
public:
    CWebpageTransferInfo();
    explicit CWebpageTransferInfo(std::string transferId);
    ~CWebpageTransferInfo() override;

    // The upload keys, then the page keys. The watermark and thumbnail locks
    // are taken one after the other, never together.
    bool LoadFromParams();

    void SetKeldaECMUploadInfo(std::string user, std::wstring regfolUrl, std::wstring authSettingUrl,
                               std::wstring docTitle, bool isMulti, bool isAvailableZipUpload);
    std::shared_ptr<CKeldaECMUploadInfo> GetKeldaECMUploadInfo() const { return m_keldaECMUploadInfo; }

    // Callers hold GetWaterMarkInfoMutex() / GetThumbnailInfoListMutex()
    // while they use the result.
    std::shared_ptr<CWaterMarkInfo> GetWaterMarkInfo() const { return m_waterMarkInfo; }
    std::list<CThumbnailInfo> GetThumbnaileInfoList() const { return m_thumbnailInfoList; }
    std::mutex& GetWaterMarkInfoMutex() { return m_waterMarkInfoMutex; }
    std::mutex& GetThumbnailInfoListMutex() { return m_thumbnailInfoListMutex; }

private:
    RECORD_FIELD(std::wstring, ControlID, L"")
    RECORD_FIELD(std::wstring, Language, L"en")
    RECORD_FIELD(std::wstring, Resource, L"")
    RECORD_FLAG(IsVirtualTransfer, false)
    RECORD_FLAG(UseSmoothGraph, true)
    RECORD_FLAG(IsMassFileTransfer, false)
    RECORD_FLAG(IsHideClientPath, false)
    RECORD_FIELD_GET(std::uint64_t, TotalFileSize, 0)
    RECORD_FIELD(std::uint32_t, BrowserCheckTime, 30)
    RECORD_FLAG(IsKeldaECM, false)
    std::shared_ptr<CKeldaECMUploadInfo> m_keldaECMUploadInfo = std::make_shared<CKeldaECMUploadInfo>();
    std::mutex m_waterMarkInfoMutex;
    std::mutex m_thumbnailInfoListMutex;
    std::shared_ptr<CWaterMarkInfo> m_waterMarkInfo;
    std::list<CThumbnailInfo> m_thumbnailInfoList;
};
