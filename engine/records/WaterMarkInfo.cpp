#include "engine/records/WaterMarkInfo.h"

#include "engine/records/RequestJson.h"
#include "engine/records/ThumbnailInfo.h"

CWaterMarkInfo::CWaterMarkInfo(const WValue& value)
    : m_url(RequestText(value, L"url")),
      m_indexes(ReadImageIndexes(value))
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
    m_positionX = word == L"CENTER" ? WATERMARK_POSITION_CENTER
                  : word == L"RIGHT" ? WATERMARK_POSITION_RIGHT
                                     : WATERMARK_POSITION_LEFT;
}

void CWaterMarkInfo::SetWaterMarkPositionY(const std::wstring& word)
{
    m_positionY = word == L"MIDDLE" ? WATERMARK_POSITION_MIDDLE
                  : word == L"BOTTOM" ? WATERMARK_POSITION_BOTTOM
                                      : WATERMARK_POSITION_TOP;
}
