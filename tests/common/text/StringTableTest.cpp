#include "common/text/StringTable.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTable, StartsWithBuiltInEnglishTable)
{
    CStringTable table;
    EXPECT_EQ(L"Cancel", table.GetString(L"ID_ASK_BTN_CANCEL"));
    EXPECT_EQ(L"en", table.GetLanguage());
    EXPECT_EQ(GetBuiltInStringTableText(), table.GetStringTable());
    EXPECT_EQ(L"The '%s' file already exists in the folder.", table.GetString(L"ID_ASK_FILENAME"));
    EXPECT_EQ(L"Do this for the next %d conflicts", table.GetString(L"ID_ASK_ALLCHECK_NEW"));
    EXPECT_EQ(L" File access failed.", table.GetString(L"ID_MSG_ACCESS_DENIED"));
    EXPECT_EQ(L"No permission to write in the upload path of the server ",
              table.GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR"));
    EXPECT_EQ(L"Select a directory", table.GetString(L"ID_DOWNLOAD_PATH_DIALOG"));
}

TEST(StringTable, BuiltInTextIsOneLineObjectWithTabbedMembers)
{
    const std::wstring text = GetBuiltInStringTableText();
    EXPECT_EQ(L"{\t\t\"ID_ASK_FILENAME\"", text.substr(0, 20));
    EXPECT_EQ(std::wstring::npos, text.find(L'\n'));
    EXPECT_EQ(L'}', text.back());
}

TEST(StringTable, EveryIdTheProgramsAskForHasABuiltInText)
{
    const wchar_t* const ids[] = {
        L"ID_ASK_TITLE",
        L"ID_ASK_FILENAME",
        L"ID_ASK_EXIST",
        L"ID_ASK_NEWFILESIZE",
        L"ID_ASK_ALLCHECK",
        L"ID_ASK_ALLCHECK_NEW",
        L"ID_ASK_BTN_OVERWRITE",
        L"ID_ASK_BTN_RESUME",
        L"ID_ASK_BTN_SAVEAS",
        L"ID_ASK_BTN_CANCEL",
        L"ID_ASK_BTN_JUMP",
        L"ID_ASK_BTN_SAVEAUTO",
        L"ID_ASK_TEXT_AUTONAME_TAIL",
        L"ID_ASK_SUN",
        L"ID_ASK_MON",
        L"ID_ASK_TUE",
        L"ID_ASK_WED",
        L"ID_ASK_THU",
        L"ID_ASK_FRI",
        L"ID_ASK_SAT",
        L"ID_ASK_AM",
        L"ID_ASK_PM",
        L"ID_ASK_JANUARY",
        L"ID_ASK_FEBRUARY",
        L"ID_ASK_MARCH",
        L"ID_ASK_APRIL",
        L"ID_ASK_MAY",
        L"ID_ASK_JUNE",
        L"ID_ASK_JULY",
        L"ID_ASK_AUGUST",
        L"ID_ASK_SEPTEMBER",
        L"ID_ASK_OCTOBER",
        L"ID_ASK_NOVEMBER",
        L"ID_ASK_DECEMBER",
        L"ID_MSG_ACCESS_DENIED",
        L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL",
        L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL",
        L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL",
        L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR",
        L"ID_ERRTITLE_SERVER_SCRIPT_ERROR",
        L"ID_ERRTITLE_SEND_INFO_FAIL",
        L"ID_ERRTITLE_WRITE_UPLOAD_ERROR",
        L"ID_ERRMSG_SEND_HEADER_FAIL",
        L"ID_ERRTITLE_INTEGRITY_FAIL",
        L"ID_ERRMSG_INTEGRITY_FAIL",
        L"ID_ERRTITLE_MERGE_FAIL",
        L"ID_OPEN_FILE_DIALOG_TITLE",
        L"ID_DIR_DIALOG_TITLE",
        L"ID_DOWNLOAD_PATH_DIALOG",
        L"ID_ASK_BYTES",
        L"ID_ASK_UNFINISHED_TITLE",
        L"ID_ASK_UNFINISHED_FILENAME",
        L"ID_ASK_UNFINISHED",
        L"ID_ASK_RECEIVED",
    };
    CStringTable table;
    for (const wchar_t* id : ids) {
        EXPECT_FALSE(table.GetString(id).empty()) << id;
    }
}

TEST(StringTable, IdsAreExactAndCaseSensitive)
{
    CStringTable table;
    EXPECT_EQ(L"", table.GetString(L"id_ask_btn_cancel"));
    EXPECT_EQ(L"", table.GetString(L"ID_ASK_BTN_CANCEL "));
    EXPECT_EQ(L"", table.GetString(L"ID_ASK_BTN"));
    EXPECT_EQ(L"", table.GetString(L""));
}

TEST(StringTable, PageTableReplacesTextsAndFallsBackForMissingIds)
{
    CStringTable table;
    const std::wstring page = L"{\"ID_ASK_EXIST\": \"\uae30\uc874 \ud30c\uc77c\"}";
    ASSERT_TRUE(table.SetStringTable(L"kr", page));
    EXPECT_EQ(L"\uae30\uc874 \ud30c\uc77c", table.GetString(L"ID_ASK_EXIST"));
    EXPECT_EQ(L"Cancel", table.GetString(L"ID_ASK_BTN_CANCEL"));
    EXPECT_EQ(L"kr", table.GetLanguage());
    EXPECT_EQ(page, table.GetStringTable());
}

TEST(StringTable, PageTableMayLeaveTextsEmpty)
{
    CStringTable table;
    ASSERT_TRUE(table.SetStringTable(L"de", L"{\"ID_ASK_BTN_CANCEL\": \"\"}"));
    EXPECT_EQ(L"", table.GetString(L"ID_ASK_BTN_CANCEL"));
}

TEST(StringTable, RefusedTextKeepsTableInForce)
{
    const wchar_t* const invalid[] = {
        L"{\"ID_ASK_BTN_CANCEL\": \"Abbre",           L"",
        L"{\"ID_ASK_BTN_CANCEL\": \"Abbrechen\",}",   L"{\"ID_ASK_BTN_CANCEL\": \"Abbrechen\"} // comment",
        L"{\"ID_ASK_BTN_CANCEL\": \"Abbrechen\"} {}", L"{ID_ASK_BTN_CANCEL: \"Abbrechen\"}",
    };
    for (const wchar_t* text : invalid) {
        CStringTable table;
        EXPECT_FALSE(table.SetStringTable(L"de", text));
        EXPECT_EQ(L"Cancel", table.GetString(L"ID_ASK_BTN_CANCEL"));
        EXPECT_EQ(L"en", table.GetLanguage());
        EXPECT_EQ(GetBuiltInStringTableText(), table.GetStringTable());
    }

    CStringTable table;
    const std::wstring page = L"{\"ID_ASK_BTN_CANCEL\": \"Abbrechen\"}\r\n\t ";
    ASSERT_TRUE(table.SetStringTable(L"de", page));
    EXPECT_FALSE(table.SetStringTable(L"fr", L"{\"ID_ASK_BTN_CANCEL\": \"Annu"));
    EXPECT_EQ(L"Abbrechen", table.GetString(L"ID_ASK_BTN_CANCEL"));
    EXPECT_EQ(L"de", table.GetLanguage());
    EXPECT_EQ(page, table.GetStringTable());
}

TEST(StringTable, MemberValuesAreReadLeniently)
{
    CStringTable table;
    ASSERT_TRUE(
        table.SetStringTable(L"", L"{\"A\": 5, \"B\": true, \"C\": null, \"D\": [1], \"E\": {\"x\": \"y/z\"},"
                                  L" \"F\": \"first\", \"F\": \"second\"}"));
    EXPECT_EQ(L"", table.GetLanguage());
    EXPECT_EQ(L"5", table.GetString(L"A"));
    EXPECT_EQ(L"true", table.GetString(L"B"));
    EXPECT_EQ(L"", table.GetString(L"C"));
    EXPECT_EQ(L"", table.GetString(L"D"));
    EXPECT_EQ(L"{\"x\":\"y/z\"}", table.GetString(L"E"));
    EXPECT_EQ(L"first", table.GetString(L"F"));
}

TEST(StringTable, NonObjectPageTableFallsBackToBuiltInTexts)
{
    for (const wchar_t* text : {L"[\"ID_ASK_BTN_CANCEL\"]", L"\"text\"", L"42"}) {
        CStringTable table;
        ASSERT_TRUE(table.SetStringTable(L"xx", text));
        EXPECT_EQ(text, table.GetStringTable());
        EXPECT_EQ(L"Cancel", table.GetString(L"ID_ASK_BTN_CANCEL"));
        EXPECT_EQ(L"", table.GetString(L"NOT_AN_ID"));
    }
}

TEST(StringTablePlaceholders, FillsEveryPlaceholderLiterally)
{
    struct Case {
        std::wstring text;
        std::wstring value;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"The '%s' file already exists in the folder.", L"a.txt",
         L"The 'a.txt' file already exists in the folder."},
        {L"%s and %s", L"x", L"x and x"},
        {L"no placeholder", L"x", L"no placeholder"},
        {L"%s", L"", L""},
        // A page's text with printf directives other than the placeholder
        // stays as written, and so does a value holding placeholders.
        {L"%n%x %s %d", L"%s%d", L"%n%x %s%d %d"},
        {L"%", L"x", L"%"},
        {L"%%s", L"x", L"%x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FillStringPlaceholder(c.text, c.value));
    }
}

TEST(StringTablePlaceholders, FillsNumbers)
{
    EXPECT_EQ(L"Do this for the next 3 conflicts",
              FillNumberPlaceholder(L"Do this for the next %d conflicts", 3));
    EXPECT_EQ(L"-12 of -12 (%s)", FillNumberPlaceholder(L"%d of %d (%s)", -12));
}

} // namespace
