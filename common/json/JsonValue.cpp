/*
 * Turns RapidJSON values of narrow and wide documents into bools, integers, floats and text, looks
 * members up by name, and deep-copies wide values. The public overloads at the end only pick a
 * character type and pass on to one template per result type. For numbers and bools, a template
 * first tries a string value, which it narrows to ASCII and hands to the strict text parsers, and
 * then the numeric forms RapidJSON reports. A parser answers false for text it cannot use, and the
 * template then gives the caller's default. Text results go the other way, through the number
 * formatter or, for objects, the JSON writer.
 */
#include "common/json/JsonValue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"

namespace {

// String of a value, up to its first NUL.
template <typename Ch> std::basic_string<Ch> ValueText(const Ch* text)
{
    // A null pointer gives an empty string, since building a std::basic_string from null is
    // undefined.
    return text ? std::basic_string<Ch>(text) : std::basic_string<Ch>();
}

template <typename Encoding>
std::basic_string<typename Encoding::Ch> StringOf(const rapidjson::GenericValue<Encoding>& value)
{
    // The value must already be known to be a string, because GetString asserts that. Each caller
    // tests IsString first.
    return ValueText(value.GetString());
}

char AsciiChar(wchar_t c)
{
    return (c >= 0 && c < 0x80) ? static_cast<char>(c) : '\x7f';
}
char AsciiChar(char c)
{
    return c;
}

// Only ASCII text is of interest to the parsers below; anything else fails them.
template <typename Ch> std::string ToAscii(const std::basic_string<Ch>& text)
{
    std::string out;
    out.reserve(text.size());
    for (Ch c : text) {
        out.push_back(AsciiChar(c));
    }
    return out;
}

bool IsDigit(char c)
{
    // Plain comparisons hold for negative chars too, which std::isdigit does not accept, and do
    // not depend on the locale.
    return c >= '0' && c <= '9';
}

// Optional sign, then one or more decimal digits and nothing else.
// The magnitude must fit 64 unsigned bits.
bool ParseSignedDigits(const std::string& text, bool& negative, uint64_t& magnitude)
{
    // Leading zeros are accepted, so "007" is 7, but spaces are not, not even around the number.
    // On failure the magnitude may hold a partial value, so callers read it only after true.
    size_t pos = 0;
    negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Refuses empty text and a sign standing alone.
    if (pos == text.size()) {
        return false;
    }
    magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDigit(text[pos])) {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tests before multiplying, as the product itself could wrap unnoticed. After
        // 1844674407370955161 a digit 5 passes and gives 18446744073709551615, the maximum; with a
        // digit 6 the bound drops to 1844674407370955160 and the text is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

bool ParseInt64(const std::string& text, int64_t& result)
{
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ParseSignedDigits(text, negative, magnitude)) {
        return false;
    }
    // The largest positive magnitude, 9223372036854775807. The negative side reaches one further,
    // hence the limit + 1 below.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > limit) {
            return false;
        }
        result = static_cast<int64_t>(magnitude);
        return true;
    }
    if (magnitude > limit + 1) {
        return false;
    }
    // The magnitude 9223372036854775808 has no positive int64_t to negate, so the smallest value
    // is given directly.
    result = magnitude == limit + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return true;
}

bool ParseInt32(const std::string& text, int32_t& result)
{
    int64_t wide = 0;
    // Parses at 64 bits and then narrows, so "2147483648" is refused instead of wrapping to a
    // negative number. As in ParseInt64, the result stays untouched on failure.
    if (!ParseInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    result = static_cast<int32_t>(wide);
    return true;
}

// A leading minus negates modulo 2^64, so "-1" is the largest value.
bool ParseUInt64(const std::string& text, uint64_t& result)
{
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ParseSignedDigits(text, negative, magnitude)) {
        return false;
    }
    // Inverting and adding one is negation in unsigned arithmetic: for 1 it gives
    // 18446744073709551615, and for "-0" the sum wraps back to 0.
    result = negative ? (~magnitude + 1) : magnitude;
    return true;
}

