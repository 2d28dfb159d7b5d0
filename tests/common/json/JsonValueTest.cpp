/*
 * Checks the functions that read a JSON value as a bool, number or text with a default to fall
 * back on, and those that look up a member or deep-copy a value. The reader tests are tables:
 * Parse turns the text of a case into a UTF-8 and a wide document, and both must give the same
 * result. The readers convert between types where the text allows it, and the tables fix where
 * conversion ends and the default begins. The last test destroys the source document to show that
 * a copy stands alone.
 */
#include "common/json/JsonValue.h"

#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

// Each case is the JSON text of one value; it is parsed as the only element
// of an array, once in a UTF-8 document and once in a wide one.
struct Parsed {
    rapidjson::Document narrow;
    WDocument wide;
    // The reference points into the document held by this struct, so the Parsed object must be
    // kept in a variable for as long as the value is used.
    const rapidjson::Value& N() const { return narrow[0]; }
    const WValue& W() const { return wide[0]; }
};

std::unique_ptr<Parsed> Parse(const std::string& json)
{
    auto parsed = std::make_unique<Parsed>();
    parsed->narrow.Parse(("[" + json + "]").c_str());
    parsed->wide.Parse(Utf8ToWide("[" + json + "]").c_str());
    // ASSERT macros can only be used in functions returning void, so text that does not parse is
    // reported here without ending the test.
    EXPECT_FALSE(parsed->narrow.HasParseError()) << json;
    EXPECT_FALSE(parsed->wide.HasParseError()) << json;
    return parsed;
}

// A default unlike the expected result shows that the value itself was read, as in 42 with default
// 0. In the number tables, equal ones such as 5.0 with 9 and 9 mean the reader must fall back.
template <typename T> struct Case {
    const char* json;
    T defaultValue;
    T expected;
};

TEST(JsonValueReaders, Bool)
{
    // A number is false only when it is zero. 4294967296 has 32 zero low bits and 0.25 truncates
    // to 0, so converting either to a 32-bit int first would wrongly give false. Among the
    // strings, only "false" in any letter case is false; "0", "no", the empty string and " false"
    // with its space are true.
    const Case<bool> cases[] = {
        {"true", false, true},       {"false", true, false},      {"null", true, true},
        {"[]", true, true},          {"{}", false, false},        {"1", false, true},
        {"0", false, false},         {"0", true, false}, // a number decides by itself
        {"-3", false, true},         {"4294967296", false, true}, {"1.0", false, true},
        {"0.0", true, false},        {"0.25", false, true},       {"\"FALSE\"", true, false},
        {"\"fAlSe\"", true, false},  {"\"0\"", false, true},      {"\"\"", false, true},
        {"\" false\"", false, true}, {"\"no\"", false, true},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToBool(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToBool(p->W(), c.defaultValue), c.expected) << c.json;
    }
}

TEST(JsonValueReaders, Int)
{
    // A number must be an integer that fits: 2147483648 is one too large and gives the default
    // instead of wrapping, and 5.0 is a double. A string must be a decimal integer from start to
    // end, where a sign and leading zeros are allowed ("-042" is -42) but spaces, a point, an
    // exponent or a hex prefix are not.
    const Case<int32_t> cases[] = {
        {"true", 7, 7},
        {"null", 7, 7},
        {"[1]", 7, 7},
        {"{\"a\":1}", 7, 7},
        {"42", 0, 42},
        {"-2147483648", 0, std::numeric_limits<int32_t>::min()},
        {"2147483648", 9, 9},
        {"3000000000", 9, 9},
        {"5.0", 9, 9},
        {"\"42\"", 0, 42},
        {"\"+42\"", 0, 42},
        {"\"-042\"", 0, -42},
        {"\"42 \"", 9, 9},
        {"\" 42\"", 9, 9},
        {"\"4.0\"", 9, 9},
        {"\"0x10\"", 9, 9},
        {"\"\"", 9, 9},
        {"\"-\"", 9, 9},
        {"\"1e3\"", 9, 9},
        {"\"2147483647\"", 0, 2147483647},
        {"\"2147483648\"", 9, 9},
        {"\"-2147483649\"", 9, 9},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToInt(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToInt(p->W(), c.defaultValue), c.expected) << c.json;
    }
}

