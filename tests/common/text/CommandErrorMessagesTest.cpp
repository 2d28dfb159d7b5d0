#include "common/text/CommandErrorMessages.h"

#include "common/log/TolvLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TolvLogTime FixedTime()
{
    TolvLogTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    t.hour = 14;
    t.minute = 3;
    t.second = 22;
    return t;
}

// Points the process log at a temp folder with a fixed clock, so the error
// file's name and entry are known; puts both back afterwards.
class CommandErrorMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldRoot = CTolvLog::GetLogPath();
        CTolvLog::SetLocalTimeSource(&FixedTime);
        CTolvLog::SetLogPath(m_dir.path());
    }

    void TearDown() override
    {
        CTolvLog::SetLocalTimeSource(nullptr);
        CTolvLog::SetLogPath(m_oldRoot);
    }

    std::string ErrorLog() const
    {
        return tolv::test::ReadWholeFile(m_dir.file("TOLVANE/2024-03-07_TOLVANE_ERROR.LOG"));
    }

    tolv::test::TempDir m_dir;
    std::string m_oldRoot;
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
    EXPECT_EQ(L"ERROR_EXISTSDIR_INVALID_PATH",
              GetErrorMessage(L"ExistDir",
                              boost::system::error_code(ENOENT, boost::system::system_category())));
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
