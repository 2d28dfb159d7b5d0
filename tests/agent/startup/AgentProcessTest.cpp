#include "agent/startup/AgentProcess.h"
#include "agent/startup/DatabaseReset.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

class ProcessTableTest : public ::testing::Test {
protected:
    TempDir proc;

    void Process(int pid, const std::string& commandLine)
    {
        fs::create_directories(proc.file(std::to_string(pid)));
        WriteWholeFile(proc.file(std::to_string(pid) + "/cmdline"), commandLine);
    }
};

TEST_F(ProcessTableTest, OnlyTheExecutableNameCounts)
{
    using namespace std::string_literals;
    struct Case {
        int pid;
        std::string commandLine;
        bool agent;
    } cases[] = {
        {101, "/opt/tolvane-nv/tolvagent.bin\0start\0"s, true},
        {102, "./tolvagent.bin\0"s, true},
        {103, "tolvagent.bin"s, true},
        {104, "/usr/bin/tail\0-f\0/var/log/tolvagent.bin\0"s, false},
        {105, "/opt/tolvane-nv/tolvagent.bin.old\0"s, false},
        {106, "/usr/bin/vi\0tolvagent.bin\0"s, false},
        {107, ""s, false},
    };
    for (const Case& c : cases) {
        Process(c.pid, c.commandLine);
        EXPECT_EQ(IsAgentProcess(c.pid, proc.path()), c.agent) << c.pid;
    }
    EXPECT_FALSE(IsAgentProcess(999, proc.path())) << "no such process";
}

TEST_F(ProcessTableTest, NeverTheCallerNorNonPositiveIds)
{
    Process(::getpid(), std::string("/x/tolvagent.bin\0", 17));
    EXPECT_FALSE(IsAgentProcess(::getpid(), proc.path()));
    EXPECT_FALSE(IsTolvauxPid(::getpid()));
    EXPECT_FALSE(IsTolvauxPid(0));
    EXPECT_FALSE(IsTolvauxPid(-1));
}

TEST(PidFileTest, ReadsOnlyAPositiveDecimalId)
{
    TempDir folder;
    struct Case {
        const char* content;
        int expected;  // 0: nothing
    } cases[] = {{"1234", 1234}, {"1234\n", 0}, {"", 0}, {"0", 0}, {"-5", 0}, {"12a", 0}, {"99999999999", 0}};
    for (const Case& c : cases) {
        WriteWholeFile(folder.file("pid"), c.content);
        std::optional<pid_t> pid = ReadPidFile(folder.file("pid"));
        EXPECT_EQ(pid.value_or(0), c.expected) << c.content;
    }
    EXPECT_FALSE(ReadPidFile(folder.file("missing")));

    ASSERT_TRUE(WritePidFile(folder.file("pid"), 4321));
    EXPECT_EQ(ReadWholeFile(folder.file("pid")), "4321");
}

class DatabaseResetTest : public ::testing::Test {
protected:
    TempDir db;

    void File(const std::string& relative)
    {
        fs::create_directories(fs::path(db.file(relative)).parent_path());
        WriteWholeFile(db.file(relative), "data");
    }
};

TEST_F(DatabaseResetTest, FirstRunEmptiesTheStoresOnce)
{
    File("transferInfo/transferInfo");
    File("transferInfo/abc-123/uploadFileInfo");
    File("mftInfo/mftInfo");
    File("key/key");
    File("fileInfo/realTime");

    RemoveDb(db.path());
    EXPECT_FALSE(fs::exists(db.file("transferInfo/transferInfo")));
    EXPECT_FALSE(fs::exists(db.file("transferInfo/abc-123/uploadFileInfo")));
    EXPECT_FALSE(fs::exists(db.file("mftInfo/mftInfo")));
    EXPECT_TRUE(fs::is_directory(db.file("transferInfo/abc-123")));
    EXPECT_TRUE(fs::is_directory(db.file("mftInfo")));
    EXPECT_TRUE(fs::exists(db.file("key/key")));
    EXPECT_TRUE(fs::exists(db.file("fileInfo/realTime")));
    EXPECT_TRUE(fs::exists(db.file("reset")));

    File("transferInfo/transferInfo");
    RemoveDb(db.path());
    EXPECT_TRUE(fs::exists(db.file("transferInfo/transferInfo"))) << "wiped twice";
}

TEST_F(DatabaseResetTest, LinksToOtherFoldersAreNotFollowed)
{
    TempDir outside;
    WriteWholeFile(outside.file("precious"), "keep");
    fs::create_directories(db.file("transferInfo"));
    fs::create_directory_symlink(outside.path(), db.file("transferInfo/link"));

    RemoveDb(db.path());
    EXPECT_TRUE(fs::exists(outside.file("precious")));
    EXPECT_TRUE(fs::exists(db.file("reset")));
}

TEST_F(DatabaseResetTest, MissingStoreFoldersStillSetTheMarker)
{
    RemoveDb(db.path());
    EXPECT_TRUE(fs::exists(db.file("reset")));
}

} // namespace
