#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/json/JsonValue.h"

class CTolvImage;

enum eWaterMarkPositionX : std::int32_t {
    WATERMARK_POSITION_LEFT = 0,   // any other word
    WATERMARK_POSITION_CENTER = 1, // "CENTER"
    WATERMARK_POSITION_RIGHT = 2,  // "RIGHT"
};

enum eWaterMarkPositionY : std::int32_t {
    WATERMARK_POSITION_TOP = 0,    // any other word
    WATERMARK_POSITION_MIDDLE = 1, // "MIDDLE"
    WATERMARK_POSITION_BOTTOM = 2, // "BOTTOM"
};

// The watermark a page upload asks for: picture URL, placement and the
// positions of the files it applies to. Shared by the files of one upload.
class CWaterMarkInfo {
public:
    CWaterMarkInfo() = default;
    // Reads "url", "position_x", "position_y" and "index"; a value that is
    // not an object gives the defaults.
    explicit CWaterMarkInfo(const WValue& value);
    CWaterMarkInfo(std::wstring url, eWaterMarkPositionX x, eWaterMarkPositionY y,
                   std::set<std::int32_t> indexes);

    void SetWaterMarkPositionX(const std::wstring& word);
    void SetWaterMarkPositionY(const std::wstring& word);
    eWaterMarkPositionX GetWaterMarkPositionX() const { return m_positionX; }
    eWaterMarkPositionY GetWaterMarkPositionY() const { return m_positionY; }
    std::wstring GetUrl() const { return m_url; }
    const std::set<std::int32_t>& GetIndexes() const { return m_indexes; }
    bool CheckIndex(std::int32_t index) const { return m_indexes.count(index) != 0; }

    // Whether the picture is there, fetching it from the url when it is not
    // (GET, 10 s to connect, 30 s in all, no proxy, no redirect). A failed
    // fetch is not remembered: the next call tries again. Callers serialise
    // through the request's watermark mutex.
    bool GetWaterMarkImage();
    // The file's picture with the watermark laid over it at the set place,
    // unscaled, by alpha compositing; empty when the watermark or the file
    // is unavailable.
    CTolvImage OverlayWaterMarkImage(const std::wstring& path);

private:
    std::wstring m_url;
    eWaterMarkPositionX m_positionX = WATERMARK_POSITION_LEFT;
    eWaterMarkPositionY m_positionY = WATERMARK_POSITION_TOP;
    std::set<std::int32_t> m_indexes;
    // Replaced whole when fetched, so copies of the settings never see a
    // picture change under them.
    std::shared_ptr<const CTolvImage> m_image;
};
