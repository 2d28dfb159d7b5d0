#include "common/json/JsonParse.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include "common/json/JsonWriter.h"
#include "common/text/Utf8Text.h"
#include "tests/support/LogFixtures.h"

namespace {

std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

class JsonParseTest : public tolv::test::CapturedLogTest {};

TEST_F(JsonParseTest, NestingIsBoundedOutsideStrings)
{
    const std::string deepString = "\"" + std::string(1000, '[') + "\"";
    const struct {
        std::string text;
        bool parsed;
    } cases[] = {
        {Nested(JSON_MAX_DEPTH), true},
        {Nested(JSON_MAX_DEPTH + 1), false},
        {"{\"a\":" + Nested(JSON_MAX_DEPTH - 1) + "}", true},
        {"{\"a\":" + Nested(JSON_MAX_DEPTH) + "}", false},
        // Brackets inside strings do not nest, escaped quotes do not end them.
        {"[" + deepString + "]", true},
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
        // Depth counts the deepest point, not the number of brackets.
        {"[" + std::string(1000, ' ') + "[],[],[]" + "]", true},
        {Nested(1000000), false},
        {"{", false},
        {"", false},
    };
    for (const auto& c : cases) {
        rapidjson::Document narrow;
        EXPECT_EQ(ParseJson(narrow, c.text), c.parsed) << c.text.substr(0, 40);
        EXPECT_EQ(narrow.HasParseError(), !c.parsed);
        WDocument wide;
        EXPECT_EQ(ParseJson(wide, std::wstring(c.text.begin(), c.text.end())), c.parsed)
            << c.text.substr(0, 40);
        EXPECT_EQ(wide.HasParseError(), !c.parsed);
        if (!c.parsed) {
            EXPECT_TRUE(wide.IsNull());
        }
    }
    EXPECT_NE(ErrorLog().find("JSON text nested deeper than 128 levels refused"), std::string::npos);
}

TEST_F(JsonParseTest, TextHoldingANulOrNoUtf8IsRefused)
{
    const struct {
        std::string text;
        bool parsed;
    } cases[] = {
        {R"({"name":"a.txt"})", true},
        {R"({"name":"a\u0000b.txt"})", false},
        {R"({"name":"a\\u0000b.txt"})", true}, // an escaped backslash, then plain text
        {std::string("{\"name\":\"a.txt\"}\0trailing", 22), false},
        {std::string("{\"name\":\"a\0b\"}", 14), false},
    };
    for (const auto& c : cases) {
        rapidjson::Document narrow;
        EXPECT_EQ(ParseJson(narrow, c.text), c.parsed) << c.text;
        WDocument wide;
        EXPECT_EQ(ParseJson(wide, std::wstring(c.text.begin(), c.text.end())), c.parsed) << c.text;
    }
    rapidjson::Document narrow;
    EXPECT_FALSE(ParseJson(narrow, "{\"name\":\"\xff\xfe.txt\"}")) << "narrow text is UTF-8";
    EXPECT_NE(ErrorLog().find("JSON text holding a NUL refused"), std::string::npos);
}

// A \u escape is a UTF-16 unit: a surrogate is text only as the first of a
// pair followed at once by the second. Alone it names no character, and
// every reader would drop it and see the text around it joined into another
// name.
TEST_F(JsonParseTest, EscapesThatMakeNoUtf16AreRefused)
{
    const struct {
        std::string text;
        bool parsed;
    } cases[] = {
        {R"(["\ud83d\ude00"])", true},
        {R"(["\uD83D\uDE00 upper"])", true},
        {R"(["a\\udcff"])", true}, // an escaped backslash, then plain text
        {R"(["\ud7ff\ue000"])", true},
        {R"(["\udcff\udcfe-bad"])", false},
        {R"(["\uDC00"])", false},
        {R"(["\udfff"])", false},
        {R"(["\ud800 alone"])", false},
        {R"(["\ud800"])", false},
        {R"(["\ud800\u0041"])", false},
        {R"(["\ud800\ud800\udc00"])", false},
        {R"(["\ud83d\ude00\ude00"])", false},
        {R"(["\ud83d\\ude00"])", false},
        {R"({"\udcff":1})", false},
        {R"({"printFileName":"\udcffvictim.txt"})", false},
    };
    for (const auto& c : cases) {
        rapidjson::Document narrow;
        EXPECT_EQ(ParseJson(narrow, c.text), c.parsed) << c.text;
        EXPECT_EQ(narrow.HasParseError(), !c.parsed) << c.text;
        WDocument wide;
        EXPECT_EQ(ParseJson(wide, std::wstring(c.text.begin(), c.text.end())), c.parsed) << c.text;
        WDocument fromUtf8;
        EXPECT_EQ(ParseJson(fromUtf8, std::string_view(c.text)), c.parsed) << c.text;
    }
    // Wide text holds characters: one that is no Unicode scalar value is no
    // text either, escaped or not.
    for (const wchar_t unit : {wchar_t(0xD800), wchar_t(0xDCFF), wchar_t(0x110000)}) {
        WDocument wide;
        EXPECT_FALSE(ParseJson(wide, std::wstring(L"[\"a") + unit + L"b\"]")) << unsigned(unit);
    }
    EXPECT_NE(ErrorLog().find("JSON text holding a lone surrogate refused"), std::string::npos);
}

// What a document made of the text keeps once parsed stays within the bound
// counted from the text beforehand, whatever the text's shape.
TEST_F(JsonParseTest, DocumentsStayWithinTheBytesCountedFromTheirText)
{
    const auto repeated = [](const std::string& item, int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i)
            text += (i == 0 ? "" : ",") + item;
        return text + "]";
    };
    const std::string shapes[] = {
        repeated("0", 200000),
        repeated("\"abcdefghijklmnop\"", 50000),
        repeated("{\"downloadUrl\":\"http://127.0.0.1/f.bin\",\"printFileName\":\"f.bin\",\"fileSize\":1}",
                 20000),
        repeated(repeated("0", 2049), 40),
        repeated("[[[\"\\u00e9\"]]]", 50000),
        "\"" + std::string(1 << 20, 'x') + "\"",
    };
    const auto heapBytes = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    for (const std::string& text : shapes) {
        const std::wstring wideText(text.begin(), text.end());
        {
            const std::size_t before = heapBytes();
            rapidjson::Document narrow;
            ASSERT_TRUE(ParseJson(narrow, text));
            EXPECT_LE(heapBytes() - before, JsonDocumentBytes(text)) << text.substr(0, 60);
        }
        {
            const std::size_t before = heapBytes();
            WDocument wide;
            ASSERT_TRUE(ParseJson(wide, wideText));
            EXPECT_LE(heapBytes() - before, JsonDocumentBytes(wideText)) << text.substr(0, 60);
        }
    }
}

