#pragma once

// Lenient reads of one command's keys, each with its default.

#include <climits>
#include <cstdint>
#include <string>

#include "common/json/JsonValue.h"

inline constexpr std::int32_t KEY_INT_MIN = INT32_MIN;

inline std::wstring KeyText(const WValue& request, const wchar_t* key,
                            const std::wstring& fallback = std::wstring())
{
    return JsonValueToWideString(JsonMember(request, key), fallback);
}

inline std::string KeyUtf8(const WValue& request, const wchar_t* key)
{
    return JsonValueToString(JsonMember(request, key), std::string());
}

inline bool KeyBool(const WValue& request, const wchar_t* key, bool fallback)
{
    return JsonValueToBool(JsonMember(request, key), fallback);
}

inline std::int32_t KeyInt(const WValue& request, const wchar_t* key, std::int32_t fallback)
{
    return JsonValueToInt(JsonMember(request, key), fallback);
}

inline std::uint64_t KeyUInt64(const WValue& request, const wchar_t* key)
{
    return JsonValueToUIntmax_t(JsonMember(request, key), 0);
}

inline float KeyFloat(const WValue& request, const wchar_t* key)
{
    return JsonValueToFloat(JsonMember(request, key), 0.0f);
}
