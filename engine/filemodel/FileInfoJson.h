#pragma once

// Text forms of the per-file JSON values (URLs, post data, yel information,
// custom values): strict parsing of a JSON text and the conversions between
// JSON objects and name/value maps, shared by the file records and the
// records of files added to a running transfer.

#include <map>
#include <string>

#include "common/json/JsonValue.h"

// Parses the whole text as one JSON value (only white space may follow it).
// False for an empty text and for anything that is not JSON.
bool ParseJsonText(const std::wstring& text, WDocument& document);

// Stores each member of an object as map[name] = value text, replacing a
// value stored under the same name; any other value changes nothing.
void StoreJsonObjectMembers(const WValue& value, std::map<std::wstring, std::wstring>& map);

// Compact JSON object with one string member per entry, in map order.
std::wstring RenderJsonStringMap(const std::map<std::wstring, std::wstring>& map);

// A JSON string holding a copy of the whole text (embedded NULs included).
WValue JsonStringValue(const std::wstring& text, WAllocator& allocator);