std::string Lower(std::string text)
{
    // Changes only A to Z and leaves other bytes alone, so the process locale cannot alter which
    // words match.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// nan, inf, infinity (any case) and nan(...), after the sign was taken off.
bool ParseFloatWord(const std::string& body, bool negative, float& result)
{
    const std::string word = Lower(body);
    if (word == "inf" || word == "infinity") {
        result = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        return true;
    }
    // The shortest form with brackets is "nan()"; whatever stands between them is ignored.
    if (word == "nan" || (word.size() >= 5 && word.compare(0, 4, "nan(") == 0 && word.back() == ')')) {
        result =
            negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // False means only that this is no such word; ParseFloat then tries the text as a number.
    return false;
}

// Decimal digits with an optional point, then an optional exponent; nothing else.
bool IsDecimalNumber(const std::string& body)
{
    size_t pos = 0;
    size_t mantissaDigits = 0;
    while (pos < body.size() && IsDigit(body[pos])) {
        ++pos;
        ++mantissaDigits;
    }
    if (pos < body.size() && body[pos] == '.') {
        ++pos;
        while (pos < body.size() && IsDigit(body[pos])) {
            ++pos;
            ++mantissaDigits;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." does not.
    if (mantissaDigits == 0) {
        return false;
    }
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
            ++pos;
        }
        size_t exponentDigits = 0;
        while (pos < body.size() && IsDigit(body[pos])) {
            ++pos;
            ++exponentDigits;
        }
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0) {
            return false;
        }
    }
    // Anything left over fails the text. ParseFloat relies on this, because a stream would read
    // "1.5x" as 1.5 and leave the rest unread.
    return pos == body.size();
}

bool ParseFloat(const std::string& text, float& result)
{
    bool negative = false;
    std::string body = text;
    // Takes off one sign only. A second one, as in "+-1", stays in the body and fails both checks
    // below.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.erase(0, 1);
    }
    if (ParseFloatWord(body, negative, result)) {
        return true;
    }
    if (!IsDecimalNumber(body)) {
        return false;
    }
    // The classic locale keeps '.' the decimal point whatever the process locale is.
    std::istringstream stream(body);
    stream.imbue(std::locale::classic());
    float value = 0;
    stream >> value;
    if (stream.fail() || !std::isfinite(value)) {
        return false; // too large for a float
    }
    // The sign is put back last, so "-0" gives negative zero.
    result = negative ? -value : value;
    return true;
}

std::string NumberToText(uint64_t value)
{
    return std::to_string(value);
}

