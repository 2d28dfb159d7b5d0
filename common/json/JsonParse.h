#pragma once

// The one way to parse JSON text from outside the process (requests,
// configuration and settings files, stored values, peers' replies).
//
// Text nested deeper than JSON_MAX_DEPTH arrays and objects is refused before
// the parser sees it: the parser and every walk over a document recurse once
// per level, so outside text must not choose the depth. A refused text leaves
// the document null in the parse-error state and writes one error-log line.

#include <string>

#include "common/json/JsonValue.h"

inline constexpr int JSON_MAX_DEPTH = 128;

// True when the text parsed as JSON; false for invalid or too deeply nested
// text. The text ends at its first NUL character.
bool ParseJson(rapidjson::Document& document, const std::string& text);
bool ParseJson(WDocument& document, const std::wstring& text);
