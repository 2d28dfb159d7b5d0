#pragma once

// Key lookup in request JSON: members exist only in objects, and a missing
// member reads as null, which every lenient reader turns into its default.

#include <cstdint>
#include <string>

#include "common/json/JsonValue.h"

inline const WValue& RequestMember(const WValue& object, const wchar_t* key)
{
    static const WValue kMissing;
    if (!object.IsObject()) {
        return kMissing;
    }
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? kMissing : member->value;
}

inline bool HasRequestMember(const WValue& object, const wchar_t* key)
{
    return object.IsObject() && object.HasMember(key);
}

inline std::wstring RequestText(const WValue& object, const wchar_t* key, std::wstring fallback = L"")
{
    return JsonValueToWideString(RequestMember(object, key), std::move(fallback));
}

// UTF-8 text of a member.
inline std::string RequestUtf8(const WValue& object, const wchar_t* key, std::string fallback = "")
{
    return JsonValueToString(RequestMember(object, key), std::move(fallback));
}

inline bool RequestFlag(const WValue& object, const wchar_t* key, bool fallback)
{
    return JsonValueToBool(RequestMember(object, key), fallback);
}

inline std::int32_t RequestInt(const WValue& object, const wchar_t* key, std::int32_t fallback)
{
    return JsonValueToInt(RequestMember(object, key), fallback);
}
