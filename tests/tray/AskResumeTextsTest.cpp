// What the ask-resume question shows and answers, as pure functions.

#include "tray/ui/AskResumeTexts.h"

#include "common/text/StringTable.h"

#include <gtest/gtest.h>

namespace {

TEST(AskResumeTextsTest, SizesAreCutNotRounded)
{
    struct Case {
        std::uint64_t value;
        std::int64_t unit;
        int decimals;
        const wchar_t* text;
    } cases[] = {
        {0, 0, 2, L"0.00KB"},       {1023, 0, 2, L"0.99KB"},       {1024, 0, 2, L"1.00KB"},
        {1535, 0, 2, L"1.49KB"},    {1536, 0, 2, L"1.50KB"},       {1048575, 0, 2, L"1023.99KB"},
        {1048576, 0, 2, L"1.00MB"}, {1073741824, 0, 2, L"1.00GB"}, {4294967301ull, 0, 2, L"4.00GB"},
        {1536, 0, 0, L"1KB"},       {1500, 1000, 2, L"1.50"},      {3ull << 40, 1ull << 30, 1, L"3072.0GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFormatSize(c.value, c.unit, c.decimals), c.text) << c.value;
    EXPECT_EQ(GetFormatSize(std::int64_t(-5), 0, 2).substr(0, 2), L"0.");
    // The question shows what is under 1 KB in bytes.
    const CStringTable table;
    EXPECT_EQ(AskSizeText(5, table), L"5 bytes");
    EXPECT_EQ(AskSizeText(0, table), L"0 bytes");
    EXPECT_EQ(AskSizeText(1023, table), L"1023 bytes");
    EXPECT_EQ(AskSizeText(1024, table), L"1.00KB");
    EXPECT_EQ(AskSizeText(4294967301ull, table), L"4.00GB");
}

TEST(AskResumeTextsTest, LongNamesKeepTheirTailAndNeverGrowPastIt)
{
    const std::wstring name = L"a-very-long-file-name-for-the-question.pdf";
    EXPECT_EQ(ShortenedFileName(name, 3, 0, 400), L"...tion.pdf");
    EXPECT_EQ(ShortenedFileName(name, 3, 200, 400), L"a-very-lon...tion.pdf");
    EXPECT_EQ(ShortenedAutoName(L"report (2).txt", 6, 0, 100), L"...port (2).txt");
}

TEST(AskResumeTextsTest, DateLinesFollowTheLanguage)
{
    CStringTable table;
    AskDateFields date;
    date.year = 2026;
    date.month = 3;
    date.day = 7;
    date.weekday = 6;
    date.hour = 9;
    date.minute = 5;
    date.second = 3;
    const std::wstring saturday = table.GetString(L"ID_ASK_SAT");
    EXPECT_EQ(AskDateLine(date, table), saturday + L", " + table.GetString(L"ID_ASK_MARCH") +
                                            L" 07, 2026, 09:05:03 " + table.GetString(L"ID_ASK_AM"));
    date.hour = 12;
    EXPECT_NE(AskDateLine(date, table).find(table.GetString(L"ID_ASK_PM")), std::wstring::npos);
    date.hour = 11;
    EXPECT_NE(AskDateLine(date, table).find(table.GetString(L"ID_ASK_AM")), std::wstring::npos);

    CStringTable korean;
    ASSERT_TRUE(
        korean.SetStringTable(L"KR", L"{\"ID_ASK_MARCH\":\"3\",\"ID_ASK_SAT\":\"S\",\"ID_ASK_AM\":\"A\"}"));
    date.hour = 9;
    EXPECT_EQ(AskDateLine(date, korean), L"2026-3-07 S, A 09:05:03");
}

TEST(AskResumeTextsTest, AnswersCarryThePathOnlyForSaveAs)
{
    EXPECT_EQ(AskResumeAnswer(ASK_RESUME_SKIP, false, L"/d/a.txt"), R"({"isCheckAll":false,"type":105})");
    EXPECT_EQ(AskResumeAnswer(ASK_RESUME_CANCEL, true, L"/d/a.txt"), R"({"isCheckAll":true,"type":5101})");
    EXPECT_EQ(
        AskResumeAnswer(ASK_RESUME_SAVE_AS, false, L"/d/sub/new.txt"),
        R"({"isCheckAll":false,"type":103,"fileFullPath":"/d/sub/new.txt","filePath":"/d/sub","newFileName":"new.txt"})");
    EXPECT_EQ(ReplaceEveryPlaceholder(L"'%s' and '%s'", L"x%s"), L"'x%s' and 'x%s'");
}

} // namespace
