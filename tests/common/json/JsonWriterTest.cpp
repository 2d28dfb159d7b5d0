/*
 * Compares the text that the JSON writers produce with exact strings, for narrow UTF-8 values as
 * well as wide ones. Number format, escaping and indentation are fixed first; then written text is
 * parsed again, and the UTF-8 append form is held against the converted wide form. Each test
 * builds its own documents, so they share no state and can run in any order.
 */
#include "common/json/JsonWriter.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(JsonWriter, DoublesPrintWithTwentyTwoDecimals)
{
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {2.5, "2.5000000000000000000000"},
        {0.1, "0.1000000000000000055511"},
        {-1.0, "-1.0000000000000000000000"},
        {0.0, "0.0000000000000000000000"},
        {1e21, "1000000000000000000000.0000000000000000000000"},
        {1e-30, "0.0000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatJsonDouble(c.value), c.expected);
        EXPECT_EQ(WriteJson(rapidjson::Value(c.value)), c.expected);
        EXPECT_EQ(WriteJson(WValue(c.value)), Utf8ToWide(c.expected));
    }
    const double largest = std::numeric_limits<double>::max();
    // The largest double has 309 digits before the point, so with the point and 22 decimals the
    // text is 332 characters long; a buffer sized for everyday numbers would cut it.
    EXPECT_EQ(FormatJsonDouble(largest).size(), 309u + 1 + 22);
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls)
{
    // The slash, 0x7F and the multi-byte characters must come through unescaped. Control
    // characters without a short escape take four upper-case hex digits, as 0x1F does.
    const std::string text = "q\" b\\ s/ \b\t\n\f\r \x01\x1f \x7f \xC3\xA9 \xF0\x9F\x98\x80";
    const std::string expected =
        "[\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001F \x7f \xC3\xA9 \xF0\x9F\x98\x80\"]";

    rapidjson::Document narrow(rapidjson::kArrayType);
    narrow.PushBack(rapidjson::Value(text.c_str(), narrow.GetAllocator()), narrow.GetAllocator());
    EXPECT_EQ(WriteJson(narrow), expected);

    const std::wstring wideText = Utf8ToWide(text);
    WDocument wide(rapidjson::kArrayType);
    wide.PushBack(WValue(wideText.c_str(), wide.GetAllocator()), wide.GetAllocator());
    EXPECT_EQ(WriteJson(wide), Utf8ToWide(expected));
}

TEST(JsonWriter, PrettyFormIndentsFourSpaces)
{
    WDocument document;
    document.Parse(L"{\"a\":[1,0.5],\"b\":{\"c\":\"x\"}}");
    ASSERT_FALSE(document.HasParseError());
    const std::wstring expected = L"{\n"
                                  L"    \"a\": [\n"
                                  L"        1,\n"
                                  L"        0.5000000000000000000000\n"
                                  L"    ],\n"
                                  L"    \"b\": {\n"
                                  L"        \"c\": \"x\"\n"
                                  L"    }\n"
                                  L"}";
    EXPECT_EQ(WriteJson(document, true), expected);
    EXPECT_EQ(WriteJson(document), L"{\"a\":[1,0.5000000000000000000000],\"b\":{\"c\":\"x\"}}");
}

TEST(JsonWriter, WrittenTextParsesBackToTheSameValue)
{
    WDocument document;
    document.Parse(L"{\"d\":[0.1,-123.456,1e-5],\"s\":\"\\u0000\\u0007\\\"/\"}");
    ASSERT_FALSE(document.HasParseError());
    for (bool pretty : {false, true}) {
        WDocument reread;
        const std::wstring text = WriteJson(document, pretty);
        // Parsing from c_str() works because the writer escapes the NUL in "s"; a raw one would
        // end the text early.
        reread.Parse(text.c_str());
        ASSERT_FALSE(reread.HasParseError()) << pretty;
        const WValue& d = reread[L"d"];
        EXPECT_DOUBLE_EQ(d[0].GetDouble(), 0.1);
        EXPECT_DOUBLE_EQ(d[1].GetDouble(), -123.456);
        // "%.22f" keeps 22 decimals, so 1e-5 comes back to within 1e-22.
        EXPECT_NEAR(d[2].GetDouble(), 1e-5, 1e-21);
        // The four characters are NUL, BEL, quote and slash, so the length shows that nothing was
        // cut at the leading NUL.
        EXPECT_EQ(reread[L"s"].GetStringLength(), 4u);
    }
}

} // namespace

// The UTF-8 text appended is the wide text's, character for character.
TEST(JsonWriter, Utf8TextIsTheWideTextInUtf8)
{
    WDocument document;
    ASSERT_TRUE(ParseJson(document, std::wstring(L"{\"n\":\"caf\u00e9 \u20ac \U0001F600 \\\"\\n\",\"d\":1.5,"
                                                 L"\"a\":[1,true,null,{\"x\":\"\\u0001\"}]}")));
    // The text already in the string must survive, since the call appends and does not replace.
    std::string text = "head:";
    AppendJsonUtf8(document, text);
    EXPECT_EQ(text, "head:" + WideToUtf8(WriteJson(document)));
}
