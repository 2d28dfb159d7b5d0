#include "tray/app/TrayPortFiles.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace {

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;

bool Exists(const TempDir& folder, const std::string& name)
{
    return boost::filesystem::exists(folder.file(name));
}

struct PortFileCase {
    const char* name;
    std::wstring launchUser;
    std::wstring fullName;
    bool trayportWritten;
    std::string namedFile; // empty: none
    bool trayportRemoved;
};

class TrayPortFilesTest : public ::testing::TestWithParam<PortFileCase> {};

TEST_P(TrayPortFilesTest, WritesAndRemovesTheFilesOfThePair)
{
    const PortFileCase& c = GetParam();
    TempDir agent;
    EXPECT_TRUE(WriteTrayPortFiles(agent.wpath(), 51234, c.launchUser, c.fullName));
    EXPECT_EQ(Exists(agent, "trayport"), c.trayportWritten);
    if (c.trayportWritten) {
        EXPECT_EQ(ReadWholeFile(agent.file("trayport")), "51234");
    }
    if (!c.namedFile.empty()) {
        EXPECT_EQ(ReadWholeFile(agent.file(c.namedFile)), "51234");
    }
    // Only the two port files are ever written.
    std::size_t files = 0;
    for (boost::filesystem::directory_iterator it(agent.path()), end; it != end; ++it)
        ++files;
    EXPECT_EQ(files, (c.trayportWritten ? 1u : 0u) + (c.namedFile.empty() ? 0u : 1u));

    RemoveTrayPortFiles(agent.wpath(), c.launchUser, c.fullName);
    if (!c.namedFile.empty()) {
        EXPECT_FALSE(Exists(agent, c.namedFile));
    }
    if (c.trayportWritten) {
        EXPECT_EQ(Exists(agent, "trayport"), !c.trayportRemoved);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TrayPortFilesTest,
    ::testing::Values(PortFileCase{"loginAndFullName", L"alice", L"Alice Smith", true, "Alice Smith", false},
                      PortFileCase{"sameName", L"alice", L"alice", false, "alice", false},
                      PortFileCase{"noFullName", L"alice", L"", true, "", false},
                      PortFileCase{"noNames", L"", L"", true, "", true},
                      PortFileCase{"fullNameNoFileName", L"alice", L"../escape", true, "", false},
                      PortFileCase{"fullNameWithSlash", L"a/b", L"a/b", true, "", false}),
    [](const ::testing::TestParamInfo<PortFileCase>& info) { return std::string(info.param.name); });

TEST(TrayPortFiles, ShorterPortReplacesTheWholeContent)
{
    TempDir agent;
    ASSERT_TRUE(WriteTrayPortFiles(agent.wpath(), 51999, L"alice", L"Alice"));
    ASSERT_TRUE(WriteTrayPortFiles(agent.wpath(), 5000, L"alice", L"Alice"));
    EXPECT_EQ(ReadWholeFile(agent.file("trayport")), "5000");
    EXPECT_EQ(ReadWholeFile(agent.file("Alice")), "5000");
}

TEST(TrayPortFiles, UnwritableFolderAnswersFalse)
{
    EXPECT_FALSE(WriteTrayPortFiles(L"/nonexistent-tray-folder", 5000, L"alice", L"Alice"));
}

} // namespace
