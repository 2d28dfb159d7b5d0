#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/json/JsonValue.h"

class CTolvImage;

// Which side of the image keeps the requested size.
enum eThumbnailBaseLine : std::int32_t {
    THUMBNAIL_BASELINE_VERTICAL = 0,   // "VERTICAL": the height
    THUMBNAIL_BASELINE_HORIZONTAL = 1, // "HORIZONTAL": the width
    THUMBNAIL_BASELINE_AUTO = 2,       // "AUTO": the longer side
    THUMBNAIL_BASELINE_NONE = 3,       // anything else: exactly width by height
};

// One thumbnail size a page upload asks for, and the positions of the files
// it applies to. Copied by value.
class CThumbnailInfo {
public:
    CThumbnailInfo() = default;
    // Reads "width", "height", "baseLine" and "index"; a value that is not
    // an object gives the defaults.
    explicit CThumbnailInfo(const WValue& value);
    CThumbnailInfo(std::int32_t width, std::int32_t height, eThumbnailBaseLine baseLine,
                   std::set<std::int32_t> indexes);

    void SetBaseLine(const std::wstring& word);
    eThumbnailBaseLine GetBaseLine() const { return m_baseLine; }
    std::int32_t GetWidth() const { return m_width; }
    std::int32_t GetHeight() const { return m_height; }
    const std::set<std::int32_t>& GetIndexes() const { return m_indexes; }
    bool CheckIndex(std::int32_t index) const { return m_indexes.count(index) != 0; }

    // The image brought to this size by the base line (the kept side's
    // factor applied to both sides, truncated; exactly width by height
    // without a base line). An unscaled copy when the size does not change;
    // an empty image when the image is empty or a side comes to zero.
    CTolvImage MakeThumbnailImage(const CTolvImage& image) const;
    // The same of the file's picture; empty when the file does not load.
    CTolvImage MakeThumbnailImage(const std::wstring& path) const;
    // "<base>_thumb_<width>x<height>_<number><extension>", the extension as
    // given (dot included).
    std::string GetThumbnailFileName(const std::string& baseName, const std::string& extension,
                                     std::int32_t number) const;

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    eThumbnailBaseLine m_baseLine = THUMBNAIL_BASELINE_NONE;
    std::set<std::int32_t> m_indexes;
};

// The "index" member of a thumbnail or watermark object as a set.
std::set<std::int32_t> ReadImageIndexes(const WValue& object);
