// The tray link's process side: the launch arguments, the port file, the
// launch itself (with a failed exec seen at once) and, with the stand-in
// tray program, the tray manager finding or starting one tray.

#include <gtest/gtest.h>

#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayProcess.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>

#include <dirent.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace tolv::test;

namespace {

std::string StandInTrayProgram()
{
    return std::string(std::getenv("TOLV_BINARY_DIR")) + "/tests/traypeer/tolvtray.bin";
}

// "name=value" lines of the stand-in's record file.
std::map<std::string, std::string> ReadRecord(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The pids of the tray programs started from the agent folder (their first
// argument).
std::vector<pid_t> TraysOf(const std::string& agentFolder)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
        std::string program, first;
        std::getline(file, program, '\0');
        std::getline(file, first, '\0');
        if (program.size() >= 12 && program.compare(program.size() - 12, 12, "tolvtray.bin") == 0 &&
            first == agentFolder && IsProcessAlive(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    if (proc)
        ::closedir(proc);
    return pids;
}

TrayLaunchSettings g_settings;
TrayLaunchSettings TestSettings()
{
    return g_settings;
}

TEST(TrayLaunchArgumentsTest, NineEntriesInOrder)
{
    struct Case {
        const char* name;
        std::string httpsPort;
        std::string host;
        bool showIcon;
        std::wstring user;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all set",
         "5543",
         "https://example.invalid",
         true,
         L"",
         {"tolvtray.bin", "/opt/agent", "/var/db", "5033", "5543", "", "true", "true", "U"}},
        {"no HTTPS port keeps the positions",
         "",
         "h",
         false,
         L"alice",
         {"tolvtray.bin", "/opt/agent", "/var/db", "5033", "", "alice", "false", "true", "U"}},
        {"no host gives no menu",
         "5543",
         "",
         true,
         L"",
         {"tolvtray.bin", "/opt/agent", "/var/db", "5033", "5543", "", "true", "false", "U"}},
        {"user name as UTF-8",
         "",
         "",
         true,
         L"J\u00f6rg",
         {"tolvtray.bin", "/opt/agent", "/var/db", "5033", "", "J\xc3\xb6rg", "true", "false", "U"}},
    };
    for (const Case& c : cases) {
        TrayLaunchSettings settings;
        settings.agentFolder = "/opt/agent";
        settings.databaseFolder = "/var/db";
        settings.httpPort = "5033";
        settings.httpsPort = c.httpsPort;
        settings.host = c.host;
        settings.showTrayIcon = c.showIcon;
        EXPECT_EQ(TrayLaunchArguments(settings, c.user, L"U"), c.expected) << c.name;
    }
}

TEST(TrayPortFileTest, StrictDecimalContentOfTheUsersFile)
{
    TempDir agent;
    struct Case {
        const char* name;
        std::wstring user;
        const char* fileName; // nullptr: no file
        std::string content;
        int expected;
    };
    const std::vector<Case> cases = {
        {"digits", L"", "trayport", "51234", 51234},
        {"line feed after the digits", L"", "trayport", "51234\n", 0},
        {"not a number", L"", "trayport", "abc", 0},
        {"empty", L"", "trayport", "", 0},
        {"missing", L"", nullptr, "", 0},
        {"named by the user", L"alice", "alice", "40001", 40001},
        {"non-ASCII user name as it is", L"J\u00f6rg", "J\xc3\xb6rg", "40002", 40002},
        {"user name leading outside", L"..", nullptr, "", 0},
        {"user name with a slash", L"a/b", nullptr, "", 0},
    };
    for (const Case& c : cases) {
        boost::filesystem::remove(agent.file("trayport"));
        if (c.fileName != nullptr)
            WriteWholeFile(agent.file(c.fileName), c.content);
        EXPECT_EQ(ReadTrayPortFile(agent.path(), c.user), c.expected) << c.name;
    }
    // ".." would name the folder above, "a/b" a file in a sub-folder.
    WriteWholeFile(agent.file("b"), "40003");
    boost::filesystem::create_directory(agent.file("a"));
    WriteWholeFile(agent.file("a/b"), "40003");
    EXPECT_EQ(ReadTrayPortFile(agent.path(), L"a/b"), 0);
}

class TrayExecuteTest : public CapturedLogTest {};

TEST_F(TrayExecuteTest, FailuresAreLoggedAndReportedAtOnce)
{
    TempDir agent;
    const std::string notExecutable = agent.file("tolvtray.bin");
    WriteWholeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    ::chmod(notExecutable.c_str(), 0644);
    struct Case {
        const char* name;
        std::string path;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"empty path", "", "TolvtrayPath empty\r\n"},
        {"missing program", agent.file("missing/tolvtray.bin"),
         "TolvtrayPath not exist\t" + agent.file("missing/tolvtray.bin") + "\tNo such file or directory\r\n"},
        {"exec refused", notExecutable,
         "Tolvtray exec error code (13)\t" + notExecutable + "\tPermission denied\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ExecuteTray(c.path, {"tolvtray.bin"})) << c.name;
        EXPECT_NE(ErrorLog().find(c.logLine), std::string::npos) << c.name << "\n" << ErrorLog();
    }
}

// With the stand-in tray program in a test agent folder; every tray started
// is ended by its pid. Other tests on the machine run trays too: the
// channel only sees the trays of the test's agent folder.
class TrayProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boost::filesystem::copy_file(StandInTrayProgram(), agent.file("tolvtray.bin"));
        ::chmod(agent.file("tolvtray.bin").c_str(), 0755);
        g_settings = TrayLaunchSettings();
        g_settings.agentFolder = agent.path();
        g_settings.databaseFolder = agent.file("db");
        g_settings.httpPort = "5033";
        g_settings.showTrayIcon = true;
        manager = CTolvtrayManager::Instance();
        manager->SetTrayChannel(std::make_shared<CTrayProcessChannel>(TestSettings));
    }
    void TearDown() override
    {
        for (pid_t pid : TraysOf(agent.path())) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        CTolvtrayManager::FreeInstance();
    }

    TempDir agent;
    std::shared_ptr<CTolvtrayManager> manager;
};

TEST_F(TrayProcessTest, LaunchedTrayGetsItsArgumentsAndDefaultSignals)
{
    ScopedEnv record{"TOLV_FAKE_TRAY_RECORD", agent.file("record")};
    // The daemon ignores SIGHUP and SIGCHLD; the launching thread blocks one.
    struct sigaction ignore {
    }, oldHup{}, oldChld{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &oldHup);
    ::sigaction(SIGCHLD, &ignore, &oldChld);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);
    const bool launched = CTrayProcessChannel(TestSettings).LaunchTray(L"");
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::sigaction(SIGCHLD, &oldChld, nullptr);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(WaitUntil([&] { return boost::filesystem::exists(agent.file("record")); }));

