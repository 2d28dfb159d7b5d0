#include "common/text/CommandErrorMessages.h"

#include "tests/support/LogFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The process log in a temp folder with a fixed clock, so the error file's
// name and entry are known.
class CommandErrorMessagesTest : public tolv::test::FixedClockLogTest {
protected:
    CommandErrorMessagesTest() : FixedClockLogTest(tolv::test::LogTime(2024, 3, 7, 14, 3, 22)) {}

    std::string ErrorLog() const
    {
        return tolv::test::ReadWholeFile(root.file("TOLVANE/2024-03-07_TOLVANE_ERROR.LOG"));
    }
};

TEST_F(CommandErrorMessagesTest, PermissionConditionsGiveTheirWordsWithoutLogging)
{
    struct Case {
        boost::system::error_code code;
        std::wstring expected;
    };
    const Case cases[] = {
        {boost::system::error_code(EACCES, boost::system::system_category()),
         L"ERROR_EXISTSDIR_PERMISSION_DENIED"},
        {boost::system::error_code(EACCES, boost::system::generic_category()),
         L"ERROR_EXISTSDIR_PERMISSION_DENIED"},
        {boost::system::error_code(EPERM, boost::system::system_category()),
         L"ERROR_EXISTSDIR_OPERATION_NOT_PERMITTED"},
        {boost::system::error_code(EPERM, boost::system::generic_category()),
         L"ERROR_EXISTSDIR_OPERATION_NOT_PERMITTED"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, GetErrorMessage(L"ExistDir", c.code)) << c.code.message();
    }
    EXPECT_EQ("", ErrorLog());
}

TEST_F(CommandErrorMessagesTest, OtherCodesAreInvalidPathAndLogged)
{
    EXPECT_EQ(
        L"ERROR_EXISTSDIR_INVALID_PATH",
        GetErrorMessage(L"ExistDir", boost::system::error_code(ENOENT, boost::system::system_category())));
    EXPECT_EQ(L"ERROR_EXISTSDIR_INVALID_PATH", GetErrorMessage(L"ExistDir", {}));
    EXPECT_EQ("2024-Mar-07 14:03:22\tExistDir : error code (2)\r\n"
              "2024-Mar-07 14:03:22\tExistDir : error code (0)\r\n",
              ErrorLog());
}

TEST_F(CommandErrorMessagesTest, NameIsLoggedAsPlainText)
{
    // A name carrying printf directives must come out as written.
    GetErrorMessage(L"%s%d%n", boost::system::error_code(EIO, boost::system::system_category()));
    EXPECT_EQ("2024-Mar-07 14:03:22\t%s%d%n : error code (5)\r\n", ErrorLog());
}

} // namespace
