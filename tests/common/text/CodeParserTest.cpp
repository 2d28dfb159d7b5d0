#include "common/text/CodeParser.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* what;
    std::wstring reply;
    bool expectedResult;
    std::wstring tag;
    std::wstring expectedValue;
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.what;
}

class CodeParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CodeParserCases, ExtractsValueAndReportsReplyKind)
{
    const ParseCase& c = GetParam();
    CCodeParser parser;
    EXPECT_EQ(c.expectedResult, parser.SetCode(c.reply)) << c.what;
    EXPECT_EQ(c.expectedValue, parser.GetCodeData(c.tag)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CodeParserCases,
    ::testing::Values(
        ParseCase{"plain success code", L"<file_code>0</file_code>\n", true, L"file_code", L"0"},
        ParseCase{"custom code alone", L"<file_customerrorcode>15</file_customerrorcode>\n", true,
                  L"file_code", L""},
        ParseCase{"custom code value", L"<file_customerrorcode>15</file_customerrorcode>\n", true,
                  L"file_customerrorcode", L"15"},
        ParseCase{"empty code element", L"<file_code></file_code>", true, L"file_code", L""},
        ParseCase{"html page", L"<html><body>Internal error</body></html>", false, L"file_code", L""},
        ParseCase{"empty body", L"", false, L"file_code", L""},
        ParseCase{"other tags kept without a code", L"<file_skip>1</file_skip>\n", false, L"file_skip", L"1"},
        ParseCase{"opening tag only", L"<file_code>0\n", false, L"file_code", L""},
        ParseCase{"closing tag only", L"0</file_code>\n", false, L"file_code", L""},
        ParseCase{"first of two elements counts", L"<file_code>1</file_code>\n<file_code>2</file_code>\n",
                  true, L"file_code", L"1"},
        ParseCase{"nested element stays in the outer value",
                  L"<file_custommsg><file_code>5</file_code></file_custommsg>\n", true, L"file_custommsg",
                  L"<file_code>5</file_code>"},
        ParseCase{"nested element is found on its own",
                  L"<file_custommsg><file_code>5</file_code></file_custommsg>\n", true, L"file_code", L"5"},
        ParseCase{"closing tag before opening tag runs to the end",
                  L"<file_code>0</file_code>\n</file_etag><file_etag>abc", true, L"file_etag", L"abc"},
        ParseCase{"blanks inside a value stay", L"<file_code> 0 </file_code>", true, L"file_code", L" 0 "},
        ParseCase{"line ends and tabs inside a value stay",
                  L"<file_code>0</file_code><file_custommsg>a\tb\r\nc</file_custommsg>", true,
                  L"file_custommsg", L"a\tb\r\nc"},
        ParseCase{"tag names in the body are case-sensitive", L"<FILE_CODE>0</FILE_CODE>", false,
                  L"file_code", L""},
        ParseCase{"names asked for are not", L"<file_code>7</file_code>", true, L"FILE_CODE", L"7"},
        ParseCase{"unknown elements are ignored", L"<file_code>0</file_code>\n<file_size>12</file_size>\n",
                  true, L"file_size", L""},
        ParseCase{"last known tag is read", L"<file_code>0</file_code>\n<receiver_id>r-1</receiver_id>\n",
                  true, L"receiver_id", L"r-1"},
        ParseCase{"non-ascii value",
                  L"<file_code>0</file_code><file_origfilename>\u00e9\u6587.txt</file_origfilename>", true,
                  L"file_origfilename", L"\u00e9\u6587.txt"}));

TEST(CodeParser, ReadsATypicalReceiverReply)
{
    const std::wstring reply =
        L"<file_code>0011</file_code>\n"
        L"<file_index>3</file_index>\n"
        L"<file_Path>/srv/in</file_Path>\n"
        L"<file_savepath>/srv/in/a.bin</file_savepath>\n"
        L"<encrypt_key>-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n</encrypt_key>\n"
        L"<meta_key>a2V5</meta_key>\n"
        L"<meta_iv>aXY=</meta_iv>\n";
    CCodeParser parser;
    ASSERT_TRUE(parser.SetCode(reply));
    EXPECT_EQ(L"0011", parser.GetCodeData(L"file_code"));
    EXPECT_EQ(L"3", parser.GetCodeData(L"file_index"));
    EXPECT_EQ(L"/srv/in/a.bin", parser.GetCodeData(L"File_SavePath"));
    EXPECT_EQ(L"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
              parser.GetCodeData(L"encrypt_key"));
    EXPECT_EQ(L"a2V5", parser.GetCodeData(L"meta_key"));
    EXPECT_EQ(L"aXY=", parser.GetCodeData(L"meta_iv"));
    EXPECT_EQ(L"", parser.GetCodeData(L"file_path"));
    EXPECT_EQ(L"", parser.GetCodeData(L"file_skip"));
}

TEST(CodeParser, FindDataLeavesValueAloneWhenMissing)
{
    CCodeParser parser;
    std::wstring value = L"before";
    EXPECT_FALSE(parser.FindData(L"<a>1", L"a", value));
    EXPECT_EQ(L"before", value);
    EXPECT_TRUE(parser.FindData(L"x<a>1</a>y", L"a", value));
    EXPECT_EQ(L"1", value);
}

TEST(CodeParser, SecondReplyKeepsTagsItLacks)
{
    CCodeParser parser;
    parser.SetCode(L"<file_code>1</file_code><file_skip>1</file_skip>");
    EXPECT_TRUE(parser.SetCode(L"<file_code>2</file_code>"));
    EXPECT_EQ(L"2", parser.GetCodeData(L"file_code"));
    EXPECT_EQ(L"1", parser.GetCodeData(L"file_skip"));
}

TEST(CodeParser, SetDataStoresUnderTheGivenName)
{
    CCodeParser parser;
    parser.SetData(L"file_code", L"9");
    parser.SetData(L"file_code", L"10");
    EXPECT_EQ(L"10", parser.GetCodeData(L"file_code"));
}

} // namespace