TEST(JsonValueReaders, SignedSixtyFourBit)
{
    const Case<int64_t> cases[] = {
        {"3000000000", 9, 3000000000LL},
        {"-9223372036854775808", 9, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", 9, 9},  // unsigned only
        {"18446744073709551616", 9, 9}, // a double
        {"2.5", 9, 9},
        {"false", 9, 9},
        {"\"-9223372036854775808\"", 0, std::numeric_limits<int64_t>::min()},
        {"\"9223372036854775807\"", 0, std::numeric_limits<int64_t>::max()},
        {"\"9223372036854775808\"", 9, 9},
        {"\"12a\"", 9, 9},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToIntmax_t(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToIntmax_t(p->W(), c.defaultValue), c.expected) << c.json;
        // The long reader shares the table with the 64-bit one, limits included, which holds where
        // long has 64 bits.
        EXPECT_EQ(JsonValueToLong(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToLong(p->W(), c.defaultValue), c.expected) << c.json;
    }
}

TEST(JsonValueReaders, UnsignedSixtyFourBit)
{
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Negative input depends on its form. The number -5 gives the default, but a string with a
    // minus sign is negated modulo 2^64: "-1" becomes the maximum, and "-18446744073709551615"
    // becomes 1. Digits beyond the maximum give the default.
    const Case<uint64_t> cases[] = {
        {"-5", 9, 9},
        {"0", 9, 0},
        {"18446744073709551615", 9, max},
        {"18446744073709551616", 9, 9},
        {"1.0", 9, 9},
        {"\"-1\"", 0, max},
        {"\"+7\"", 0, 7},
        {"\"18446744073709551615\"", 0, max},
        {"\"18446744073709551616\"", 9, 9},
        {"\"-18446744073709551615\"", 0, 1},
        {"\"1 \"", 9, 9},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToUIntmax_t(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToUIntmax_t(p->W(), c.defaultValue), c.expected) << c.json;
    }
}

TEST(JsonValueReaders, Float)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Too large and too small are treated differently: 1e39 is above the float range and gives the
    // default, as number or string, while "1e-50" becomes 0. In strings a digit is needed on only
    // one side of the point, but an exponent without digits, hex notation and surrounding spaces
    // are refused.
    const Case<float> cases[] = {
        {"3", 0, 3.0f},          {"0.5", 0, 0.5f},
        {"1.25", 0, 1.25f},      {"1.1", 0, 1.1f}, // nearest float
        {"-2.5", 0, -2.5f},      {"1e39", 2, 2},   // beyond the float range
        {"true", 2, 2},          {"\"1.5\"", 0, 1.5f},
        {"\"+.5\"", 0, 0.5f},    {"\"2.\"", 0, 2.0f},
        {"\"1e3\"", 0, 1000.0f}, {"\"1E-2\"", 0, 0.01f},
        {"\"1e\"", 2, 2},        {"\"1e+\"", 2, 2},
        {"\"1.5 \"", 2, 2},      {"\" 1.5\"", 2, 2},
        {"\"0x1p3\"", 2, 2},     {"\"1e39\"", 2, 2},
        {"\"1e-50\"", 2, 0.0f},  {"\"-Infinity\"", 0, -inf},
        {"\"INF\"", 0, inf},     {"\"\"", 2, 2},
        {"\".\"", 2, 2},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToFloat(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToFloat(p->W(), c.defaultValue), c.expected) << c.json;
    }
    // NaN is unequal even to itself, so these cases cannot go into the table compared with
    // EXPECT_EQ.
    for (const char* nan : {"\"nan\"", "\"-NaN\"", "\"nan(abc)\""}) {
        auto p = Parse(nan);
        EXPECT_TRUE(std::isnan(JsonValueToFloat(p->N(), 0))) << nan;
        EXPECT_TRUE(std::isnan(JsonValueToFloat(p->W(), 0))) << nan;
    }
}

TEST(JsonValueReaders, Text)
{
    // An object gives its compact JSON text, with duplicate names kept, but an array gives the
    // default. A double alone is written with up to 17 significant digits, so 0.1 shows its
    // rounding and 100.0 loses its point. Inside an object it is padded with zeros instead. An
    // empty string is a value, so the default does not replace it.
    const Case<std::string> cases[] = {
        {"12345", "x", "12345"},
        {"-12", "", "-12"},
        {"-9223372036854775808", "", "-9223372036854775808"},
        {"18446744073709551615", "", "18446744073709551615"},
        {"0.1", "", "0.10000000000000001"},
        {"2.5", "", "2.5"},
        {"100.0", "", "100"},
        {"1e21", "", "1e+21"},
        {"false", "", "false"},
        {"true", "", "true"},
        {"null", "x", "x"},
        {"[1]", "x", "x"},
        {"\"\"", "x", ""},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\"a\\u0000b\"", "", "a"}, // up to the first NUL
        {"{\"a\":1,\"b\":\"c/d\"}", "", "{\"a\":1,\"b\":\"c/d\"}"},
        {"{ \"n\" : { \"x\" : [ 2.5 , null , true ] } , \"q\" : \"\\\"\\\\\\n\\u0001\xC3\xA9\" }", "",
         "{\"n\":{\"x\":[2.5000000000000000000000,null,true]},\"q\":\"\\\"\\\\\\n\\u0001\xC3\xA9\"}"},
        {"{\"a\":1,\"a\":2}", "", "{\"a\":1,\"a\":2}"},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.json);
        EXPECT_EQ(JsonValueToString(p->N(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToString(p->W(), c.defaultValue), c.expected) << c.json;
        EXPECT_EQ(JsonValueToWideString(p->N(), Utf8ToWide(c.defaultValue)), Utf8ToWide(c.expected))
            << c.json;
        EXPECT_EQ(JsonValueToWideString(p->W(), Utf8ToWide(c.defaultValue)), Utf8ToWide(c.expected))
            << c.json;
    }
}

TEST(JsonValueReaders, NonFiniteDoublesAsText)
{
    // JSON has no notation for these values, so they are built directly instead of going through
    // Parse. The sign of a NaN is kept in the text.
    struct {
        double value;
        const char* expected;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonValueToString(rapidjson::Value(c.value), ""), c.expected);
        EXPECT_EQ(JsonValueToWideString(WValue(c.value), L""), Utf8ToWide(c.expected));
    }
}

