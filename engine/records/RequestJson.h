#pragma once

// Readers of one member of request JSON: a missing member, or a member of
// something that is not an object, reads as null (JsonMember), which every
// lenient reader turns into its default.

#include <cstdint>
#include <string>

#include "common/json/JsonValue.h"

inline bool HasJsonMember(const WValue& object, const wchar_t* key)
{
    return object.IsObject() && object.HasMember(key);
}

inline std::wstring RequestText(const WValue& object, const wchar_t* key, std::wstring fallback = L"")
{
    return JsonValueToWideString(JsonMember(object, key), std::move(fallback));
}

// UTF-8 text of a member.
inline std::string RequestUtf8(const WValue& object, const wchar_t* key, std::string fallback = "")
{
    return JsonValueToString(JsonMember(object, key), std::move(fallback));
}

inline bool RequestFlag(const WValue& object, const wchar_t* key, bool fallback)
{
    return JsonValueToBool(JsonMember(object, key), fallback);
}

inline std::int32_t RequestInt(const WValue& object, const wchar_t* key, std::int32_t fallback)
{
    return JsonValueToInt(JsonMember(object, key), fallback);
}
