#pragma once

// Key lookup in request JSON: members exist only in objects, and a missing
// member reads as null, which every lenient reader turns into its default.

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

inline std::wstring RequestText(const WValue& object, const wchar_t* key)
{
    return JsonValueToWideString(RequestMember(object, key), L"");
}

inline bool RequestFlag(const WValue& object, const wchar_t* key, bool fallback)
{
    return JsonValueToBool(RequestMember(object, key), fallback);
}
