// Runs the built agent program as a daemon in a configuration folder of its
// own and watches it from outside: output, pid file, process table.
#include "common/log/TolvLog.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tolv::test::AgentBinaryPath;
using tolv::test::ClosedLoopbackPort;
using tolv::test::IsProcessAlive;
using tolv::test::kNobody;
using tolv::test::LoopbackPortAccepts;
using tolv::test::MakeReachableForOthers;
using tolv::test::MakeSelfSignedPem;
using tolv::test::ProcessListensOn;
using tolv::test::ProgramResult;
using tolv::test::ReadWholeFile;
using tolv::test::RunAsNobody;
using tolv::test::RunProgram;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WaitUntil;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

// True once the signal no longer waits for the process: a thread of it has
// taken it (its handler ran, or its default action). A process that is gone
// has no signal waiting either.
bool SignalTaken(pid_t pid, int signalNumber)
{
    const std::uint64_t bit = std::uint64_t{1} << (signalNumber - 1);
    return WaitUntil([&] {
        const std::string status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
        const std::string::size_type at = status.find("\nShdPnd:");
        if (at == std::string::npos)
            return true;
        return (std::stoull(status.substr(at + 8), nullptr, 16) & bit) == 0;
    });
}

class AgentDaemonTest : public ::testing::Test {
protected:
    TempDir folder;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    std::string program = AgentBinaryPath();
    std::vector<pid_t> daemons;

    void SetUp() override
    {
        // The "start" process exits after forking the daemon. As subreaper this
        // test process adopts the daemon instead of init, so it can reap it:
        // an init that does not reap would otherwise keep it as a zombie.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        if (program.empty())
            GTEST_SKIP() << "the agent program cannot be located";
        ASSERT_TRUE(fs::exists(program)) << program;
        fs::create_directories(folder.file("agent"));
        WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.file("agent") +
                                                          R"(", "logPath": ")" + folder.file("log") +
                                                          R"("})");
        // Each agent gets its certificate and main ports of its own.
        ASSERT_TRUE(MakeSelfSignedPem(folder.file("agent/tolvagent.pem")));
        httpPort = ClosedLoopbackPort();
        do {
            httpsPort = ClosedLoopbackPort();
        } while (httpsPort == httpPort);
        wsPort = ClosedLoopbackPort();
        WriteWholeFile(folder.file("agent/server.conf"),
                       R"({"num_threads": "4", "listening_ports": ")" + std::to_string(httpPort) +
                           R"(", "ssl_port": ")" + std::to_string(httpsPort) +
                           R"(", "websocket_server_port": )" + std::to_string(wsPort) + "}");
    }

    // No daemon outlives its test, and none is left unreaped.
    void TearDown() override
    {
        for (pid_t pid : daemons) {
            if (IsProcessAlive(pid))
                ::kill(pid, SIGKILL);
            pid_t reaped;
            while ((reaped = ::waitpid(pid, nullptr, 0)) < 0 && errno == EINTR) {
            }
            EXPECT_EQ(reaped, pid) << "daemon not reaped";
        }
        // Anything the daemons started and left behind was adopted as well.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }

    std::string PidFile() const { return folder.file("agent/tolvagent.pid"); }

    // Everything the daemons wrote to the error log.
    std::string ErrorLog() const { return tolv::test::ErrorLogUnder(folder.file("log")); }

    // The exit status of a daemon that ended by itself.
    int ExitStatusOf(pid_t daemon)
    {
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(daemon, &status, 0)) < 0 && errno == EINTR) {
        }
        daemons.erase(std::remove(daemons.begin(), daemons.end(), daemon), daemons.end());
        return reaped == daemon && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int httpPort = 0;
    int httpsPort = 0;
    int wsPort = 0;

    // Runs "start" and returns the daemon's pid from the printed line.
    pid_t Start()
    {
        ProgramResult started = RunProgram(program, {"start"});
        std::smatch match;
        std::regex line(R"(child process : \[(\d+)\] - parent process : \[(\d+)\]\n)");
        EXPECT_TRUE(std::regex_search(started.output, match, line)) << started.output;
        EXPECT_EQ(started.exitCode, 0) << started.output;
        if (match.empty())
            return -1;
        pid_t child = std::stoi(match[1]);
        daemons.push_back(child);
        EXPECT_NE(child, std::stoi(match[2]));
        EXPECT_NE(started.output.find("process : [" + match[1].str() + "]\n"), std::string::npos)
            << started.output;
        return child;
    }

    bool PidFileNames(pid_t pid) const { return ReadWholeFile(PidFile()) == std::to_string(pid); }
};

