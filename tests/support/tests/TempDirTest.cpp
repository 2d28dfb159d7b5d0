#include "tests/support/TempDir.h"
#include "common/system/ConfigurationFolder.h"

#include <boost/filesystem.hpp>
#include <cstdlib>

using tolv::test::ScopedEnv;
using tolv::test::TempDir;

TEST(TempDir, IsCreatedAndRemovedWithItsContent)
{
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        ASSERT_TRUE(boost::filesystem::is_directory(path));
        boost::filesystem::create_directories(dir.file("a/b"));
        tolv::test::WriteWholeFile(dir.file("a/b/c.txt"), "hello");
        EXPECT_EQ(tolv::test::ReadWholeFile(dir.file("a/b/c.txt")), "hello");
    }
    EXPECT_FALSE(boost::filesystem::exists(path));
}

TEST(TempDir, TwoFoldersNeverCoincide)
{
    TempDir a, b;
    EXPECT_NE(a.path(), b.path());
}

TEST(ConfigurationFolder, TestProcessesNeverSeeTheInstalledFolder)
{
    EXPECT_NE(GetConfigurationFolder(), DEFAULT_CONFIGURATION_FOLDER);
}

TEST(ConfigurationFolder, EnvironmentReplacesTheFixedFolder)
{
    {
        ScopedEnv env("TOLVANE_CONFIG_DIR", "/tmp/some where");
        EXPECT_EQ(GetConfigurationFolder(), L"/tmp/some where");
    }
    {
        ScopedEnv env("TOLVANE_CONFIG_DIR", "");
        EXPECT_EQ(GetConfigurationFolder(), L"/opt/tolvane-nv");
    }
}
