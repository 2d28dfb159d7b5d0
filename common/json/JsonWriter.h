#pragma once

// The JSON writers of the programs: RapidJSON's writers, except that a double is
// printed with the C format "%.22f". Strings escape only the double quote, the
// backslash and control characters; the slash and non-ASCII text stay as they are.
//
// Usage:
//   std::string  text = WriteJson(utf8Document);          // compact UTF-8
//   std::wstring text = WriteJson(wideDocument, true);     // pretty, four spaces
// or, for a custom stream:
//   CJsonWriter<rapidjson::StringBuffer> writer(buffer); value.Accept(writer);

#include <string>

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include "common/json/JsonValue.h"

// "%.22f" form of a double (locale independent).
std::string FormatJsonDouble(double value);

namespace tolv_json_detail {
template <typename Ch>
size_t FormatDouble(double value, Ch* out, size_t capacity)
{
    const std::string text = FormatJsonDouble(value);
    size_t length = 0;
    for (; length < text.size() && length < capacity; ++length) {
        out[length] = static_cast<Ch>(text[length]);
    }
    return length;
}
constexpr size_t kDoubleTextCapacity = 400;  // largest double: 309 digits + 22 decimals
}  // namespace tolv_json_detail

template <typename OutputStream, typename SourceEncoding = rapidjson::UTF8<>,
          typename TargetEncoding = SourceEncoding>
class CJsonWriter : public rapidjson::Writer<OutputStream, SourceEncoding, TargetEncoding> {
    using Base = rapidjson::Writer<OutputStream, SourceEncoding, TargetEncoding>;

public:
    using Ch = typename Base::Ch;
    explicit CJsonWriter(OutputStream& os) : Base(os) {}

    bool Double(double value)
    {
        Ch text[tolv_json_detail::kDoubleTextCapacity];
        const size_t length =
            tolv_json_detail::FormatDouble(value, text, tolv_json_detail::kDoubleTextCapacity);
        return Base::RawValue(text, length, rapidjson::kNumberType);
    }
};

// Pretty form: four spaces per level.
template <typename OutputStream, typename SourceEncoding = rapidjson::UTF8<>,
          typename TargetEncoding = SourceEncoding>
class CJsonPrettyWriter
    : public rapidjson::PrettyWriter<OutputStream, SourceEncoding, TargetEncoding> {
    using Base = rapidjson::PrettyWriter<OutputStream, SourceEncoding, TargetEncoding>;

public:
    using Ch = typename Base::Ch;
    explicit CJsonPrettyWriter(OutputStream& os) : Base(os) {}

    bool Double(double value)
    {
        Ch text[tolv_json_detail::kDoubleTextCapacity];
        const size_t length =
            tolv_json_detail::FormatDouble(value, text, tolv_json_detail::kDoubleTextCapacity);
        return Base::RawValue(text, length, rapidjson::kNumberType);
    }
};

// Whole value (or document) to text; pretty = four-space indentation.
std::string WriteJson(const rapidjson::Value& value, bool pretty = false);
std::wstring WriteJson(const WValue& value, bool pretty = false);