TEST_F(AgentDaemonTest, StartRefuseSecondIgnoreInterruptStop)
{
    WriteWholeFile(folder.file("agent/transferInfo/transferInfo"), "old");
    fs::create_directories(folder.file("agent/mftInfo/sub"));
    WriteWholeFile(folder.file("agent/mftInfo/sub/mftInfo"), "old");

    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); })) << ReadWholeFile(PidFile());

    // The first start with this database folder wiped the stores once.
    EXPECT_TRUE(fs::exists(folder.file("agent/reset")));
    EXPECT_NE(ReadWholeFile(folder.file("agent/transferInfo/transferInfo")), "old");
    EXPECT_FALSE(fs::exists(folder.file("agent/mftInfo/sub/mftInfo")));
    EXPECT_TRUE(fs::is_directory(folder.file("agent/mftInfo/sub")));

    ProgramResult second = RunProgram(program, {"start"});
    EXPECT_EQ(second.output, "tolvagent : [" + std::to_string(daemon) + "] unable to execute tolvagent\n");
    EXPECT_NE(second.exitCode, 0);
    EXPECT_TRUE(PidFileNames(daemon));

    ASSERT_EQ(::kill(daemon, SIGINT), 0);
    ASSERT_TRUE(SignalTaken(daemon, SIGINT));
    EXPECT_TRUE(IsProcessAlive(daemon)) << "SIGINT stopped the agent";
    EXPECT_TRUE(PidFileNames(daemon));

    ProgramResult stopped = RunProgram(program, {"stop"});
    EXPECT_EQ(stopped.output, "tolvagent : [" + std::to_string(daemon) + "] Stop\ntolvagent : [" +
                                  std::to_string(daemon) + "] Stopped\n");
    EXPECT_EQ(stopped.exitCode, 0);
    // "stop" returns once the agent has ended.
    EXPECT_FALSE(IsProcessAlive(daemon));
    EXPECT_FALSE(fs::exists(PidFile())) << "pid file left after shutdown";

    ProgramResult idle = RunProgram(program, {"stop"});
    EXPECT_EQ(idle.output, "");
    EXPECT_EQ(idle.exitCode, 0);
}

// "stop" waits for the agent to end and its lock to be let go, so a start
// right after it starts a new agent instead of refusing itself as a second
// one; the new agent answers at once.
TEST_F(AgentDaemonTest, AStartRightAfterAStopStartsTheAgent)
{
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); })) << ErrorLog();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramResult stopped = RunProgram(program, {"stop"});
        EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
        EXPECT_FALSE(IsProcessAlive(daemon)) << stopped.output;
        const pid_t next = Start();
        ASSERT_GT(next, 0) << ErrorLog();
        ASSERT_TRUE(WaitUntil([&] { return PidFileNames(next); })) << ErrorLog();
        EXPECT_TRUE(ProcessListensOn(next, httpPort)) << ErrorLog();
        daemon = next;
    }
}

// The page server keeps serving through SIGINT, and a page still connected
// does not hold up the agent's stop.
TEST_F(AgentDaemonTest, PageServerOutlivesSigintAndEndsWithTheAgent)
{
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); }));
    const std::string version = R"({"uuid":"v","action":"version"})";
    for (bool useTls : {false, true}) {
        tolv::test::TlsWebsocketClient page(useTls);
        ASSERT_TRUE(WaitUntil([&] { return ProcessListensOn(daemon, wsPort) && page.Connect(wsPort); }))
            << (useTls ? "wss" : "ws");
        ASSERT_TRUE(page.Send(version));
        EXPECT_TRUE(page.Read().ok);
    }

    tolv::test::TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(wsPort));
    ASSERT_EQ(::kill(daemon, SIGINT), 0);
    ASSERT_TRUE(SignalTaken(daemon, SIGINT));
    ASSERT_TRUE(page.Send(version));
    EXPECT_NE(page.Read().data.find("2.3.4.544"), std::string::npos) << "served after SIGINT";

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    EXPECT_FALSE(page.Read(std::chrono::seconds(20)).ok) << "the session is closed at the stop";
    EXPECT_EQ(ExitStatusOf(daemon), 0);
    EXPECT_EQ(ErrorLog().find("page WebSocket server"), std::string::npos) << ErrorLog();
}

