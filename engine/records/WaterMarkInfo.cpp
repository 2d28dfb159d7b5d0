#include "engine/records/WaterMarkInfo.h"

#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/image/TolvImage.h"
#include "engine/records/RequestJson.h"
#include "engine/records/ThumbnailInfo.h"

CWaterMarkInfo::CWaterMarkInfo(const WValue& value)
    : m_url(RequestText(value, L"url")), m_indexes(ReadImageIndexes(value))
{
    SetWaterMarkPositionX(RequestText(value, L"position_x"));
    SetWaterMarkPositionY(RequestText(value, L"position_y"));
}

CWaterMarkInfo::CWaterMarkInfo(std::wstring url, eWaterMarkPositionX x, eWaterMarkPositionY y,
                               std::set<std::int32_t> indexes)
    : m_url(std::move(url)), m_positionX(x), m_positionY(y), m_indexes(std::move(indexes))
{
}

void CWaterMarkInfo::SetWaterMarkPositionX(const std::wstring& word)
{
    m_positionX = word == L"CENTER"  ? WATERMARK_POSITION_CENTER
                  : word == L"RIGHT" ? WATERMARK_POSITION_RIGHT
                                     : WATERMARK_POSITION_LEFT;
}

void CWaterMarkInfo::SetWaterMarkPositionY(const std::wstring& word)
{
    m_positionY = word == L"MIDDLE"   ? WATERMARK_POSITION_MIDDLE
                  : word == L"BOTTOM" ? WATERMARK_POSITION_BOTTOM
                                      : WATERMARK_POSITION_TOP;
}

namespace {

constexpr std::int32_t kWaterMarkConnectSeconds = 10;
constexpr std::int32_t kWaterMarkTotalSeconds = 30;

} // namespace

bool CWaterMarkInfo::GetWaterMarkImage()
{
    if (m_image && m_image->IsOk())
        return true;
    if (m_url.empty())
        return false;
    CTolvCURL curl(std::string(), kWaterMarkConnectSeconds, kWaterMarkTotalSeconds, false, std::string(),
                   std::string(), false);
    curl.SetURL(m_url, false);
    curl.SetHeader(L"Accept",
                   L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                   L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
    curl.SetHeader(L"Cache-Control", L"no-cache");
    CResponseData response("UTF-8", false);
    curl.SetResponseHeaderPtr(&response);
    curl.SetDownloadDataPtr(&response, WriteFullDownloaded);
    if (curl.Perform() != CURLE_OK || !response.IsResponseOK() || response.IsNULL())
        return false;
    const CResponseData::ByteBuffer body = response.GetData();
    auto picture = std::make_shared<CTolvImage>(CTolvImage::FromBytes(body->data(), body->size()));
    if (!picture->IsOk())
        return false;
    m_image = std::move(picture);
    return true;
}

CTolvImage CWaterMarkInfo::OverlayWaterMarkImage(const std::wstring& path)
{
    if (!GetWaterMarkImage())
        return CTolvImage();
    const CTolvImage image = CTolvImage::Load(path);
    if (!image.IsOk())
        return CTolvImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int markWidth = m_image->GetWidth();
    const int markHeight = m_image->GetHeight();
    int x = 0;
    if (m_positionX == WATERMARK_POSITION_CENTER)
        x = width / 2 - markWidth / 2;
    else if (m_positionX == WATERMARK_POSITION_RIGHT)
        x = width - markWidth;
    int y = 0;
    if (m_positionY == WATERMARK_POSITION_MIDDLE)
        y = height / 2 - markHeight / 2;
    else if (m_positionY == WATERMARK_POSITION_BOTTOM)
        y = height - markHeight;
    return image.Overlaid(*m_image, x < 0 ? 0 : x, y < 0 ? 0 : y);
}
