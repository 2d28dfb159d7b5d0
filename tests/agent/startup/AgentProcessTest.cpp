#include "agent/startup/AgentProcess.h"
#include "agent/startup/DatabaseReset.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

class ProcessTableTest : public ::testing::Test {
protected:
    TempDir proc;

    // A process entry whose "exe" link names the file it executes (empty: no
    // link, as for a process whose link cannot be read).
    void Process(int pid, const std::string& executable, const std::string& commandLine)
    {
        fs::create_directories(proc.file(std::to_string(pid)));
        WriteWholeFile(proc.file(std::to_string(pid) + "/cmdline"), commandLine);
        if (!executable.empty())
            fs::create_symlink(executable, proc.file(std::to_string(pid) + "/exe"));
    }
};

TEST_F(ProcessTableTest, OnlyTheExecutedFileCounts)
{
    using namespace std::string_literals;
    struct Case {
        int pid;
        std::string executable;
        std::string commandLine;
        bool agent;
    } cases[] = {
        {101, "/opt/tolvane-nv/tolvagent.bin", "/opt/tolvane-nv/tolvagent.bin\0start\0"s, true},
        {102, "/opt/tolvane-nv/tolvagent.bin (deleted)", "tolvagent.bin\0"s, true},
        {103, "/usr/bin/sleep", "/opt/tolvane-nv/tolvagent.bin\0start\0"s, false}, // exec -a
        {104, "/usr/bin/tail", "/usr/bin/tail\0-f\0/var/log/tolvagent.bin\0"s, false},
        {105, "/opt/tolvane-nv/tolvagent.bin.old", "tolvagent.bin\0"s, false},
        {106, "", "/opt/tolvane-nv/tolvagent.bin\0"s, false},
        {107, "/opt/tolvane-nv/tolvagent.bin/", ""s, false},
    };
    for (const Case& c : cases) {
        Process(c.pid, c.executable, c.commandLine);
        EXPECT_EQ(IsAgentProcess(c.pid, proc.path()), c.agent) << c.pid;
    }
    EXPECT_FALSE(IsAgentProcess(999, proc.path())) << "no such process";
}

// A running program, started with the first command-line word of its choice;
// ended by its pid.
class NamedProcess {
public:
    NamedProcess(const std::string& program, const std::string& firstWord)
    {
        std::vector<char*> argv = {const_cast<char*>(firstWord.c_str()), const_cast<char*>("30"), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~NamedProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

TEST(AgentCheckTest, TheCommandLineCannotMakeAnAgent)
{
    NamedProcess pretender("/bin/sleep", "/opt/tolvane-nv/tolvagent.bin");
    ASSERT_GT(pretender.pid(), 0);
    TempDir folder;
    const std::string agentCopy = folder.file("tolvagent.bin");
    fs::copy_file("/bin/sleep", agentCopy);
    fs::permissions(agentCopy, fs::owner_all);
    NamedProcess agent(agentCopy, "sleep");
    ASSERT_GT(agent.pid(), 0);

    EXPECT_FALSE(IsTolvauxPid(pretender.pid()));
    EXPECT_TRUE(IsTolvauxPid(agent.pid()));
}

TEST_F(ProcessTableTest, NeverTheCallerNorNonPositiveIds)
{
    Process(::getpid(), "/x/tolvagent.bin", std::string("/x/tolvagent.bin\0", 17));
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
        int expected; // 0: nothing
    } cases[] = {{"1234", 1234}, {"1234\n", 0}, {"", 0}, {"0", 0}, {"-5", 0}, {"12a", 0}, {"99999999999", 0}};
    for (const Case& c : cases) {
        WriteWholeFile(folder.file("pid"), c.content);
        std::optional<pid_t> pid = ReadPidFile(folder.file("pid"));
        EXPECT_EQ(pid.value_or(0), c.expected) << c.content;
    }
    EXPECT_FALSE(ReadPidFile(folder.file("missing")));

    // Only the first bytes are read: a pid file that never ends is refused
    // at once instead of being read into memory. Read in a child process
    // with little memory, so that reading it all fails there, not here.
    fs::create_symlink("/dev/zero", folder.file("endless"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            ::_exit(ReadPidFile(folder.file("endless")) ? 1 : 0);
        } catch (...) {
            ::_exit(2); // out of memory: it tried to read the whole file
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    WriteWholeFile(folder.file("long"), "1234" + std::string(1 << 20, '5'));
    EXPECT_FALSE(ReadPidFile(folder.file("long")));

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
