#include "engine/records/ThumbnailInfo.h"

#include "engine/image/TolvImage.h"
#include "engine/records/RequestJson.h"

std::set<std::int32_t> ReadImageIndexes(const WValue& object)
{
    std::set<std::int32_t> indexes;
    const WValue& list = JsonMember(object, L"index");
    if (list.IsArray()) {
        for (const WValue& element : list.GetArray()) {
            indexes.insert(JsonValueToInt(element, 0));
        }
    }
    return indexes;
}

CThumbnailInfo::CThumbnailInfo(const WValue& value)
    : m_width(RequestInt(value, L"width", 0)), m_height(RequestInt(value, L"height", 0)),
      m_indexes(ReadImageIndexes(value))
{
    SetBaseLine(RequestText(value, L"baseLine"));
}

CThumbnailInfo::CThumbnailInfo(std::int32_t width, std::int32_t height, eThumbnailBaseLine baseLine,
                               std::set<std::int32_t> indexes)
    : m_width(width), m_height(height), m_baseLine(baseLine), m_indexes(std::move(indexes))
{
}

void CThumbnailInfo::SetBaseLine(const std::wstring& word)
{
    if (word == L"VERTICAL") {
        m_baseLine = THUMBNAIL_BASELINE_VERTICAL;
    } else if (word == L"HORIZONTAL") {
        m_baseLine = THUMBNAIL_BASELINE_HORIZONTAL;
    } else if (word == L"AUTO") {
        m_baseLine = THUMBNAIL_BASELINE_AUTO;
    } else {
        m_baseLine = THUMBNAIL_BASELINE_NONE;
    }
}

CTolvImage CThumbnailInfo::MakeThumbnailImage(const CTolvImage& image) const
{
    if (!image.IsOk())
        return CTolvImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    int newWidth = m_width;
    int newHeight = m_height;
    if (m_baseLine != THUMBNAIL_BASELINE_NONE) {
        const bool keepHeight = m_baseLine == THUMBNAIL_BASELINE_VERTICAL ||
                                (m_baseLine == THUMBNAIL_BASELINE_AUTO && width < height);
        const double factor =
            keepHeight ? static_cast<double>(m_height) / height : static_cast<double>(m_width) / width;
        newWidth = static_cast<int>(width * factor);
        newHeight = static_cast<int>(height * factor);
    }
    return image.Scaled(newWidth, newHeight);
}

CTolvImage CThumbnailInfo::MakeThumbnailImage(const std::wstring& path) const
{
    return MakeThumbnailImage(CTolvImage::Load(path));
}

std::string CThumbnailInfo::GetThumbnailFileName(const std::string& baseName, const std::string& extension,
                                                 std::int32_t number) const
{
    return baseName + "_thumb_" + std::to_string(m_width) + "x" + std::to_string(m_height) + "_" +
           std::to_string(number) + extension;
}
