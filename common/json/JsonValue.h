#pragma once

// Lenient readers of RapidJSON values: each gives the caller's default whenever
// the value has no usable form of the wanted type, and never throws.
// Every reader exists for UTF-8 documents and for wide (wchar_t) documents.

#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>

// Wide documents hold wchar_t text, one code point per character.
using JsonWideEncoding = rapidjson::UTF32<wchar_t>;
using WDocument = rapidjson::GenericDocument<JsonWideEncoding>;
using WValue = rapidjson::GenericValue<JsonWideEncoding>;
using WAllocator = WDocument::AllocatorType;

// The member `key` of an object. A missing member, or any value that is no
// object, gives a shared null value, which every reader turns into its default.
const rapidjson::Value& JsonMember(const rapidjson::Value& object, const char* key);
const WValue& JsonMember(const WValue& object, const wchar_t* key);

bool JsonValueToBool(const rapidjson::Value& value, bool defaultValue);
bool JsonValueToBool(const WValue& value, bool defaultValue);

int32_t JsonValueToInt(const rapidjson::Value& value, int32_t defaultValue);
int32_t JsonValueToInt(const WValue& value, int32_t defaultValue);

int64_t JsonValueToLong(const rapidjson::Value& value, int64_t defaultValue);
int64_t JsonValueToLong(const WValue& value, int64_t defaultValue);

intmax_t JsonValueToIntmax_t(const rapidjson::Value& value, intmax_t defaultValue);
intmax_t JsonValueToIntmax_t(const WValue& value, intmax_t defaultValue);

uintmax_t JsonValueToUIntmax_t(const rapidjson::Value& value, uintmax_t defaultValue);
uintmax_t JsonValueToUIntmax_t(const WValue& value, uintmax_t defaultValue);

float JsonValueToFloat(const rapidjson::Value& value, float defaultValue);
float JsonValueToFloat(const WValue& value, float defaultValue);

// Narrow results are UTF-8.
std::string JsonValueToString(const rapidjson::Value& value, std::string defaultValue);
std::string JsonValueToString(const WValue& value, std::string defaultValue);

std::wstring JsonValueToWideString(const rapidjson::Value& value, std::wstring defaultValue);
std::wstring JsonValueToWideString(const WValue& value, std::wstring defaultValue);

// Deep copy: the destination shares nothing with the source's document.
void CopyJsonValue(WValue& destination, const WValue& source, WAllocator& allocator);