    std::map<std::string, std::string> values = ReadRecord(agent.file("record"));
    EXPECT_EQ(values["argc"], "9");
    const std::vector<std::string> expected = {"tolvtray.bin", agent.path(), agent.file("db"), "5033", "", "",
                                               "true",         "false"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(values["arg" + std::to_string(i)], expected[i]) << i;
    EXPECT_EQ(values["arg8"].size(), 36u) << "a launch uuid";
    EXPECT_EQ(values["hup"], "default");
    EXPECT_EQ(values["chld"], "default");
    EXPECT_EQ(values["mask"], "empty");
    EXPECT_TRUE(IsTrayProcessRunning(agent.path()));
    EXPECT_FALSE(IsTrayProcessRunning(agent.file("other")));
    // The same program copied to another agent folder is another file: the
    // running tray is not that folder's.
    boost::filesystem::create_directory(agent.file("other"));
    boost::filesystem::copy_file(agent.file("tolvtray.bin"), agent.file("other/tolvtray.bin"));
    EXPECT_FALSE(IsTrayProcessRunning(agent.file("other")));
}

TEST_F(TrayProcessTest, TwoStartersAtOnceStartOneTray)
{
    const TestCertificateAuthority& ca = TestCa();
    WriteWholeFile(agent.file("tray.pem"), ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile));
    ScopedEnv pem{"TOLV_FAKE_TRAY_PEM", agent.file("tray.pem")};
    // The announcement the "/response" route would make once the tray has
    // written its port file.
    std::thread announcer([&] {
        if (WaitUntil([&] { return ReadTrayPortFile(agent.path(), L"") != 0; })) {
            manager->SetTolvtrayPort(L"", std::to_wstring(ReadTrayPortFile(agent.path(), L"")));
            manager->NotifyRunTrayCondition();
        }
    });
    int ports[2] = {0, 0};
    std::thread first([&] { ports[0] = manager->GetTolvtrayPort(L"", false); });
    std::thread second([&] { ports[1] = manager->GetTolvtrayPort(L"", false); });
    first.join();
    second.join();
    announcer.join();

    EXPECT_NE(ports[0], 0);
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_EQ(TraysOf(agent.path()).size(), 1u);
    // Asked again while it runs: the known port, no launch.
    manager->RunTray(L"");
    EXPECT_EQ(manager->GetTolvtrayPort(L"", true), ports[0]);
    EXPECT_EQ(TraysOf(agent.path()).size(), 1u);
}

TEST_F(TrayProcessTest, RunningTrayWithoutPortFileIsNotStartedAgain)
{
    // Without a certificate the stand-in writes no port file.
    ASSERT_TRUE(CTrayProcessChannel(TestSettings).LaunchTray(L""));
    ASSERT_TRUE(WaitUntil([&] { return TraysOf(agent.path()).size() == 1; }));

    manager->RunTray(L"");
    EXPECT_EQ(manager->GetTolvtrayPort(L"", true), 0);
    EXPECT_EQ(manager->GetTolvtrayPort(L"", false), 0);
    EXPECT_EQ(TraysOf(agent.path()).size(), 1u);

    // The port file written later is found by the next lookup.
    WriteWholeFile(agent.file("trayport"), "51234");
    EXPECT_EQ(manager->GetTolvtrayPort(L"", false), 51234);
}

} // namespace
