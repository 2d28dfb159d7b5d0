#include "engine/config/TolvagentConfig.h"

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

class TolvagentConfigTest : public ::testing::Test {
protected:
    TempDir folder;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    ScopedEnv home{"HOME", "/home/u"};
    CTolvagentConfig config;

    std::string ConfigFile() const { return folder.file("tolvagent.conf"); }
    std::wstring Under(const std::string& name) const { return folder.wpath() + L"/" + Utf8ToWide(name); }
};

TEST_F(TolvagentConfigTest, MissingFileAndBackupFailsWithoutReadingTheHostFile)
{
    EXPECT_FALSE(config.Parse());
    EXPECT_EQ(config.GetTolvagentConfigPath(), folder.wpath());
    EXPECT_TRUE(config.GetDestPath().empty());
}

TEST_F(TolvagentConfigTest, EmptyObjectGivesTheDefaults)
{
    WriteWholeFile(ConfigFile(), "{}");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "");
    EXPECT_TRUE(config.IsShowTrayIcon());
    EXPECT_FALSE(config.IsSliceTranfser());
    EXPECT_FALSE(config.IsDeveloperMode());
    EXPECT_FALSE(config.IsFixPath());
    EXPECT_FALSE(config.UseCommandUrl());
    EXPECT_EQ(config.GetTolvtrayUserName(), L"");
    EXPECT_EQ(config.GetDestPath(), Under("dest"));
    EXPECT_EQ(config.GetOrigPath(), Under("orig"));
    EXPECT_EQ(config.GetLatitude(), L"0");
    EXPECT_EQ(config.GetLongitude(), L"0");
}

TEST_F(TolvagentConfigTest, BackupIsReadOnlyWhenTheFileItselfIsMissing)
{
    WriteWholeFile(ConfigFile() + ".bak", R"({"tolvagent_path": "/from/backup"})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/from/backup");

    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/from/main"})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/from/main");

    // A broken main file is an error; the backup is not tried.
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": )");
    EXPECT_FALSE(config.Parse());
}

TEST_F(TolvagentConfigTest, BadDocumentsAreRejectedAndChangeNothing)
{
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/first", "fix_path": true})");
    ASSERT_TRUE(config.Parse());
    for (const char* text : {R"({"tolvagent_path": "/second"} trailing)", R"({"tolvagent_path": "/second")",
                             R"(["tolvagent_path", "/second"])", "", "\"text\""}) {
        WriteWholeFile(ConfigFile(), text);
        EXPECT_FALSE(config.Parse()) << text;
        EXPECT_EQ(config.GetTolvagentPath(), "/first") << text;
        EXPECT_TRUE(config.IsFixPath()) << text;
    }
}

TEST_F(TolvagentConfigTest, DeeplyNestedFileIsRefusedCleanly)
{
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/first"})");
    ASSERT_TRUE(config.Parse());
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/second", "x": )" + std::string(200000, '[') +
                                     std::string(200000, ']') + "}");
    EXPECT_FALSE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/first");
}

TEST_F(TolvagentConfigTest, LeadingTildeIsTheHomeFolder)
{
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "~/agent", "dest_path": "~/in", "orig_path": "a~b"})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/home/u/agent");
    EXPECT_EQ(config.GetSqliteDbPath(), "/home/u/agent");
    EXPECT_EQ(config.GetDestPath(), L"/home/u/in");
    EXPECT_EQ(config.GetOrigPath(), L"a~b");
    EXPECT_EQ(config.GetPropertyDataPath(), "/home/u/agent/property.conf");

    config.SetSqliteDbPath("~/db");
    EXPECT_EQ(config.GetSqliteDbPath(), "/home/u/db");
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "a~b"})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "a~b");
}

TEST_F(TolvagentConfigTest, FlagsFollowTheLenientBoolReader)
{
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {{"false", false},  {"true", true}, {"\"false\"", false}, {"\"FALSE\"", false},
                 {"\"yes\"", true}, {"null", true}, {"1", true}};
    for (const Case& c : cases) {
        WriteWholeFile(ConfigFile(), std::string(R"({"showTrayIcon": )") + c.value + "}");
        ASSERT_TRUE(config.Parse()) << c.value;
        EXPECT_EQ(config.IsShowTrayIcon(), c.expected) << c.value;
    }
}

TEST_F(TolvagentConfigTest, EveryKeyIsRead)
{
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/a", "key": "k", "showTrayIcon": false,
        "sliceTransfer": true, "userName": "bob", "developerMode": true, "orig_path": "/o",
        "dest_path": "/d", "fix_path": true, "use_commandUrl": true, "other": 1})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/a");
    EXPECT_EQ(config.GetKey(), "k");
    EXPECT_FALSE(config.IsShowTrayIcon());
    EXPECT_TRUE(config.IsSliceTranfser());
    EXPECT_EQ(config.GetTolvtrayUserName(), L"bob");
    EXPECT_TRUE(config.IsDeveloperMode());
    EXPECT_EQ(config.GetOrigPath(), L"/o");
    EXPECT_EQ(config.GetDestPath(), L"/d");
    EXPECT_TRUE(config.IsFixPath());
    EXPECT_TRUE(config.UseCommandUrl());
}

TEST_F(TolvagentConfigTest, ReparseKeepsTextsThatWentMissingAndResetsTheRest)
{
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": "/a", "key": "k", "userName": "bob",
        "dest_path": "/d", "fix_path": true})");
    ASSERT_TRUE(config.Parse());
    WriteWholeFile(ConfigFile(), R"({"tolvagent_path": ""})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(config.GetTolvagentPath(), "/a");
    EXPECT_EQ(config.GetKey(), "k");
    EXPECT_EQ(config.GetDestPath(), L"/d");
    EXPECT_EQ(config.GetTolvtrayUserName(), L"");
    EXPECT_FALSE(config.IsFixPath());
}

TEST_F(TolvagentConfigTest, LogPathBecomesTheProcessLogRoot)
{
    std::string before = CTolvLog::GetLogPath();
    WriteWholeFile(ConfigFile(), R"({"logPath": ")" + folder.file("logs") + R"("})");
    ASSERT_TRUE(config.Parse());
    EXPECT_EQ(CTolvLog::GetLogPath(), folder.file("logs"));
    CTolvLog::SetLogPath(before);
}

TEST_F(TolvagentConfigTest, SpeedCheckTable)
{
    EXPECT_EQ(config.GetSpeedCheckValue(L"http://a"), 0u);
    config.SetSpeedCheckValue(L"http://a", 5);
    config.SetSpeedCheckValue(L"http://a", 7);
    EXPECT_EQ(config.GetSpeedCheckValue(L"http://a"), 7u);
    config.EraseSpeedCheckValue(L"http://a");
    EXPECT_EQ(config.GetSpeedCheckValue(L"http://a"), 0u);
}

TEST(TolvagentConfigInstanceTest, InstanceIsOneObjectUntilFreed)
{
    std::shared_ptr<CTolvagentConfig> first = CTolvagentConfig::Instance();
    EXPECT_EQ(first, CTolvagentConfig::Instance());
    CTolvagentConfig::FreeInstance();
    EXPECT_NE(first, CTolvagentConfig::Instance());
    CTolvagentConfig::FreeInstance();
}

} // namespace
