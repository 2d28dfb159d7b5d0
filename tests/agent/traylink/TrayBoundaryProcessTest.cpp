// The boundary between the agent daemon and the tray it launches, watched
// from outside through /proc: the real agent program starts the tray's own
// command server (tests/trayserverpeer) as its tray. The tray holds none of
// the agent's descriptors, so a killed agent leaves no listener behind and
// the next one binds its ports; every descriptor of either program is
// close-on-exec; and a process that only carries the tray's name does not
// keep the agent from launching its tray.
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

void StopAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    if (IsProcessAlive(pid))
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The pids of the processes whose first argument is the folder: the trays
// launched for that agent folder.
std::vector<pid_t> TrayProcessesOf(const std::string& folder)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
        std::string program, first;
        std::getline(file, program, '\0');
        std::getline(file, first, '\0');
        if (first == folder)
            pids.push_back(std::stoi(name));
    }
    if (proc)
        ::closedir(proc);
    return pids;
}

class TrayProcessBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The daemons and the trays they launch are adopted by this process,
        // which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        if (program.empty())
            GTEST_SKIP() << "the agent program cannot be located";
        fs::create_directories(folder.file("agent"));
        WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.file("agent") +
                                                          R"(", "logPath": ")" + folder.file("log") +
                                                          R"(", "dest_path": ")" + dest.path() + R"("})");
        ASSERT_TRUE(MakeSelfSignedPem(folder.file("agent/tolvagent.pem")));
        std::set<int> ports;
        while (ports.size() < 3)
            ports.insert(ClosedLoopbackPort());
        auto port = ports.begin();
        httpPort = *port++;
        httpsPort = *port++;
        wsPort = *port;
        WriteWholeFile(folder.file("agent/server.conf"),
                       R"({"num_threads": "4", "listening_ports": ")" + std::to_string(httpPort) +
                           R"(", "ssl_port": ")" + std::to_string(httpsPort) +
                           R"(", "websocket_server_port": )" + std::to_string(wsPort) + "}");
        // The tray's command server under the tray program's name, with the
        // certificate the agent pins.
        fs::copy_file(std::string(std::getenv("TOLV_BINARY_DIR")) + "/tests/trayserverpeer/tolvtray.bin",
                      TrayProgram());
        ::chmod(TrayProgram().c_str(), 0755);
        WriteWholeFile(folder.file("agent/tolvtray.pem"),
                       ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().keyFile));
    }
    void TearDown() override
    {
        for (pid_t pid : daemons)
            StopAndReap(pid);
        for (pid_t pid : TrayProcessesOf(folder.file("agent")))
            StopAndReap(pid);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }

    std::string TrayProgram() const { return folder.file("agent/tolvtray.bin"); }
    std::string PidFile() const { return folder.file("agent/tolvagent.pid"); }
    std::string TrayPidFile() const { return folder.file("agent/tray-server-peer.pid"); }
    std::string ErrorLog() const { return ErrorLogUnder(folder.file("log")); }

    // Runs "start"; the daemon's pid once it has written its pid file.
    pid_t StartAgent()
    {
        const ProgramResult started = RunProgram(program, {"start"});
        std::smatch match;
        if (!std::regex_search(started.output, match, std::regex(R"(child process : \[(\d+)\])"))) {
            ADD_FAILURE() << started.output;
            return -1;
        }
        const pid_t daemon = std::stoi(match[1]);
        daemons.push_back(daemon);
        if (!WaitUntil([&] {
                return ReadWholeFile(PidFile()) == std::to_string(daemon) || !IsProcessAlive(daemon);
            }) ||
            !IsProcessAlive(daemon))
            return -1;
        return daemon;
    }

    // The tray the agent launched, once it listens (its port file).
    pid_t LaunchedTray()
    {
        if (!WaitUntil(
                [&] { return fs::exists(TrayPidFile()) && fs::exists(folder.file("agent/trayport")); }))
            return -1;
        return static_cast<pid_t>(std::atoi(ReadWholeFile(TrayPidFile()).c_str()));
    }

    TempDir folder;
    TempDir dest;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    std::string program = AgentBinaryPath();
    std::vector<pid_t> daemons;
    int httpPort = 0;
    int httpsPort = 0;
    int wsPort = 0;
};

TEST_F(TrayProcessBoundaryTest, TheTrayHoldsNoneOfTheAgentsDescriptorsAndAKilledAgentLeavesItsPortsFree)
{
    const pid_t agent = StartAgent();
    ASSERT_GT(agent, 0) << ErrorLog();
    const pid_t tray = LaunchedTray();
    ASSERT_GT(tray, 0) << ErrorLog();

    // Beyond its standard streams the tray holds only what it opened itself.
    EXPECT_EQ(JoinLines(DescriptorsSharedWith(tray, agent)), "");

    ASSERT_EQ(::kill(agent, SIGKILL), 0);
    StopAndReap(agent);
    ASSERT_TRUE(IsProcessAlive(tray));
    for (int port : {httpPort, httpsPort, wsPort})
        EXPECT_FALSE(LoopbackPortAccepts(port)) << port << " still accepts after the agent was killed";

    // The next agent binds all three and serves.
    const pid_t next = StartAgent();
    ASSERT_GT(next, 0) << ErrorLog();
    for (int port : {httpPort, httpsPort, wsPort})
        EXPECT_TRUE(LoopbackPortAccepts(port)) << port;
    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(wsPort));
    ASSERT_TRUE(page.Send(R"({"uuid":"v","action":"version"})"));
    EXPECT_TRUE(page.Read().ok);
}

