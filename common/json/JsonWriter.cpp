#include "common/json/JsonWriter.h"

#include "common/json/StringOutput.h"

#include <charconv>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::string FormatJsonDouble(double value)
{
    // to_chars with a precision prints as "%.22f" in the C locale would, without
    // depending on the process locale's decimal point.
    char buffer[400]; // largest double: 309 digits + 22 decimals
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 22);
    return std::string(buffer, result.ptr);
}

namespace {

// RapidJSON's compact or pretty writer with doubles in the "%.22f" form.
// Double is not virtual in RapidJSON; Accept calls it on this type, so hiding
// the base's is enough.
template <typename Base> class CDoubleFormatWriter : public Base {
public:
    using Base::Base;

    bool Double(double value)
    {
        const std::string text = FormatJsonDouble(value);
        const std::basic_string<typename Base::Ch> chars(text.begin(), text.end());
        return Base::RawValue(chars.data(), chars.size(), rapidjson::kNumberType);
    }
};

template <typename Encoding, typename Value>
std::basic_string<typename Encoding::Ch> Write(const Value& value, bool pretty)
{
    using Buffer = rapidjson::GenericStringBuffer<Encoding>;
    Buffer buffer;
    if (pretty) {
        // PrettyWriter indents four spaces by default.
        CDoubleFormatWriter<rapidjson::PrettyWriter<Buffer, Encoding, Encoding>> writer(buffer);
        value.Accept(writer);
    } else {
        CDoubleFormatWriter<rapidjson::Writer<Buffer, Encoding, Encoding>> writer(buffer);
        value.Accept(writer);
    }
    using Ch = typename Encoding::Ch;
    // GetSize counts bytes, not characters.
    return std::basic_string<Ch>(buffer.GetString(), buffer.GetSize() / sizeof(Ch));
}

} // namespace

std::string WriteJson(const rapidjson::Value& value, bool pretty)
{
    return Write<rapidjson::UTF8<>>(value, pretty);
}

std::wstring WriteJson(const WValue& value, bool pretty)
{
    return Write<JsonWideEncoding>(value, pretty);
}

void AppendJsonUtf8(const WValue& value, std::string& out)
{
    CStringOutput output(out);
    CDoubleFormatWriter<rapidjson::Writer<CStringOutput, JsonWideEncoding, rapidjson::UTF8<>>> writer(output);
    value.Accept(writer);
}
