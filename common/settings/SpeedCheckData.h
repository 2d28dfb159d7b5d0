#pragma once

// Speed bands: a measured speed (MB/s) picks a session count and a slice size (MiB).

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/JsonValue.h"

// The bands every settings object starts with.
inline constexpr wchar_t DEFAULT_SPEED_CHECK_DATA[] =
    L"{\"speedCheckSessionInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":1,\"value\":30},"
    L"{\"minMBytePerSecond\":2,\"maxMBytePerSecond\":9,\"value\":25},"
    L"{\"minMBytePerSecond\":10,\"maxMBytePerSecond\":99,\"value\":20},"
    L"{\"minMBytePerSecond\":100,\"maxMBytePerSecond\":99999,\"value\":10}],"
    L"\"speedCheckSliceInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":9999,\"value\":2}]}";

class CSpeedCheckItem {
public:
    CSpeedCheckItem() = default;

    void SetMinMBytePerSecond(double value) { m_minMBytePerSecond = value; }
    double GetMinMBytePerSecond() const { return m_minMBytePerSecond; }
    // 0 or less: no upper bound.
    void SetMaxMBytePerSecond(double value) { m_maxMBytePerSecond = value; }
    double GetMaxMBytePerSecond() const { return m_maxMBytePerSecond; }
    void SetValue(int32_t value) { m_value = value; }
    int32_t GetValue() const { return m_value; }

    bool Holds(double speed) const;
    void MakeJson(WAllocator& allocator, WValue& value) const;

private:
    double m_minMBytePerSecond = 0;
    double m_maxMBytePerSecond = 99999;
    int32_t m_value = 0;
};

class CSpeedCheckItemList {
public:
    CSpeedCheckItemList() = default;

    void ClearSpeedCheckItemList() { m_items.clear(); }
    void AddSpeedCheckItem(int32_t minMBytePerSecond, int32_t maxMBytePerSecond, int32_t value);
    // Appends one band per array element; the caller empties the list first.
    void SetSpeedCheckItemList(const WValue& value);
    // Value of the first band holding the speed; between bands or above them, the
    // nearest band below; 0 only for an empty list. A speed that is not a
    // number counts as 0.
    int32_t GetCurrectSpeedCheckItem(double speed) const;
    void MakeJson(WAllocator& allocator, WValue& value) const;

    const std::vector<CSpeedCheckItem>& GetItems() const { return m_items; }

private:
    std::vector<CSpeedCheckItem> m_items;
};

class CSpeedCheckData {
public:
    CSpeedCheckData() = default;

    void Clear();
    int32_t GetSessionCount(double speed) const;
    int32_t GetSliceSize(double speed) const;
    // False (and nothing changed) unless the value is an object.
    bool SetSpeedCheckData(const WValue& value);
    // False (and nothing changed) unless the text parses to a JSON object.
    bool SetSpeedCheckData(const std::wstring& text);
    // Adds "speedCheckSessionInfo" and "speedCheckSliceInfo" to the document.
    void MakeJson(WDocument& document) const;

    const CSpeedCheckItemList& GetSessionList() const { return m_sessionList; }
    const CSpeedCheckItemList& GetSliceList() const { return m_sliceList; }

private:
    CSpeedCheckItemList m_sessionList;
    CSpeedCheckItemList m_sliceList;
};
