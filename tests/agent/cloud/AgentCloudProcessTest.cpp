// The built agent program as a daemon, with a host file naming a cloud
// service on 127.0.0.2 (over ws and over wss): once the tray stand-in it
// launched runs, the agent announces itself to the service, runs the
// service's remote command and answers it in a form that opens with the
// service's key; the service's copies and moves, which the agent makes with
// its own rights, never pass a link another user planted in the
// destination. The suite holds the tray-process lock: the agent launches a
// tray program.
#include "engine/config/TolvagentConfig.h"
#include "tests/agent/cloud/CloudService.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>

namespace tolv::test {
namespace {

std::string MemberOf(const std::string& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(name) && document[name].IsString()
               ? document[name].GetString()
               : std::string();
}

// The pids of the processes whose first argument is the folder (the trays
// the agent started from its folder).
std::vector<pid_t> AgentProcessesOf(const std::string& folder)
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
        if (first == folder)
            pids.push_back(std::stoi(name));
    }
    if (proc)
        ::closedir(proc);
    return pids;
}

void EndAndReap(pid_t pid)
{
    if (IsProcessAlive(pid))
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

class TrayProcessAgentCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The daemon and the tray it launches are adopted by this process,
        // which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        if (program.empty())
            GTEST_SKIP() << "the agent program cannot be located";
        boost::filesystem::create_directories(folder.file("agent"));
        WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.file("agent") +
                                                          R"(", "logPath": ")" + folder.file("log") +
                                                          R"(", "dest_path": ")" + dest.path() +
                                                          R"(", "hostKeyWord": "cloud test"})");
        ASSERT_TRUE(MakeSelfSignedPem(folder.file("agent/tolvagent.pem")));
        const int httpPort = ClosedLoopbackPort();
        int httpsPort = 0;
        do {
            httpsPort = ClosedLoopbackPort();
        } while (httpsPort == httpPort);
        int wsPort = 0;
        do {
            wsPort = ClosedLoopbackPort();
        } while (wsPort == httpPort || wsPort == httpsPort);
        WriteWholeFile(folder.file("agent/server.conf"),
                       R"({"num_threads": "4", "listening_ports": ")" + std::to_string(httpPort) +
                           R"(", "ssl_port": ")" + std::to_string(httpsPort) +
                           R"(", "websocket_server_port": )" + std::to_string(wsPort) + "}");
        // The tray stand-in serves its link and writes its port file.
        const std::string tray = folder.file("agent/tolvtray.bin");
        boost::filesystem::copy_file(
            std::string(std::getenv("TOLV_BINARY_DIR")) + "/tests/traypeer/tolvtray.bin", tray);
        ::chmod(tray.c_str(), 0755);
        const TestCertificateAuthority& ca = TestCa();
        WriteWholeFile(folder.file("tray.pem"), ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile));
    }
    // The host file the daemon reads: the service and a linked device.
    void StartService(bool tls)
    {
        service = std::make_unique<CloudService>(tls, CloudService::Script());
        ASSERT_TRUE(service->Started()) << service->Error();
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        ASSERT_TRUE(config->Parse());
        config->SetHost(service->Url());
        config->SetUniqueId("dev-e2e");
        CTolvagentConfig::FreeInstance();
    }
    void TearDown() override
    {
        if (daemon > 0) {
            RunProgram(program, {"stop"});
            WaitUntil([&] { return !IsProcessAlive(daemon); });
            EndAndReap(daemon);
        }
        for (pid_t pid : AgentProcessesOf(folder.file("agent")))
            EndAndReap(pid);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }

    // The "data" object of the first message that answers the uuid.
    std::string AnswerOf(const std::string& uuid)
    {
        for (const std::string& message : service->Messages()) {
            const std::string data = EnvelopeData(message);
            if (MemberOf(data, "uuid") == uuid)
                return data;
        }
        return std::string();
    }

    void StartAgent();
    void RunRemoteCommand(const std::string& uuid, const std::string& action, const std::string& param,
                          std::string& envelope);
    void AnnouncesItselfAndAnswersARemoteCommand();

    TempDir folder;
    TempDir dest;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    ScopedEnv trayPem{"TOLV_FAKE_TRAY_PEM", folder.file("tray.pem")};
    std::string program = AgentBinaryPath();
    std::unique_ptr<CloudService> service;
    pid_t daemon = -1;
    std::string agentKey;
};