TEST_F(AgentDaemonTest, StartsAtTheSameMomentLeaveOneAgent)
{
    constexpr int kStarts = 4;
    std::vector<ProgramResult> results(kStarts);
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarts; ++i)
        starters.emplace_back([&, i] { results[i] = RunProgram(program, {"start"}); });
    for (std::thread& starter : starters)
        starter.join();

    std::regex started(R"(child process : \[(\d+)\] - parent process : \[\d+\]\n)");
    std::regex refused(R"(^tolvagent : \[\d+\] unable to execute tolvagent\n$)");
    int refusals = 0;
    for (const ProgramResult& result : results) {
        std::smatch match;
        if (std::regex_search(result.output, match, started))
            daemons.push_back(std::stoi(match[1]));
        else if (std::regex_search(result.output, refused))
            ++refusals;
        else
            ADD_FAILURE() << result.output;
    }
    ASSERT_EQ(daemons.size(), 1u) << "agents started: " << daemons.size();
    EXPECT_EQ(refusals, kStarts - 1);
    const pid_t daemon = daemons.front();
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); }));
    EXPECT_TRUE(IsProcessAlive(daemon));
    EXPECT_EQ(ReadWholeFile(folder.file("agent/tolvagent.lock")), std::to_string(daemon));

    // Once the agent is gone its lock goes with it, and the next start runs.
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_EQ(::waitpid(daemon, nullptr, 0), daemon);
    daemons.clear();
    const pid_t next = Start();
    ASSERT_GT(next, 0);
    EXPECT_TRUE(WaitUntil([&] { return PidFileNames(next); }));
}

// A pid file whose process does not hold the agent's lock is stale, whoever
// holds that pid now: a process of another program, or one whose program is
// named as the agent's (pids come round quickly after a kill -9). "stop"
// leaves it alone and "start" starts the agent and replaces the file.
TEST_F(AgentDaemonTest, StalePidFileIsReplaced)
{
    // A program named as the agent's that is no agent: sleep, copied.
    fs::create_directories(folder.file("standin"));
    const std::string standInProgram = folder.file("standin/tolvagent.bin");
    fs::copy_file("/bin/sleep", standInProgram);
    tolv::test::ChildProcess standIn(standInProgram, {"600"});
    ASSERT_TRUE(standIn.started());
    ASSERT_TRUE(WaitUntil([&] {
        return fs::read_symlink("/proc/" + std::to_string(standIn.pid()) + "/exe").string() == standInProgram;
    }));

    const struct {
        const char* holder;
        pid_t pid;
    } rows[] = {
        {"this test process", ::getpid()},
        {"a process whose program is named tolvagent.bin", standIn.pid()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.holder);
        WriteWholeFile(PidFile(), std::to_string(row.pid));
        ProgramResult notStopped = RunProgram(program, {"stop"});
        EXPECT_EQ(notStopped.output, "");
        EXPECT_EQ(notStopped.exitCode, 0);
        EXPECT_TRUE(IsProcessAlive(row.pid));

        pid_t daemon = Start();
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); })) << ErrorLog();
        EXPECT_TRUE(fs::exists(folder.file("agent/key/key")));

        ProgramResult stopped = RunProgram(program, {"stop"});
        EXPECT_EQ(stopped.output, "tolvagent : [" + std::to_string(daemon) + "] Stop\ntolvagent : [" +
                                      std::to_string(daemon) + "] Stopped\n");
        EXPECT_FALSE(IsProcessAlive(daemon));
        EXPECT_FALSE(fs::exists(PidFile()));
        EXPECT_TRUE(IsProcessAlive(row.pid));
    }
}

// The four global transfer-state stores are made at start-up and closed,
// their logs checkpointed, at shutdown.
TEST_F(AgentDaemonTest, TransferStateStoresLiveWithTheAgent)
{
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); }));
    for (const char* store : {"transferInfo", "downloadResumeFileInfo", "domain", "relay"}) {
        const std::string file = folder.file(std::string("agent/transferInfo/") + store);
        EXPECT_EQ(ReadWholeFile(file).substr(0, 16), std::string("SQLite format 3\0", 16)) << store;
        EXPECT_TRUE(fs::exists(file + "-wal")) << store;
    }
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsProcessAlive(daemon); }));
    for (const char* store : {"transferInfo", "downloadResumeFileInfo", "domain", "relay"}) {
        EXPECT_FALSE(fs::exists(folder.file(std::string("agent/transferInfo/") + store + "-wal"))) << store;
    }
}