// UTF-8 text parsed into a wide document makes the document its wide text
// makes, refuses what that refuses, and is counted as that text.
TEST_F(JsonParseTest, Utf8TextMakesTheWideDocumentOfItsWideText)
{
    const std::string texts[] = {
        R"({"action":"download","files":[{"printFileName":"caf\u00e9 \ud83d\ude00","fileSize":1024.5}]})",
        "{\"name\":\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\\" q\",\"n\":[1,-2,3e2,true,null]}",
        R"({"name":"a\u0000b.txt"})",
        Nested(JSON_MAX_DEPTH + 1),
        R"({"unclosed":)",
        R"(["\ud800 alone"])",
        "",
    };
    for (const std::string& text : texts) {
        std::wstring wideText;
        ASSERT_TRUE(CleanUtf8ToWide(text, wideText) || text.empty()) << text;
        WDocument fromWide;
        WDocument fromUtf8;
        const bool parsed = ParseJson(fromWide, wideText);
        EXPECT_EQ(ParseJson(fromUtf8, std::string_view(text)), parsed) << text;
        EXPECT_EQ(fromUtf8.HasParseError(), fromWide.HasParseError()) << text;
        if (parsed) {
            EXPECT_TRUE(fromUtf8 == fromWide) << text;
            EXPECT_EQ(WriteJson(fromUtf8), WriteJson(fromWide)) << text;
        }
        EXPECT_EQ(JsonWideDocumentBytes(text), JsonDocumentBytes(wideText)) << text;
    }
}

} // namespace
