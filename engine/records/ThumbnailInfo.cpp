#include "engine/records/ThumbnailInfo.h"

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
    : m_width(RequestInt(value, L"width", 0)),
      m_height(RequestInt(value, L"height", 0)),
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