template <typename Encoding> std::string NumberText(const rapidjson::GenericValue<Encoding>& value)
{
    // RapidJSON marks every non-negative integer as Uint64, so this test must come first: the
    // Int64 branch then sees negative numbers only and can write the minus unconditionally. For -5
    // the unsigned form is 2^64 - 5, its inverse 4, and adding one gives 5, written "-5".
    if (value.IsUint64()) {
        return NumberToText(value.GetUint64());
    }
    if (value.IsInt64()) {
        // Magnitude through unsigned arithmetic so the smallest value has one.
        const uint64_t magnitude = ~static_cast<uint64_t>(value.GetInt64()) + 1;
        return "-" + NumberToText(magnitude);
    }
    const double d = value.GetDouble();
    // These words are ones that ParseFloatWord reads back, with the sign taken off first.
    if (std::isnan(d)) {
        return std::signbit(d) ? "-nan" : "nan";
    }
    if (std::isinf(d)) {
        return d < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // Seventeen significant digits are enough to restore any double exactly, at the price of 0.1
    // coming out as 0.10000000000000001. The longest result, with sign, point and exponent, is 24
    // characters, well inside the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

// Either document kind's text as the wanted kind.
std::string ToUtf8(const std::string& text)
{
    return text;
}
std::string ToUtf8(const std::wstring& text)
{
    return WideToUtf8(text);
}
std::wstring ToWide(const std::string& text)
{
    return Utf8ToWide(text);
}
std::wstring ToWide(const std::wstring& text)
{
    return text;
}

template <typename Encoding>
const rapidjson::GenericValue<Encoding>& Member(const rapidjson::GenericValue<Encoding>& object,
                                                const typename Encoding::Ch* key)
{
    // One null per encoding that lives until the program ends, so a reference to it stays valid. A
    // reference to a found member is good only while its document keeps that member.
    static const rapidjson::GenericValue<Encoding> missing;
    // FindMember asserts on a value that is no object. Answering here lets lookups be chained: a
    // member of a missing member is again missing.
    if (!object.IsObject()) {
        return missing;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? missing : found->value;
}

// ---- the readers, shared by both document kinds ----

template <typename Encoding> bool ToBool(const rapidjson::GenericValue<Encoding>& value, bool defaultValue)
{
    if (value.IsBool()) {
        return value.GetBool();
    }
    if (value.IsString()) {
        // Any string but "false", in any case, is true, including "0" and the empty string.
        return Lower(ToAscii(StringOf(value))) != "false";
    }
    if (value.IsNumber()) {
        // The whole value counts: 0 is false, anything else true.
        if (value.IsUint64()) {
            return value.GetUint64() != 0;
        }
        if (value.IsInt64()) {
            return value.GetInt64() != 0;
        }
        // Negative zero counts as zero here, while NaN differs from zero and gives true.
        return value.GetDouble() != 0.0;
    }
    return defaultValue;
}

template <typename Encoding>
int32_t ToInt(const rapidjson::GenericValue<Encoding>& value, int32_t defaultValue)
{
    if (value.IsString()) {
        int32_t result = 0;
        return ParseInt32(ToAscii(StringOf(value)), result) ? result : defaultValue;
    }
    // Only integers that fit 32 bits pass. 3000000000 gives the default, and so does 3.0, which
    // RapidJSON holds as a double.
    if (value.IsInt()) {
        return value.GetInt();
    }
    return defaultValue;
}

template <typename Encoding>
int64_t ToInt64(const rapidjson::GenericValue<Encoding>& value, int64_t defaultValue)
{
    if (value.IsString()) {
        int64_t result = 0;
        return ParseInt64(ToAscii(StringOf(value)), result) ? result : defaultValue;
    }
    // An integer above 9223372036854775807 is not an Int64 and gives the default.
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    return defaultValue;
}

template <typename Encoding>
uint64_t ToUInt64(const rapidjson::GenericValue<Encoding>& value, uint64_t defaultValue)
{
    if (value.IsString()) {
        uint64_t result = 0;
        return ParseUInt64(ToAscii(StringOf(value)), result) ? result : defaultValue;
    }
    // A negative number gives the default, unlike the string "-1", which ParseUInt64 wraps.
    if (value.IsUint64()) {
        return value.GetUint64();
    }
    return defaultValue;
}

template <typename Encoding> float ToFloat(const rapidjson::GenericValue<Encoding>& value, float defaultValue)
{
    if (value.IsString()) {
        float result = 0;
        return ParseFloat(ToAscii(StringOf(value)), result) ? result : defaultValue;
    }
    // Integers are handled first because IsDouble is true only for numbers stored as doubles.
    // Large ones are rounded: 16777217 becomes 16777216.
    if (value.IsUint64()) {
        return static_cast<float>(value.GetUint64());
    }
    if (value.IsInt64()) {
        return static_cast<float>(value.GetInt64());
    }
    if (value.IsDouble()) {
        const double d = value.GetDouble();
        // Nearest float; a finite double beyond the float range has none.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
            return defaultValue;
        }
        // Infinities and NaN reach this cast and keep their kind; 1e39 has already gone to the
        // default.
        return static_cast<float>(d);
    }
    return defaultValue;
}

// Scalars as text in UTF-8; objects handled by the callers (their writer
// produces the document's own character type).
template <typename Encoding>
bool ScalarText(const rapidjson::GenericValue<Encoding>& value, std::string& text)
{
    if (value.IsBool()) {
        text = value.GetBool() ? "true" : "false";
        return true;
    }
    if (value.IsNumber()) {
        text = NumberText(value);
        return true;
    }
    // Null, strings and arrays have no scalar text, and the output is left as it was.
    return false;
}

template <typename Encoding>
std::string ToUtf8String(const rapidjson::GenericValue<Encoding>& value, std::string defaultValue)
{
    if (value.IsString()) {
        return ToUtf8(StringOf(value));
    }
    if (value.IsObject()) {
        return ToUtf8(WriteJson(value));
    }
    std::string text;
    // An array ends up here and gives the default, although an object is written out as JSON.
    return ScalarText(value, text) ? text : defaultValue;
}

template <typename Encoding>
std::wstring ToWideString(const rapidjson::GenericValue<Encoding>& value, std::wstring defaultValue)
{
    if (value.IsString()) {
        return ToWide(StringOf(value));
    }
    if (value.IsObject()) {
        return ToWide(WriteJson(value));
    }
    std::string text;
    // Scalar text is pure ASCII, so one narrow formatter serves wide results too.
    return ScalarText(value, text) ? Utf8ToWide(text) : defaultValue;
}

} // namespace

const rapidjson::Value& JsonMember(const rapidjson::Value& object, const char* key)
{
    return Member(object, key);
}
const WValue& JsonMember(const WValue& object, const wchar_t* key)
{
    return Member(object, key);
}

bool JsonValueToBool(const rapidjson::Value& value, bool defaultValue)
{
    return ToBool(value, defaultValue);
}
bool JsonValueToBool(const WValue& value, bool defaultValue)
{
    return ToBool(value, defaultValue);
}

int32_t JsonValueToInt(const rapidjson::Value& value, int32_t defaultValue)
{
    return ToInt(value, defaultValue);
}
int32_t JsonValueToInt(const WValue& value, int32_t defaultValue)
{
    return ToInt(value, defaultValue);
}

int64_t JsonValueToLong(const rapidjson::Value& value, int64_t defaultValue)
{
    return ToInt64(value, defaultValue);
}
int64_t JsonValueToLong(const WValue& value, int64_t defaultValue)
{
    return ToInt64(value, defaultValue);
}

intmax_t JsonValueToIntmax_t(const rapidjson::Value& value, intmax_t defaultValue)
{
    // Goes through the 64-bit reader, so the accepted range is that of int64_t.
    return ToInt64(value, defaultValue);
}
intmax_t JsonValueToIntmax_t(const WValue& value, intmax_t defaultValue)
{
    return ToInt64(value, defaultValue);
}

uintmax_t JsonValueToUIntmax_t(const rapidjson::Value& value, uintmax_t defaultValue)
{
    return ToUInt64(value, defaultValue);
}
uintmax_t JsonValueToUIntmax_t(const WValue& value, uintmax_t defaultValue)
{
    return ToUInt64(value, defaultValue);
}

float JsonValueToFloat(const rapidjson::Value& value, float defaultValue)
{
    return ToFloat(value, defaultValue);
}
float JsonValueToFloat(const WValue& value, float defaultValue)
{
    return ToFloat(value, defaultValue);
}

std::string JsonValueToString(const rapidjson::Value& value, std::string defaultValue)
{
    return ToUtf8String(value, std::move(defaultValue));
}
std::string JsonValueToString(const WValue& value, std::string defaultValue)
{
    return ToUtf8String(value, std::move(defaultValue));
}

std::wstring JsonValueToWideString(const rapidjson::Value& value, std::wstring defaultValue)
{
    return ToWideString(value, std::move(defaultValue));
}
std::wstring JsonValueToWideString(const WValue& value, std::wstring defaultValue)
{
    return ToWideString(value, std::move(defaultValue));
}

// The allocator must be the one of the document that will hold the destination. For arrays and
// objects the destination must not be the source or contain it, since it is emptied before the
// source is walked. Each level of nesting takes one level of recursion.
void CopyJsonValue(WValue& destination, const WValue& source, WAllocator& allocator)
{
    if (source.IsString()) {
        const std::wstring text = StringOf(source);
        // Passing the allocator makes RapidJSON copy the characters; without it the value would
        // point into the local text, which ends with this block.
        destination.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    } else if (source.IsBool()) {
        destination.SetBool(source.GetBool());
    } else if (source.IsNumber()) {
        // The value keeps its integer kinds: a 5 set as Uint64 still answers IsInt, so ToInt reads
        // the copy like the source.
        if (source.IsUint64()) {
            destination.SetUint64(source.GetUint64());
        } else if (source.IsInt64()) {
            destination.SetInt64(source.GetInt64());
        } else if (source.IsInt()) {
            destination.SetInt(source.GetInt());
        } else {
            destination.SetDouble(source.GetDouble());
        }
    } else if (source.IsArray()) {
        destination.SetArray();
        for (const WValue& element : source.GetArray()) {
            WValue copy;
            CopyJsonValue(copy, element, allocator);
            // PushBack moves the element and leaves the local value null, so the tree just built
            // is not copied again.
            destination.PushBack(copy, allocator);
        }
    } else if (source.IsObject()) {
        destination.SetObject();
        for (const auto& member : source.GetObject()) {
            WValue name;
            WValue copy;
            // Names are values with characters of their own, so they need the same deep copy.
            // AddMember does not look for an equal name, so repeated names survive, in their
            // order.
            CopyJsonValue(name, member.name, allocator);
            CopyJsonValue(copy, member.value, allocator);
            destination.AddMember(name, copy, allocator);
        }
    } else {
        // A null source clears whatever the destination held before.
        destination.SetNull();
    }
}