// The daemon started and announced to the service; agentKey is its key.
void TrayProcessAgentCloudTest::StartAgent()
{
    ProgramResult started = RunProgram(program, {"start"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(started.output, match, std::regex(R"(child process : \[(\d+)\])")))
        << started.output;
    daemon = std::stoi(match[1]);

    ASSERT_TRUE(service->WaitFor([&] { return !service->Events("websocket_connect").empty(); }))
        << ErrorLogUnder(folder.file("log"));
    agentKey = MemberOf(service->Events("websocket_connect").front(), "key");
    ASSERT_FALSE(agentKey.empty());
}

// The service's command with the parameter object (as JSON text), answered;
// the envelope of the answer, opened.
void TrayProcessAgentCloudTest::RunRemoteCommand(const std::string& uuid, const std::string& action,
                                                 const std::string& param, std::string& envelope)
{
    const std::string command = R"({"uuid":")" + uuid + R"(","action":")" + action +
                                R"(","deviceId":"dev-e2e","param":)" + JsonQuoted(param) + "}";
    service->Emit("dev-e2e", service->EncryptFor(agentKey, command));
    ASSERT_TRUE(service->WaitFor([&] { return !AnswerOf(uuid).empty(); }))
        << ErrorLogUnder(folder.file("log"));
    bool failed = true;
    envelope = service->Decrypt(MemberOf(AnswerOf(uuid), "data"), failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(MemberOf(envelope, "deviceId"), "dev-e2e");
}

void TrayProcessAgentCloudTest::AnnouncesItselfAndAnswersARemoteCommand()
{
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    std::string envelope;
    ASSERT_NO_FATAL_FAILURE(RunRemoteCommand("e2e-1", "getDefaultPathOfTarget", "{}", envelope));
    EXPECT_EQ(MemberOf(envelope, "result"), dest.path());
}

TEST_F(TrayProcessAgentCloudTest, TheAgentAnnouncesItselfAndAnswersARemoteCommand)
{
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    AnnouncesItselfAndAnswersARemoteCommand();
}

// Over TLS, the service's certificate chaining to the authority that
// SSL_CERT_FILE names (inherited by the daemon).
TEST_F(TrayProcessAgentCloudTest, TheAgentAnnouncesItselfAndAnswersARemoteCommandOverTls)
{
    ScopedEnv trust("SSL_CERT_FILE", TestCa().caFile);
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    AnnouncesItselfAndAnswersARemoteCommand();
}

// The service copies and moves a folder of this user's into a folder that
// "nobody" may write too, where "nobody" planted a link, beforehand, to a
// folder only this user may write: the agent, acting with its own rights,
// refuses each step that would pass the link, and nothing appears behind
// it; what it may not move stays where it was.
TEST_F(TrayProcessAgentCloudTest, TheServicesCopiesAndMovesNeverPassALinkPlantedInTheDestination)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: \"nobody\" plants the links";
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    TempDir shared;
    TempDir own;
    MakeReachableForOthers(shared.path());
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    struct Case {
        const char* label;
        const char* action;
        const char* extra;  // more members of the parameter object
        const char* folder; // the moved or copied folder, below own
        const char* link;   // the link "nobody" plants, below shared
    } cases[] = {
        {"a copy over the folder's own name", "copyFiles", R"(,"overwrite":true)", "copied", "copied"},
        {"a copy into a folder of nobody's", "copyFiles", R"(,"overwrite":true)", "merged", "merged/sub"},
        {"a move onto the folder's own name", "cutFiles", "", "moved", "moved"},
        {"a move into a folder of nobody's", "cutFiles", "", "joined", "joined/sub"},
    };
    int uuid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string outside = own.file(std::string("outside-") + c.folder);
        boost::filesystem::create_directories(outside);
        ASSERT_EQ(::chmod(outside.c_str(), 0700), 0);
        const std::string source = own.file(c.folder);
        boost::filesystem::create_directories(source + "/sub");
        WriteWholeFile(source + "/sub/planted.txt", "the agent's bytes");
        const std::string link = shared.file(c.link);
        if (link.rfind('/') > shared.path().size()) {
            ASSERT_EQ(RunAsNobody({"mkdir", "-m", "0777", link.substr(0, link.rfind('/'))}).exitCode, 0);
        }
        ASSERT_EQ(RunAsNobody({"ln", "-s", outside, link}).exitCode, 0);
        std::string envelope;
        ASSERT_NO_FATAL_FAILURE(RunRemoteCommand("links-" + std::to_string(++uuid), c.action,
                                                 R"({"value":[)" + JsonQuoted(source) + R"(],"dest":)" +
                                                     JsonQuoted(shared.path()) + c.extra + "}",
                                                 envelope));
        const std::string result = MemberOf(envelope, "result");
        EXPECT_NE(result.find(R"("value":false)"), std::string::npos) << envelope;
        EXPECT_TRUE(boost::filesystem::is_empty(outside)) << "written behind the link";
        EXPECT_EQ(ReadWholeFile(source + "/sub/planted.txt"), "the agent's bytes");
    }
}

} // namespace
} // namespace tolv::test