TEST_F(TrayProcessBoundaryTest, EveryDescriptorOfTheAgentAndItsTrayIsCloseOnExec)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    const std::string body(300000, 'd');
    WriteWholeFile(server.root().file("one.bin"), body);

    const pid_t agent = StartAgent();
    ASSERT_GT(agent, 0) << ErrorLog();
    const pid_t tray = LaunchedTray();
    ASSERT_GT(tray, 0) << ErrorLog();

    // A page request over HTTP, and a page download over the page WebSocket
    // that the agent runs to its end.
    const ProgramResult info =
        RunProgram("/usr/bin/curl", {"-s", "http://127.0.0.1:" + std::to_string(httpPort) + "/info"});
    EXPECT_NE(info.output.find("version"), std::string::npos) << info.output;
    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(wsPort));
    const std::string files = R"([{"downloadUrl":")" + server.NarrowUrl("/one.bin") +
                              R"(","printFileName":"one.bin","fileSize":)" + std::to_string(body.size()) +
                              "}]";
    ASSERT_TRUE(page.Send(
        R"({"uuid":"d","action":"download","transferID":"fd-1","mode":"NVD","downloadPath":")" + dest.path() +
        R"(","resumeType":"overwrite","sliceSize":65536,"sessionCount":2,"files":)" + files + "}"));
    const WebsocketMessage started = page.Read();
    EXPECT_NE(started.data.find(R"("success":true)"), std::string::npos) << started.data;
    // The state's text sits escaped in the answer's "value".
    const auto finalState = [](const std::string& answer) {
        for (const char* word : {"Complete", "Cancel", "Error"}) {
            if (answer.find(std::string("transferState\\\":\\\"") + word) != std::string::npos)
                return true;
        }
        return false;
    };
    std::string state;
    ASSERT_TRUE(WaitUntil([&] {
        if (!page.Send(R"({"uuid":"s","action":"downloadState","transferID":"fd-1"})"))
            return false;
        state = page.Read().data;
        return finalState(state);
    })) << state;
    EXPECT_NE(state.find("Complete"), std::string::npos) << state << ErrorLog();
    EXPECT_TRUE(ReadWholeFile(dest.file("one.bin")) == body) << "the downloaded file differs";

    // What the agent and the tray opened themselves, not what this test
    // process handed down to the agent's start.
    EXPECT_EQ(JoinLines(DescriptorsPassedOnByExec(agent, ::getpid())), "");
    EXPECT_EQ(JoinLines(DescriptorsPassedOnByExec(tray, ::getpid())), "");
}

// A process of the tray's name that is not the agent folder's tray program
// (a copy of sleep in a folder of its own) does not count as the tray.
TEST_F(TrayProcessBoundaryTest, AProcessThatOnlyCarriesTheTraysNameDoesNotStopTheLaunch)
{
    TempDir decoyFolder;
    const std::string decoy = decoyFolder.file("tolvtray.bin");
    fs::copy_file("/bin/sleep", decoy);
    ::chmod(decoy.c_str(), 0755);
    ChildProcess decoyProcess(decoy, {"600"});
    ASSERT_TRUE(decoyProcess.started());

    const pid_t agent = StartAgent();
    ASSERT_GT(agent, 0) << ErrorLog();
    const pid_t tray = LaunchedTray();
    EXPECT_GT(tray, 0) << "no tray launched\n" << ErrorLog();
    EXPECT_NE(tray, decoyProcess.pid());
}

// The tray's command server out of descriptors, whatever took them: it
// waits for them rather than failing at once round after round, says so
// once, and takes the agent's connections again as soon as they are free.
TEST_F(TrayProcessBoundaryTest, TheTraysCommandServerOutOfDescriptorsSaysSoOnceAndAcceptsWhenTheyAreFree)
{
    const pid_t agent = StartAgent();
    ASSERT_GT(agent, 0) << ErrorLog();
    const pid_t tray = LaunchedTray();
    ASSERT_GT(tray, 0) << ErrorLog();
    const int trayPort = std::atoi(ReadWholeFile(folder.file("agent/trayport")).c_str());
    const std::string pause = "tray command server cannot accept connections";
    const unsigned limit = SoftDescriptorLimitOf(tray);
    // Not one descriptor left for the next connection.
    ASSERT_TRUE(SetSoftDescriptorLimit(tray, static_cast<unsigned>(OpenDescriptors(tray).size())));
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::make_unique<RawConnection>(trayPort));
    // The tray's stand-in names no log folder: it writes below the
    // temporary folder it inherited.
    const auto trayErrors = [] { return ErrorLogUnder(fs::temp_directory_path().string()); };
    EXPECT_TRUE(WaitUntil([&] { return trayErrors().find(pause) != std::string::npos; })) << trayErrors();
    ASSERT_TRUE(SetSoftDescriptorLimit(tray, limit));
    waiting.clear();
    TlsWebsocketClient again;
    EXPECT_TRUE(again.Connect(trayPort));
    const std::string errors = trayErrors();
    EXPECT_EQ(errors.find(pause), errors.rfind(pause)) << errors;
}

} // namespace
} // namespace tolv::test
