#include "common/json/JsonWriter.h"

#include <charconv>

#include <rapidjson/stringbuffer.h>

std::string FormatJsonDouble(double value)
{
    // to_chars with a precision prints as "%.22f" in the C locale would, without
    // depending on the process locale's decimal point.
    char buffer[tolv_json_detail::kDoubleTextCapacity];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 22);
    return std::string(buffer, result.ptr);
}

namespace {

template <typename Encoding, typename Value>
std::basic_string<typename Encoding::Ch> Write(const Value& value, bool pretty)
{
    rapidjson::GenericStringBuffer<Encoding> buffer;
    if (pretty) {
        CJsonPrettyWriter<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> writer(buffer);
        value.Accept(writer);
    } else {
        CJsonWriter<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> writer(buffer);
        value.Accept(writer);
    }
    using Ch = typename Encoding::Ch;
    // GetSize counts bytes, not characters.
    return std::basic_string<Ch>(buffer.GetString(), buffer.GetSize() / sizeof(Ch));
}

}  // namespace

std::string WriteJson(const rapidjson::Value& value, bool pretty)
{
    return Write<rapidjson::UTF8<>>(value, pretty);
}

std::wstring WriteJson(const WValue& value, bool pretty)
{
    return Write<JsonWideEncoding>(value, pretty);
}