TEST_F(AgentDaemonTest, LocalServerListensAndBindsAgainAtOnce)
{
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); }));
    // The pid file is written once the local server runs.
    EXPECT_TRUE(ProcessListensOn(daemon, httpPort));
    EXPECT_TRUE(ProcessListensOn(daemon, httpsPort));
    // An answer after which the agent closes leaves its side of the
    // connection waiting (TIME_WAIT) when the agent stops.
    ProgramResult answered =
        RunProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Connection: close",
                                     "http://127.0.0.1:" + std::to_string(httpPort) + "/none"});
    EXPECT_EQ(answered.output, "404");

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsProcessAlive(daemon); }));
    EXPECT_FALSE(LoopbackPortAccepts(httpPort));

    // Connections of the first agent may still linger; the next one binds.
    pid_t next = Start();
    ASSERT_GT(next, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(next); })) << ErrorLog();
    EXPECT_TRUE(ProcessListensOn(next, httpPort));
}

// A launcher that leaves descriptors open without close-on-exec (a pipe it
// waits on, a file, a socket, one far above the others) hands the agent
// none of them: the daemon holds only what it opened itself, and the
// launcher's pipe reaches its end once the launcher lets go of it.
TEST_F(AgentDaemonTest, TheDaemonKeepsNothingItsLauncherLeftOpen)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, 0), 0);
    const int file = ::open(folder.file("launcher-file").c_str(), O_WRONLY | O_CREAT, 0600);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int high = ::fcntl(file, F_DUPFD, 200);
    for (int fd : {file, socket, high})
        ASSERT_GE(fd, 0);

    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidFileNames(daemon); })) << ErrorLog();
    EXPECT_EQ(tolv::test::JoinLines(tolv::test::DescriptorsSharedWith(daemon, ::getpid())), "");
    for (int fd : {pipeEnds[1], file, socket, high})
        ::close(fd);
    ASSERT_EQ(::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK), 0);
    char byte;
    EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 0) << "the daemon still holds the launcher's pipe";
    ::close(pipeEnds[0]);
}

TEST_F(AgentDaemonTest, WithoutCertificateOrMainPortTheAgentEnds)
{
    fs::remove(folder.file("agent/tolvagent.pem"));
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    EXPECT_NE(ExitStatusOf(daemon), 0);
    EXPECT_FALSE(fs::exists(PidFile()));
    EXPECT_NE(ErrorLog().find("tolvagent.pem - certificate and private key cannot be loaded"),
              std::string::npos)
        << ErrorLog();
    EXPECT_NE(ErrorLog().find(" - Server Error"), std::string::npos) << ErrorLog();

    ASSERT_TRUE(MakeSelfSignedPem(folder.file("agent/tolvagent.pem")));
    {
        tolv::test::BusyPort busy(httpPort);
        ASSERT_TRUE(busy.held());
        daemon = Start();
        ASSERT_GT(daemon, 0);
        EXPECT_NE(ExitStatusOf(daemon), 0);
    }
    EXPECT_FALSE(fs::exists(PidFile()));
    EXPECT_NE(ErrorLog().find("cannot bind to " + std::to_string(httpPort)), std::string::npos) << ErrorLog();
}

TEST_F(AgentDaemonTest, DaemonWithoutConfigurationEnds)
{
    fs::remove(folder.file("tolvagent.conf"));
    pid_t daemon = Start();
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(daemon); }));
    EXPECT_FALSE(fs::exists(PidFile()));

    ProgramResult stopped = RunProgram(program, {"stop"});
    EXPECT_EQ(stopped.output, "");
    EXPECT_NE(stopped.exitCode, 0);
}

