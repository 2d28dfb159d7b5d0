#pragma once

// The one way to parse JSON text from outside the process (requests,
// configuration and settings files, stored values, peers' replies).
//
// Text nested deeper than JSON_MAX_DEPTH arrays and objects is refused before
// the parser sees it: the parser and every walk over a document recurse once
// per level, so outside text must not choose the depth. Text that holds a NUL
// (as a character or as the escape \u0000) is refused too: every reader of a
// document's strings would see the text cut there, a name or path turned
// into another. UTF-8 text must be well-formed, and so must the UTF-16 of
// its escapes: a surrogate escaped alone, not as one of a pair ("\udcff"),
// names no character, and would be dropped where the text is converted, the
// text around it joined. A refused text leaves the document null in the
// parse-error state; each refusal but the parser's own writes one error-log
// line.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/JsonValue.h"

inline constexpr int JSON_MAX_DEPTH = 128;

// True when the text parsed as JSON; false for invalid, too deeply nested,
// NUL-holding text or text with a lone surrogate.
bool ParseJson(rapidjson::Document& document, const std::string& text);
bool ParseJson(WDocument& document, const std::wstring& text);
// UTF-8 text into a wide document, the document its wide text would make,
// without that text.
bool ParseJson(WDocument& document, std::string_view text);

// The most memory that parsing the text makes at once, the document and the
// parser's working stacks together, for the document type of each text
// kind: counted from the text's values and strings before any is made, so
// that a caller can refuse a text whose document it cannot afford.
std::uint64_t JsonDocumentBytes(std::string_view text);
std::uint64_t JsonDocumentBytes(std::wstring_view text);
// The same for the wide document of UTF-8 text: JsonDocumentBytes of its
// wide text.
std::uint64_t JsonWideDocumentBytes(std::string_view text);
