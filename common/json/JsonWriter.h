#pragma once

// The JSON writer of the programs: RapidJSON's writer, except that a double is
// printed with the C format "%.22f". Strings escape only the double quote, the
// backslash and control characters; the slash and non-ASCII text stay as they are.
//
//   std::string  text = WriteJson(utf8Document);          // compact UTF-8
//   std::wstring text = WriteJson(wideDocument, true);     // pretty, four spaces

#include <string>

#include "common/json/JsonValue.h"

// "%.22f" form of a double (locale independent).
std::string FormatJsonDouble(double value);

// Whole value (or document) to text; pretty = four-space indentation.
std::string WriteJson(const rapidjson::Value& value, bool pretty = false);
std::wstring WriteJson(const WValue& value, bool pretty = false);
// Appends the compact text of WriteJson(value) in UTF-8 to out, without
// making the wide text first.
void AppendJsonUtf8(const WValue& value, std::string& out);
