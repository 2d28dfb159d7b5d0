// The tray program itself under the test display, started as the agent
// starts it, with the test server standing in for the agent's routes.

#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tray/app/TrayPortFiles.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

std::string FieldOf(const RecordedRequest& request, const std::string& name)
{
    for (const RecordedPart& part : request.parts)
        if (part.name == name)
            return part.value;
    return std::string();
}

class TrayProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(server.started());
        WriteWholeFile(agent.file("tolvtray.pem"), ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile));
    }

    std::unique_ptr<ChildProcess> StartTray(const std::vector<std::string>& fields)
    {
        // The program's path is the first entry, as the agent starts it.
        return std::make_unique<ChildProcess>(std::string(std::getenv("TOLV_BINARY_DIR")) + "/bin/tolvtray.bin",
                                              fields);
    }
    std::vector<std::string> LaunchFields() const
    {
        // No launch user name: the tray then owns "trayport" as well.
        return {agent.path(), agent.path(), std::to_string(server.port()), "", "", "true", "false", "x"};
    }
    // The announced port, once the tray has told the agent.
    int AnnouncedPort()
    {
        const std::vector<RecordedRequest> records = server.WaitForRecords(1);
        if (records.empty() || records[0].path != "/response" || FieldOf(records[0], "_action") != "port")
            return 0;
        EXPECT_EQ(FieldOf(records[0], "_inputUserName"), "");
        return std::atoi(FieldOf(records[0], "_port").c_str());
    }
    std::string PortFile() const { return agent.file(WideToNarrow(TOLVANETRAY_PORT_FILE_NAME)); }
    // The file named by the account's full name, when that names one.
    std::string NamedPortFile() const
    {
        const std::wstring fullName = AccountFullName();
        return IsPlainFolderName(WideToUtf8(fullName)) ? agent.file(WideToUtf8(fullName)) : PortFile();
    }
    static std::string WideToNarrow(const wchar_t* text) { return std::string(text, text + std::wcslen(text)); }

    // Made before TMPDIR changes, so they outlive this test's folders.
    const TestCertificateAuthority& ca = TestCa();
    TempDir agent;
    TempDir home;
    // The single-instance lock and the logs stay in the test's folders.
    ScopedEnv homeEnv{"HOME", home.path()};
    ScopedEnv tmpEnv{"TMPDIR", home.path()};
    TransferTestServer server;
};

TEST_F(TrayProgramTest, AnnouncesItsPortAnswersCommandsAndEndsOnTerminate)
{
    auto tray = StartTray(LaunchFields());
    ASSERT_TRUE(tray->started());
    const int port = AnnouncedPort();
    ASSERT_GE(port, 51000);
    ASSERT_LT(port, 52000);
    EXPECT_EQ(ReadWholeFile(PortFile()), std::to_string(port));
    EXPECT_EQ(ReadWholeFile(NamedPortFile()), std::to_string(port));

    // A second tray of the same user refuses to start.
    auto second = StartTray(LaunchFields());
    int status = 0;
    ASSERT_TRUE(second->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);

    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(R"({"uuid":"1","action":"getVerifyKey","verifyKey":"k"})"));
    EXPECT_EQ(client.Read().data, R"({"value":true})");
    ASSERT_TRUE(client.Send(R"({"uuid":"2","action":"transferStart","transferType":1,"transferId":"t","param":"{}"})"));
    EXPECT_EQ(client.Read().data, "false");  // no job kinds are installed in the program yet
    ASSERT_TRUE(client.Send(R"({"uuid":"3","action":"terminate"})"));
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(boost::filesystem::exists(PortFile()));
    EXPECT_FALSE(boost::filesystem::exists(NamedPortFile()));
}

// The id of the first shown window with that title, found by xdotool within
// its bound; empty when none shows.
std::string FindWindow(const std::string& title)
{
    ChildProcess search("/usr/bin/timeout", {"20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
    std::string line;
    return search.ReadLine(line, 25000) ? line : std::string();
}

// Gives the window the focus and types the key as the keyboard would.
bool PressKey(const std::string& window, const std::string& key)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"windowfocus", "--sync", window}, std::vector<std::string>{"key", key}}) {
        ChildProcess step("/usr/bin/xdotool", arguments);
        int status = 0;
        if (!step.WaitForExit(status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    return true;
}

TEST_F(TrayProgramTest, TheAskResumeQuestionIsAnsweredOnItsConnection)
{
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool";
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    WriteWholeFile(agent.file("existing.bin"), "12345");
    struct Case {
        const char* key;
        std::string answer;
    } cases[] = {
        {"Escape", R"({"isCheckAll":true,"type":5101})"},  // as Cancel
        {"space", R"({"isCheckAll":false,"type":101})"},   // the first button overwrites
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(client.Send(R"({"uuid":"q1","action":"openAskResumeDialog","transferId":"t9","filePath":")" +
                                agent.file("existing.bin") +
                                R"(","autoFileName":"existing (1).bin","fileSize":5,"isResumeDownload":true})"));
        EXPECT_EQ(client.Read().data, "");
        const std::string window = FindWindow("File already exists");
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(PressKey(window, c.key));
        const WebsocketMessage late = client.Read(std::chrono::seconds(20));
        EXPECT_EQ(late.data, "q1#t9#" + c.answer);
    }
    // "terminate" while a question is open: it ends as cancelled and the
    // tray still ends.
    ASSERT_TRUE(client.Send(R"({"uuid":"q2","action":"openAskResumeDialog","transferId":"t9","filePath":"/nowhere"})"));
    EXPECT_EQ(client.Read().data, "");
    ASSERT_FALSE(FindWindow("File already exists").empty());
    ASSERT_TRUE(client.Send(R"({"uuid":"end","action":"terminate"})"));
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TrayProgramTest, SigtermEndsTheTrayByItsExitPath)
{
    auto tray = StartTray(LaunchFields());
    ASSERT_GT(AnnouncedPort(), 0);
    ASSERT_TRUE(boost::filesystem::exists(PortFile()));
    ::kill(tray->pid(), SIGTERM);
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(boost::filesystem::exists(PortFile()));
    EXPECT_FALSE(boost::filesystem::exists(NamedPortFile()));
}

TEST_F(TrayProgramTest, AWrongArgumentCountEndsTheProgramAtOnce)
{
    std::vector<std::string> seven = LaunchFields();
    seven.pop_back();
    seven.erase(seven.begin());  // with the program's path: seven entries
    auto tray = StartTray(seven);
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_TRUE(server.Records().empty());
}

} // namespace
