#include "tray/app/LaunchArguments.h"

#include <gtest/gtest.h>

namespace {

struct LaunchCase {
    const char* name;
    std::vector<std::wstring> arguments;
    bool accepted;
    int httpPort;
    int httpsPort;
    bool showIcon;
    bool showMenu;
};

class LaunchArgumentsTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchArgumentsTest, ReadsTheLastEightEntries)
{
    const LaunchCase& c = GetParam();
    TrayLaunchValues values;
    values.agentFolder = L"untouched";
    ASSERT_EQ(ParseTrayLaunchArguments(c.arguments, values), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(values.agentFolder, L"untouched");
        return;
    }
    EXPECT_EQ(values.agentFolder, L"/opt/agent");
    EXPECT_EQ(values.databaseFolder, L"/var/db");
    EXPECT_EQ(values.userName, L"alice");
    EXPECT_EQ(values.httpPort, c.httpPort);
    EXPECT_EQ(values.httpsPort, c.httpsPort);
    EXPECT_EQ(values.showIcon, c.showIcon);
    EXPECT_EQ(values.showMenu, c.showMenu);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LaunchArgumentsTest,
    ::testing::Values(
        LaunchCase{
            "nine",
            {L"tolvtray.bin", L"/opt/agent", L"/var/db", L"5033", L"5543", L"alice", L"true", L"true", L"u"},
            true,
            5033,
            5543,
            true,
            true},
        LaunchCase{"eight",
                   {L"/opt/agent", L"/var/db", L"5033", L"5543", L"alice", L"true", L"false", L"u"},
                   true,
                   5033,
                   5543,
                   true,
                   false},
        LaunchCase{"noHttps",
                   {L"/opt/agent", L"/var/db", L"5033", L"", L"alice", L"false", L"true", L"u"},
                   true,
                   5033,
                   0,
                   false,
                   true},
        LaunchCase{"switchesExact",
                   {L"/opt/agent", L"/var/db", L"5033", L"", L"alice", L"TRUE", L"1", L"u"},
                   true,
                   5033,
                   0,
                   false,
                   false},
        LaunchCase{"portNotNumber",
                   {L"/opt/agent", L"/var/db", L"abc", L"12x", L"alice", L"true", L"true", L"u"},
                   true,
                   0,
                   12,
                   true,
                   true},
        LaunchCase{"seven",
                   {L"/opt/agent", L"/var/db", L"5033", L"", L"alice", L"true", L"true"},
                   false,
                   0,
                   0,
                   false,
                   false},
        LaunchCase{"ten",
                   {L"x", L"tolvtray.bin", L"/opt/agent", L"/var/db", L"5033", L"", L"alice", L"true",
                    L"true", L"u"},
                   false,
                   0,
                   0,
                   false,
                   false}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

} // namespace
