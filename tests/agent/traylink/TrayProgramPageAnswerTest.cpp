// Every page action that needs the tray gets its one answer, through the
// whole agent program: over the page WebSocket and over "/webpage", when the
// tray cannot start (its program is missing, or it ends before it announces
// its port because it has no display), and for the drop-zone question asked
// with the uuid of the open drop zone. A tray that cannot start is named
// once in the error log, with its path and the reason.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// Far beyond the tray wait of a launch (one 5 s round): only against a hang.
constexpr std::chrono::seconds kAnswerBound{30};

std::string BinaryDir()
{
    const char* dir = std::getenv("TOLV_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A page action over "/webpage": the status and the body.
std::pair<std::string, std::string> Webpage(int port, const std::string& action, const std::string& param)
{
    const ProgramResult result =
        RunProgram("/usr/bin/curl", {"-s", "-m", "60", "-w", "\n%{http_code}", "--data-urlencode",
                                     "_action=" + action, "--data-urlencode", "_param=" + param,
                                     "http://127.0.0.1:" + std::to_string(port) + "/webpage"});
    const std::string::size_type line = result.output.rfind('\n');
    if (line == std::string::npos)
        return {"", result.output};
    return {result.output.substr(line + 1), result.output.substr(0, line)};
}

struct CannotStartRow {
    const char* name;
    // Puts a tray program (or none) into the agent folder.
    std::function<void(const std::string& agentFolder)> prepare;
    // What the error log names once: the reason line's beginning and words
    // it must hold.
    std::string reasonLine;
    std::vector<std::string> reasonHolds;
};

void PrintTo(const CannotStartRow& row, std::ostream* out)
{
    *out << row.name;
}

class TrayProgramCannotStartTest : public ::testing::TestWithParam<CannotStartRow> {};

TEST_P(TrayProgramCannotStartTest, EveryTrayActionGetsItsFailureAnswer)
{
    const CannotStartRow& row = GetParam();
    // The tray needs a display; this agent has none.
    ScopedEnv noDisplay("DISPLAY");
    ScopedEnv noWayland("WAYLAND_DISPLAY");
    AgentProgram agent;
    fs::create_directories(agent.folder().file("agent"));
    row.prepare(agent.folder().file("agent"));
    ASSERT_EQ(agent.Start(), "");
    ASSERT_TRUE(WaitUntil([&] { return LoopbackPortAccepts(agent.httpPort()); }));
    // The agent's own start of the tray has failed once already.
    ASSERT_TRUE(WaitUntil([&] { return agent.ErrorLog().find(row.reasonLine) != std::string::npos; }))
        << agent.ErrorLog();

    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(agent.wsPort()));
    struct Asked {
        const char* message;
        const char* answer;
    } asked[] = {
        {R"({"uuid":"f1","action":"openFileDialog"})",
         R"({"uuid":"f1","action":"openFileDialog","result":{"success":false}})"},
        {R"({"uuid":"d1","action":"showDropZone","dropId":"area"})",
         R"({"uuid":"d1","action":"showDropZone","result":{"success":false}})"},
        {R"({"uuid":"d1","action":"existDropZone"})",
         R"({"uuid":"d1","action":"existDropZone","result":{"success":false}})"},
    };
    for (const Asked& a : asked) {
        ASSERT_TRUE(page.Send(a.message)) << a.message;
        const WebsocketMessage answer = page.Read(kAnswerBound);
        EXPECT_TRUE(answer.ok) << a.message << ": no answer";
        EXPECT_EQ(answer.data, a.answer);
    }

    // "/webpage": the failure answers of the HTTP forms.
    struct HttpAsked {
        const char* action;
        const char* param;
        const char* status;
        const char* body;
    } httpAsked[] = {
        {"openFileDialog", R"({"uuid":"f2","action":"openFileDialog"})", "500", ""},
        {"showDropZone", R"({"uuid":"d2","action":"showDropZone"})", "500", ""},
        {"existDropZone", R"({"uuid":"d2","action":"existDropZone"})", "200", R"({"value":false})"},
    };
    for (const HttpAsked& a : httpAsked) {
        const auto reply = Webpage(agent.httpPort(), a.action, a.param);
        EXPECT_EQ(reply.first, a.status) << a.action;
        EXPECT_EQ(reply.second, a.body) << a.action;
    }

    // Every action and the start-up thread tried the tray again meanwhile:
    // the reason is still there once.
    const std::string log = agent.ErrorLog();
    EXPECT_EQ(Occurrences(log, row.reasonLine), 1u) << log;
    const std::string::size_type at = log.find(row.reasonLine);
    const std::string line = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(agent.folder().file("agent/tolvtray.bin")), std::string::npos) << line;
    for (const std::string& word : row.reasonHolds)
        EXPECT_NE(line.find(word), std::string::npos) << word << " in " << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, TrayProgramCannotStartTest,
                         ::testing::Values(CannotStartRow{"program missing",
                                                          [](const std::string&) {},
                                                          "TolvtrayPath not exist\t",
                                                          {"No such file or directory"}},
                                           CannotStartRow{"no display",
                                                          [](const std::string& agentFolder) {
                                                              fs::copy_file(BinaryDir() + "/bin/tolvtray.bin",
                                                                            agentFolder + "/tolvtray.bin");
                                                              fs::permissions(agentFolder + "/tolvtray.bin",
                                                                              fs::perms(0755));
                                                          },
                                                          "Tolvtray ended before it announced its port\t",
                                                          {"display"}}),
                         [](const ::testing::TestParamInfo<CannotStartRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// With the tray's own command server and dispatch as the tray (no window
// system: it shows no drop zone and answers the question "false").
TEST(TrayProgramDropZoneTest, TheQuestionForTheOpenDropZoneIsAnsweredAsItself)
{
    AgentProgram agent;
    fs::create_directories(agent.folder().file("agent"));
    // A copy: only the agent folder's own program counts as its tray.
    fs::copy_file(BinaryDir() + "/tests/trayserverpeer/tolvtray.bin",
                  agent.folder().file("agent/tolvtray.bin"));
    fs::permissions(agent.folder().file("agent/tolvtray.bin"), fs::perms(0755));
    WriteWholeFile(agent.folder().file("agent/tolvtray.pem"),
                   ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().keyFile));
    ASSERT_EQ(agent.Start(), "");
    const std::string pidFile = agent.folder().file("agent/tray-server-peer.pid");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile); })) << agent.ErrorLog();
    struct EndTray {
        std::string pidFile;
        ~EndTray()
        {
            std::ifstream in(pidFile);
            pid_t pid = 0;
            if (in >> pid && pid > 0)
                ::kill(pid, SIGKILL);
        }
    } endTray{pidFile};

    TlsWebsocketClient page(false);
    ASSERT_TRUE(page.Connect(agent.wsPort()));
    ASSERT_TRUE(page.Send(R"({"uuid":"zone","action":"showDropZone","dropId":"area"})"));
    ASSERT_TRUE(page.Send(R"({"uuid":"zone","action":"existDropZone"})"));
    const WebsocketMessage answer = page.Read(kAnswerBound);
    ASSERT_TRUE(answer.ok) << "the question got no answer\n" << agent.ErrorLog();
    EXPECT_EQ(answer.data, R"({"uuid":"zone","action":"existDropZone","result":{"success":false}})");
    // The drop zone's own request still waits under its uuid: closing it
    // answers nothing that the page would read as the question's.
    ASSERT_TRUE(page.Send(R"({"uuid":"zone","action":"hideDropZone"})"));
    const WebsocketMessage hidden = page.Read(kAnswerBound);
    ASSERT_TRUE(hidden.ok);
    EXPECT_EQ(hidden.data, R"({"uuid":"zone","action":"hideDropZone","result":{"success":true}})");
}

} // namespace
} // namespace tolv::test
