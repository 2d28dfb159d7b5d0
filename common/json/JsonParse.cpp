#include "common/json/JsonParse.h"

#include <cstring>
#include <cwchar>

#include "common/log/TolvLog.h"

namespace {

// Brackets inside strings do not nest; a backslash escapes the next
// character of a string. Stops counting once the limit is passed.
template <typename Ch> int NestingDepth(const Ch* text, std::size_t length, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < length && deepest <= limit; ++i) {
        const Ch c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == Ch('\\'))
                escaped = true;
            else if (c == Ch('"'))
                inString = false;
        } else if (c == Ch('"')) {
            inString = true;
        } else if (c == Ch('[') || c == Ch('{')) {
            if (++depth > deepest)
                deepest = depth;
        } else if ((c == Ch(']') || c == Ch('}')) && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void LogRefused()
{
    CTolvLog().Write(LOG_LEVEL_ERROR,
                     "JSON text nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels refused\n",
                     LOG_FLAG_TIME);
}

} // namespace

bool ParseJson(rapidjson::Document& document, const std::string& text)
{
    if (NestingDepth(text.c_str(), std::strlen(text.c_str()), JSON_MAX_DEPTH) > JSON_MAX_DEPTH) {
        LogRefused();
        document.Parse("", 0); // null, with a parse error, like any invalid text
        return false;
    }
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError();
}

bool ParseJson(WDocument& document, const std::wstring& text)
{
    if (NestingDepth(text.c_str(), std::wcslen(text.c_str()), JSON_MAX_DEPTH) > JSON_MAX_DEPTH) {
        LogRefused();
        document.Parse(L"");
        return false;
    }
    // The length-taking Parse does not compile for wide documents in the
    // RapidJSON we build against; the parser stops at a NUL either way.
    document.Parse(text.c_str());
    return !document.HasParseError();
}