// Before it has read a configuration (none, or a broken one) the agent logs
// into "TOLVANE" in the temporary folder, a sticky folder where any local
// user may take that name first: with a folder of their own, where they
// would read root's lines, holding links under the day's log names to a
// file only root may write, or with a link in the folder's place. The root
// agent writes through no such link and into no folder of another user's:
// its early lines go to a private folder of its own, and a folder of its
// own that an earlier run left open is closed again.
TEST_F(AgentDaemonTest, EarlyLinesGoOnlyIntoAFolderOfTheAgentsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: another local user plants the folder";
    TempDir place;
    MakeReachableForOthers(place.path());
    const TolvLogTime now = CTolvLog::GetLocalTime();
    TolvLogTime tomorrow = now;
    tomorrow.day += 1; // a name the day may turn to meanwhile; no such day is harmless
    const auto asNobody = [](const std::vector<std::string>& command) {
        const ProgramResult result = RunAsNobody(command);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    };
    // What root alone may write or enter, and the temporary folder, of one case.
    struct Place {
        std::string temporary;
        std::string rootsFile;
        std::string closed;
    };
    // Another user's folder in the agent's place, and what it holds under
    // the day's error log names.
    enum class Holding { Nothing, LinksToRootsFile, FilesOfTheirs };
    const auto plantedFolder = [&](const Place& at, Holding holding) {
        asNobody({"mkdir", at.temporary + "/TOLVANE"});
        for (const TolvLogTime& day : {now, tomorrow}) {
            const std::string name =
                at.temporary + "/TOLVANE/" + CTolvLog::GetDailyFileName(LOG_LEVEL_ERROR, day);
            if (holding == Holding::LinksToRootsFile)
                asNobody({"ln", "-s", at.rootsFile, name});
            if (holding == Holding::FilesOfTheirs)
                asNobody({"install", "-m", "0666", "/dev/null", name});
        }
    };
    const struct {
        std::string label;
        std::string configuration; // the file's text; empty: no file
        std::function<void(const Place&)> plant;
    } cases[] = {
        {"another user's folder with links to a file only root may write", "{",
         [&](const Place& at) { plantedFolder(at, Holding::LinksToRootsFile); }},
        {"another user's folder with the day's files of theirs", "",
         [&](const Place& at) { plantedFolder(at, Holding::FilesOfTheirs); }},
        {"another user's folder", "", [&](const Place& at) { plantedFolder(at, Holding::Nothing); }},
        {"a link to a folder only root may enter", "{",
         [&](const Place& at) {
             asNobody({"ln", "-s", at.closed, at.temporary + "/TOLVANE"});
         }},
        {"the agent's own folder left open", "",
         [&](const Place& at) {
             fs::create_directories(at.temporary + "/TOLVANE");
             ::chmod((at.temporary + "/TOLVANE").c_str(), 0755);
         }},
        {"no folder", "{", [](const Place&) {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string base = place.file("case-" + std::to_string(++index));
        const Place at{base + "/tmp", base + "/rootsOwn.txt", base + "/closed"};
        fs::create_directories(at.temporary);
        ::chmod(at.temporary.c_str(), 01777);
        WriteWholeFile(at.rootsFile, "root's own\n");
        ::chmod(at.rootsFile.c_str(), 0600);
        fs::create_directories(at.closed);
        ::chmod(at.closed.c_str(), 0700);
        c.plant(at);
        if (c.configuration.empty())
            fs::remove(folder.file("tolvagent.conf"));
        else
            WriteWholeFile(folder.file("tolvagent.conf"), c.configuration);

        pid_t daemon = -1;
        {
            const ScopedEnv temporaryFolder("TMPDIR", at.temporary);
            daemon = Start();
        }
        ASSERT_GT(daemon, 0);
        EXPECT_NE(ExitStatusOf(daemon), 0);

        EXPECT_EQ(ReadWholeFile(at.rootsFile), "root's own\n") << "written through a link";
        EXPECT_TRUE(fs::is_empty(at.closed)) << "written through a link";
        // Each file that holds the agent's line, and the folder it is in,
        // are root's alone; a folder of another user's holds none of them.
        int found = 0;
        for (fs::recursive_directory_iterator it(at.temporary), end; it != end; ++it) {
            struct stat status {};
            if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                ReadWholeFile(it->path().string()).find("tolvagentConfig.Parse error") == std::string::npos)
                continue;
            ++found;
            struct stat parent {};
            ASSERT_EQ(::lstat(it->path().parent_path().c_str(), &parent), 0);
            EXPECT_TRUE(S_ISDIR(parent.st_mode)) << it->path();
            EXPECT_EQ(parent.st_uid, 0u) << it->path();
            EXPECT_EQ(parent.st_mode & 07777, 0700u) << it->path();
            EXPECT_EQ(status.st_uid, 0u) << it->path();
            EXPECT_EQ(status.st_mode & 07777, 0600u) << it->path();
            EXPECT_NE(RunAsNobody({"cat", it->path().string()}).exitCode, 0) << it->path();
        }
        EXPECT_EQ(found, 1) << "the early line is kept once";
    }
}

TEST_F(AgentDaemonTest, CommandLineWords)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{}, "Command Error\n"},
        {{"start", "stop"}, "Command Error\n"},
        {{"restart"}, "restart\n"},
        {{"START"}, "START\n"},
    };
    for (const Case& c : cases) {
        ProgramResult result = RunProgram(program, c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_NE(result.exitCode, 0) << c.output;
    }
}

} // namespace
