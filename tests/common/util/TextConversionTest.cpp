/*
 * Tests the conversions between UTF-8 and wide text in both directions. Both stop at the first NUL
 * and drop what is ill-formed while keeping the text around it. The tests need a wchar_t of 32
 * bits, as on Linux, where one element holds any code point.
 */
#include "common/util/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextConversion, RoundTripsEveryPlane)
{
    // One character for each UTF-8 length: a takes one byte, U+00E9 two, U+4E2D three and U+1F600
    // four.
    const std::wstring text = L"a\u00e9\u4e2d\U0001F600z";
    const std::string utf8 = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z";
    EXPECT_EQ(WideToUtf8(text), utf8);
    EXPECT_EQ(Utf8ToWide(utf8), text);
}

TEST(TextConversion, StopsAtTheFirstNulAndDropsWhatIsIllFormed)
{
    // The explicit length 5 keeps the NUL and what follows inside the string. The literal after
    // \xff is split because a hex escape would take the b as another digit.
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {std::string("ab\0cd", 5), L"ab"},
        {"a\xff"
         "b",
         L"ab"},                       // byte that starts no sequence
        {"a\xc0\xafz", L"az"},         // overlong form of '/'
        {"a\xed\xa0\x80z", L"az"},     // surrogate
        {"a\xf4\x90\x80\x80z", L"az"}, // above U+10FFFF
        {"ab\xe4\xb8", L"ab"},         // cut off at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;

    EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "ab");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0x110000) + L"b"), "ab");
}

TEST(TextConversion, PlainAsciiAndMixedTextsConvertAlike)
{
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"/tmp/files/m0.bin", L"/tmp/files/m0.bin"},
        {std::string("/tmp\0x", 6), L"/tmp"},
        {"\x7f~", L"\x7f~"},
        {"tail \xc3\xa9", L"tail \u00e9"},
        {"\xe4\xb8\xad head", L"\u4e2d head"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
        // The way back gives the text before the NUL. Without one, find returns npos and substr
        // keeps everything.
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8.substr(0, c.utf8.find('\0'))) << c.utf8;
    }
}

// Appended to a text, a conversion gives what the whole conversion gives
// after it, for every case of the conversion.
TEST(TextConversion, AppendingConvertsAsTheWholeConversion)
{
    for (const std::string& utf8 : {std::string(), std::string("/tmp/files/m0.bin"), std::string("ab\0cd", 5),
                                    std::string("tail \xc3\xa9"),
                                    std::string("a\xff"
                                                "b"),
                                    std::string("ab\xe4\xb8")}) {
        // Starts with text in it, so a conversion that overwrites instead of appending would fail.
        std::wstring out = L"head ";
        AppendUtf8AsWide(utf8, out);
        EXPECT_EQ(out, L"head " + Utf8ToWide(utf8)) << utf8;
    }
}