TEST(JsonValueReaders, MissingMemberGivesDefault)
{
    WDocument document;
    document.Parse(L"{\"a\":1}");
    const auto missing = document.FindMember(L"b");
    ASSERT_EQ(missing, document.MemberEnd());
    const WValue null; // what the member operator hands out for a missing key
    EXPECT_EQ(JsonValueToString(null, "x"), "x");
    EXPECT_EQ(JsonValueToInt(null, 4), 4);
    EXPECT_TRUE(JsonValueToBool(null, true));

    // JsonMember answers a missing key with a null value, and the readers turn null into their
    // default. The two can therefore be chained without first checking that the key exists.
    EXPECT_TRUE(JsonMember(document, L"b").IsNull());
    EXPECT_EQ(JsonValueToInt(JsonMember(document, L"b"), 4), 4);
    EXPECT_EQ(JsonValueToInt(JsonMember(document, L"a"), 4), 1);
}

TEST(JsonMember, FindsMembersOfObjectsOnly)
{
    auto p = Parse("{\"k\":\"v\",\"k\":\"w\",\"n\":null}");
    EXPECT_EQ(JsonValueToString(JsonMember(p->N(), "k"), ""), "v"); // the first of a duplicated name
    EXPECT_EQ(JsonValueToString(JsonMember(p->W(), L"k"), ""), "v");
    // A member that holds null and a member that is missing look the same to the caller. Code that
    // must tell them apart needs FindMember.
    EXPECT_TRUE(JsonMember(p->N(), "n").IsNull());
    EXPECT_TRUE(JsonMember(p->W(), L"missing").IsNull());
    // The array and the string contain "k" but have no member of that name. RapidJSON's own
    // FindMember asserts that it is called on an object, so other types have to be answered before
    // any lookup.
    for (const char* json : {"[\"k\"]", "\"k\"", "3", "null"}) {
        auto other = Parse(json);
        EXPECT_TRUE(JsonMember(other->N(), "k").IsNull()) << json;
        EXPECT_TRUE(JsonMember(other->W(), L"k").IsNull()) << json;
    }
}

TEST(CopyJsonValue, DeepCopyOutlivesTheSource)
{
    const std::wstring json =
        L"{\"list\":[\"t\\u00e9xt\",1,-2,3000000000,-3000000000,18446744073709551615,2.5,"
        L"true,false,null],\"dup\":1,\"dup\":\"two\",\"nested\":{\"k\":\"v\"},\"empty\":\"\"}";
    // The copy takes its memory from the allocator of target, so target must live as long as copy
    // is used.
    WDocument target;
    WValue copy;
    {
        // The source is freed at the end of this block. Text in the copy that still pointed into
        // it would be changed by the overwrite below or left dangling.
        auto source = std::make_unique<WDocument>();
        source->Parse(json.c_str());
        ASSERT_FALSE(source->HasParseError());
        CopyJsonValue(copy, *source, target.GetAllocator());
        // Same text (the library's equality folds duplicate names together).
        EXPECT_EQ(WriteJson(copy), WriteJson(*source));
        // Overwrite the source's texts in place before it goes away.
        (*source)[L"list"][0].SetString(L"changed", source->GetAllocator());
    }
    ASSERT_TRUE(copy.IsObject());
    const WValue& list = copy[L"list"];
    // This one is an ASSERT because the checks below index up to list[9].
    ASSERT_EQ(list.Size(), 10u);
    EXPECT_EQ(std::wstring(list[0].GetString()), L"t\u00e9xt");
    EXPECT_TRUE(list[1].IsInt());
    EXPECT_EQ(list[2].GetInt(), -2);
    // 3000000000 is above the int32 maximum of 2147483647, so it must stay a 64-bit integer in the
    // copy.
    EXPECT_TRUE(list[3].IsUint64());
    EXPECT_FALSE(list[3].IsInt());
    EXPECT_EQ(list[4].GetInt64(), -3000000000LL);
    // 2^64 - 1 has no exact double, so a copy made by way of double would not give this value
    // back.
    EXPECT_EQ(list[5].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(list[6].IsDouble());
    EXPECT_EQ(list[6].GetDouble(), 2.5);
    EXPECT_TRUE(list[7].IsTrue());
    EXPECT_TRUE(list[8].IsFalse());
    EXPECT_TRUE(list[9].IsNull());
    // The five are list, dup twice, nested and empty.
    EXPECT_EQ(copy.MemberCount(), 5u); // duplicate names stay duplicates
    EXPECT_EQ(std::wstring(copy[L"nested"][L"k"].GetString()), L"v");
    EXPECT_EQ(std::wstring(copy[L"empty"].GetString()), L"");
}

} // namespace
