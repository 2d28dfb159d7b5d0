#include "common/text/Utf8Text.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8TextTest, OnlyWellFormedTextWithoutNulIsClean)
{
    const struct {
        std::string bytes;
        bool clean;
    } cases[] = {
        {"", true},
        {"plain /tmp/a.txt", true},
        {"\xc3\xa9\xea\xb9\x80\xf0\x9f\x98\x80", true}, // é, a Hangul syllable, an emoji
        {"\xf4\x8f\xbf\xbf", true},                     // U+10FFFF
        {std::string("a\0b", 3), false},
        {"\xff\xfe.txt", false},
        {"\xc3", false},             // cut off
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // a continuation alone
        {"\xe2\x82", false},         // cut off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCleanUtf8(c.bytes), c.clean) << c.bytes;
        std::wstring wide = L"left";
        EXPECT_EQ(CleanUtf8ToWide(c.bytes, wide), c.clean) << c.bytes;
        if (!c.clean) {
            EXPECT_EQ(wide, L"");
        }
    }
    std::wstring wide;
    ASSERT_TRUE(CleanUtf8ToWide("\xc3\xa9\xf0\x9f\x98\x80", wide));
    EXPECT_EQ(wide, L"\u00e9\U0001F600");
}

TEST(Utf8TextTest, LogExcerptsAreShortAndStayOnTheirLine)
{
    EXPECT_EQ(LogExcerpt(std::string("a\r\nb\tc")), "a\\x0D\\x0Ab\\x09c");
    EXPECT_EQ(LogExcerpt(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(LogExcerpt(std::string(1000, 'x')), std::string(200, 'x') + "... (800 more bytes)");
    // A character is never split: 199 ASCII and then "é" (two bytes) fits.
    EXPECT_EQ(LogExcerpt(std::string(199, 'x') + "\xc3\xa9" + "yz"),
              std::string(199, 'x') + "\xc3\xa9" + "... (2 more bytes)");
    EXPECT_EQ(LogExcerpt(std::wstring(300, L'w')), std::wstring(200, L'w') + L"... (100 more characters)");
}

TEST(Utf8TextTest, EntriesLeftOutAreToldInOneLine)
{
    const struct {
        int entries;
        std::wstring line; // empty: nothing told
    } cases[] = {
        {0, L""},
        {1, L"e0"},
        {3, L"3 entries left out: e0; e1; e2"},
        {500000, L"500000 entries left out: e0; e1; e2; and 499997 more"},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> told;
        {
            CEntryRejections leftOut(L"entries left out",
                                     [&](const std::wstring& line) { told.push_back(line); });
            for (int i = 0; i < c.entries; ++i)
                leftOut.Add(L"e" + std::to_wstring(i));
        }
        EXPECT_EQ(told, c.line.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{c.line});
    }
}

} // namespace
