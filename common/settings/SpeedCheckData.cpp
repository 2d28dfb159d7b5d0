#include "common/settings/SpeedCheckData.h"

#include <cmath>

#include "common/json/JsonParse.h"

namespace {

const wchar_t* const SESSION_INFO_KEY = L"speedCheckSessionInfo";
const wchar_t* const SLICE_INFO_KEY = L"speedCheckSliceInfo";
const wchar_t* const MIN_KEY = L"minMBytePerSecond";
const wchar_t* const MAX_KEY = L"maxMBytePerSecond";
const wchar_t* const VALUE_KEY = L"value";

// A member that is present and not null, or nullptr.
const WValue* PresentMember(const WValue& object, const wchar_t* name)
{
    const WValue& member = JsonMember(object, name);
    return member.IsNull() ? nullptr : &member;
}

// Bounds are written with a fraction part ("2.0000..."), so they are read as
// doubles: integers, fractions and numeric text all keep their value.
double ReadBound(const WValue& value, double defaultValue)
{
    double result = defaultValue;
    if (value.IsNumber()) {
        result = value.GetDouble();
    } else if (value.IsString()) {
        WDocument parsed;
        if (ParseJson(parsed, value.GetString()) && parsed.IsNumber()) {
            result = parsed.GetDouble();
        }
    }
    return std::isfinite(result) ? result : defaultValue;
}

} // namespace

bool CSpeedCheckItem::Holds(double speed) const
{
    if (m_maxMBytePerSecond <= 0) {
        return speed >= m_minMBytePerSecond;
    }
    return m_minMBytePerSecond <= speed && speed <= m_maxMBytePerSecond;
}

void CSpeedCheckItem::MakeJson(WAllocator& allocator, WValue& value) const
{
    if (!value.IsObject()) {
        value.SetObject();
    }
    value.AddMember(WValue(MIN_KEY, allocator), WValue(m_minMBytePerSecond), allocator);
    value.AddMember(WValue(MAX_KEY, allocator), WValue(m_maxMBytePerSecond), allocator);
    value.AddMember(WValue(VALUE_KEY, allocator), WValue(m_value), allocator);
}

void CSpeedCheckItemList::AddSpeedCheckItem(int32_t minMBytePerSecond, int32_t maxMBytePerSecond,
                                            int32_t value)
{
    CSpeedCheckItem item;
    item.SetMinMBytePerSecond(minMBytePerSecond);
    item.SetMaxMBytePerSecond(maxMBytePerSecond);
    item.SetValue(value);
    m_items.push_back(item);
}

void CSpeedCheckItemList::SetSpeedCheckItemList(const WValue& value)
{
    if (!value.IsArray()) {
        return;
    }
    for (const WValue& element : value.GetArray()) {
        // An element that is not an object has no bands to give.
        if (!element.IsObject()) {
            continue;
        }
        CSpeedCheckItem item;
        if (const WValue* member = PresentMember(element, MIN_KEY)) {
            item.SetMinMBytePerSecond(ReadBound(*member, 0));
        }
        if (const WValue* member = PresentMember(element, MAX_KEY)) {
            item.SetMaxMBytePerSecond(ReadBound(*member, 0));
        }
        if (const WValue* member = PresentMember(element, VALUE_KEY)) {
            item.SetValue(JsonValueToInt(*member, 0));
        }
        m_items.push_back(item);
    }
}

int32_t CSpeedCheckItemList::GetCurrectSpeedCheckItem(double speed) const
{
    // No band holds a measurement that is not a number: it counts as no speed.
    if (std::isnan(speed)) {
        speed = 0;
    }
    for (const CSpeedCheckItem& item : m_items) {
        if (item.Holds(speed)) {
            return item.GetValue();
        }
    }
    // No band holds the speed (a gap, or beyond the bands): take the band whose
    // upper end lies nearest below the speed; below every band, the lowest band.
    const CSpeedCheckItem* below = nullptr;
    const CSpeedCheckItem* above = nullptr;
    for (const CSpeedCheckItem& item : m_items) {
        const bool bounded = item.GetMaxMBytePerSecond() > 0;
        if (bounded && item.GetMaxMBytePerSecond() < speed) {
            if (!below || item.GetMaxMBytePerSecond() > below->GetMaxMBytePerSecond()) {
                below = &item;
            }
        } else if (item.GetMinMBytePerSecond() > speed) {
            if (!above || item.GetMinMBytePerSecond() < above->GetMinMBytePerSecond()) {
                above = &item;
            }
        }
    }
    if (below) {
        return below->GetValue();
    }
    return above ? above->GetValue() : 0;
}

void CSpeedCheckItemList::MakeJson(WAllocator& allocator, WValue& value) const
{
    if (!value.IsArray()) {
        value.SetArray();
    }
    for (const CSpeedCheckItem& item : m_items) {
        WValue band(rapidjson::kObjectType);
        item.MakeJson(allocator, band);
        value.PushBack(band, allocator);
    }
}

void CSpeedCheckData::Clear()
{
    m_sessionList.ClearSpeedCheckItemList();
    m_sliceList.ClearSpeedCheckItemList();
}

int32_t CSpeedCheckData::GetSessionCount(double speed) const
{
    return m_sessionList.GetCurrectSpeedCheckItem(speed);
}

int32_t CSpeedCheckData::GetSliceSize(double speed) const
{
    return m_sliceList.GetCurrectSpeedCheckItem(speed);
}

bool CSpeedCheckData::SetSpeedCheckData(const WValue& value)
{
    if (!value.IsObject()) {
        return false;
    }
    if (const WValue* sessions = PresentMember(value, SESSION_INFO_KEY)) {
        m_sessionList.ClearSpeedCheckItemList();
        m_sessionList.SetSpeedCheckItemList(*sessions);
    }
    if (const WValue* slices = PresentMember(value, SLICE_INFO_KEY)) {
        m_sliceList.ClearSpeedCheckItemList();
        m_sliceList.SetSpeedCheckItemList(*slices);
    }
    return true;
}

bool CSpeedCheckData::SetSpeedCheckData(const std::wstring& text)
{
    WDocument document;
    if (!ParseJson(document, text) || !document.IsObject()) {
        return false;
    }
    return SetSpeedCheckData(static_cast<const WValue&>(document));
}

void CSpeedCheckData::MakeJson(WDocument& document) const
{
    if (!document.IsObject()) {
        document.SetObject();
    }
    WAllocator& allocator = document.GetAllocator();
    WValue sessions(rapidjson::kArrayType);
    m_sessionList.MakeJson(allocator, sessions);
    WValue slices(rapidjson::kArrayType);
    m_sliceList.MakeJson(allocator, slices);
    document.AddMember(WValue(SESSION_INFO_KEY, allocator), sessions, allocator);
    document.AddMember(WValue(SLICE_INFO_KEY, allocator), slices, allocator);
}
