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
#include <sstream>
#include <thread>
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

// Everything the program prints, up to its end.
std::string OutputOf(const std::string& program, const std::vector<std::string>& arguments)
{
    ChildProcess child(program, arguments);
    std::string all;
    std::string line;
    while (child.ReadLine(line))
        all += line + "\n";
    int status = 0;
    child.WaitForExit(status);
    return all;
}

// Left, top, width and height of a window, from xdotool.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry GeometryOf(const std::string& window)
{
    Geometry geometry;
    std::istringstream lines(OutputOf("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X")
            geometry.x = value;
        else if (name == "Y")
            geometry.y = value;
        else if (name == "WIDTH")
            geometry.width = value;
        else if (name == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

// The colour of one screen pixel as "#RRGGBB".
std::string PixelAt(int x, int y)
{
    const std::string text = OutputOf("/usr/bin/import", {"-window", "root", "-crop",
                                                          "1x1+" + std::to_string(x) + "+" + std::to_string(y), "txt:-"});
    // The second line reads "0,0: (r,g,b)  #RRGGBB  ...", or with 16-bit
    // channels "#RRRRGGGGBBBB".
    const std::size_t hash = text.find("  #");
    if (hash == std::string::npos)
        return std::string();
    const std::size_t end = text.find_first_of(" \n", hash + 3);
    const std::string digits = text.substr(hash + 3, end == std::string::npos ? std::string::npos : end - hash - 3);
    if (digits.size() == 12)
        return "#" + digits.substr(0, 2) + digits.substr(4, 2) + digits.substr(8, 2);
    return "#" + digits;
}

bool RunXdotool(const std::vector<std::string>& arguments)
{
    ChildProcess step("/usr/bin/xdotool", arguments);
    int status = 0;
    return step.WaitForExit(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A display of its own with a window manager whose taskbar holds a
// notification area, as on a desktop.
class TrayOnDesktopTest : public TrayProgramTest {
protected:
    void SetUp() override
    {
        TrayProgramTest::SetUp();
        if (IsSkipped())
            return;
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/icewm", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/import"})
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << "no " << tool;
        xvfb = std::make_unique<ChildProcess>("/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                                        "1280x1024x24", "-nolisten", "tcp"});
        std::string number;
        ASSERT_TRUE(xvfb->ReadLine(number));
        display = std::make_unique<ScopedEnv>("DISPLAY", ":" + number);
        icewm = std::make_unique<ChildProcess>("/usr/bin/icewm", std::vector<std::string>{});
        for (int i = 0; i < 200 && !HasWindowNamed("SystemTray"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(HasWindowNamed("SystemTray"));
    }
    void TearDown() override
    {
        icewm.reset();
        display.reset();
        xvfb.reset();
    }

    static std::string WindowTree() { return OutputOf("/usr/bin/xwininfo", {"-root", "-tree"}); }
    static bool HasWindowNamed(const std::string& name) { return WindowTree().find('"' + name + '"') != std::string::npos; }
    // The bottom edge of the screen's free area: the top of the taskbar.
    static int TaskbarTop()
    {
        std::istringstream lines(WindowTree());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"TaskBar\": (\"icewm\"") == std::string::npos)
                continue;
            const std::size_t plus = line.rfind('+');
            return std::atoi(line.c_str() + plus + 1);
        }
        return 0;
    }
    // The status frame, once shown.
    static std::string StatusFrame() { return FindWindow("^tolvtray$"); }

    std::unique_ptr<ChildProcess> xvfb;
    std::unique_ptr<ScopedEnv> display;
    std::unique_ptr<ChildProcess> icewm;
};

TEST_F(TrayOnDesktopTest, TheIconSitsInTheTrayHostAndStatusFramesShowAboveTheTaskbar)
{
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    // The icon is embedded in the taskbar's notification area.
    std::string tree;
    for (int i = 0; i < 200 && tree.find("\"YXTrayEmbedder\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tree = WindowTree();
    }
    const std::size_t embedder = tree.find("\"YXTrayEmbedder\"");
    ASSERT_NE(embedder, std::string::npos);
    EXPECT_NE(tree.find("\"tolvtray.bin\"", embedder), std::string::npos);

    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    // A frame asked to stay hidden shows nothing on a desktop with a
    // notification area; the question asked after it shows once the frame's
    // event has been handled.
    ASSERT_TRUE(client.Send(R"({"uuid":"f0","action":"showDisconnectServer"})"));
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(client.Send(R"({"uuid":"f1","action":"showNumberFrame","isShow":false,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(client.Send(R"({"uuid":"q","action":"openAskResumeDialog","transferId":"t","filePath":"/nowhere"})"));
    EXPECT_EQ(client.Read().data, "");
    const std::string question = FindWindow("File already exists");
    ASSERT_FALSE(question.empty());
    EXPECT_TRUE(OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^tolvtray$"}).empty());
    ASSERT_TRUE(PressKey(question, "Escape"));
    EXPECT_EQ(client.Read(std::chrono::seconds(20)).data, R"(q#t#{"isCheckAll":true,"type":5101})");

    // The device-not-added frame, shown: bottom right above the taskbar, dark
    // with the blue Add button.
    ASSERT_TRUE(client.Send(R"({"uuid":"f2","action":"showNumberFrame","isShow":true,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    std::string frame = StatusFrame();
    ASSERT_FALSE(frame.empty());
    Geometry at = GeometryOf(frame);
    const int taskbarTop = TaskbarTop();
    ASSERT_GT(taskbarTop, 900);
    EXPECT_EQ(at.x + at.width, 1280);
    EXPECT_EQ(at.y + at.height, taskbarTop);
    const std::string shots = std::string(std::getenv("TOLV_BINARY_DIR")) + "/Testing/screenshots";
    boost::filesystem::create_directories(shots);
    OutputOf("/usr/bin/import", {"-window", "root", shots + "/status-frame-not-added.png"});
    EXPECT_EQ(PixelAt(at.x + at.width - 5, at.y + at.height - 5), "#2C2C2C");       // background
    EXPECT_EQ(PixelAt(at.x + 17 + 12, at.y + at.height - 6), "#2C2C2C");           // below the button
    EXPECT_EQ(PixelAt(at.x + 17 + 12, at.y + at.height - 13 - 22), "#3A5BAA");    // the Add button's blue

    // A drag on the frame moves it by the pointer's way.
    ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(at.x + at.width - 8), std::to_string(at.y + 3)}));
    ASSERT_TRUE(RunXdotool({"mousedown", "1"}));
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(at.x + at.width - 8 - 50 * step),
                                std::to_string(at.y + 3 - 25 * step)}));
    ASSERT_TRUE(RunXdotool({"mouseup", "1"}));
    Geometry moved = GeometryOf(frame);
    for (int i = 0; i < 100 && moved.x == at.x; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moved = GeometryOf(frame);
    }
    EXPECT_EQ(moved.x, at.x - 200);
    EXPECT_EQ(moved.y, at.y - 100);

    // The connected frame replaces it and hides itself after a while.
    ASSERT_TRUE(client.Send(R"({"uuid":"f3","action":"showRegistered","isShow":true,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    const std::string notAdded = frame;
    for (int i = 0; i < 200 && (frame == notAdded || frame.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frame = OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^tolvtray$"});
        frame = frame.substr(0, frame.find('\n'));
    }
    ASSERT_FALSE(frame.empty());
    ASSERT_NE(frame, notAdded);
    at = GeometryOf(frame);
    EXPECT_EQ(at.x + at.width, 1280);
    EXPECT_EQ(at.y + at.height, taskbarTop);
    OutputOf("/usr/bin/import", {"-window", "root", shots + "/status-frame-connected.png"});
    std::string stillShown = frame;
    for (int i = 0; i < 300 && !stillShown.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stillShown = OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^tolvtray$"});
    }
    EXPECT_TRUE(stillShown.empty());

    ASSERT_TRUE(client.Send(R"({"uuid":"end","action":"terminate"})"));
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Everything in the files below the folder.
std::string AllFilesBelow(const std::string& folder)
{
    std::string all;
    boost::system::error_code error;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (boost::filesystem::is_regular_file(it->path()))
            all += ReadWholeFile(it->path().string());
    return all;
}

TEST_F(TrayProgramTest, StartUpLinesGoToTheConfiguredLogFolder)
{
    TempDir configuration;
    TempDir logs;
    ScopedEnv configurationEnv("TOLVANE_CONFIG_DIR", configuration.path());
    WriteWholeFile(configuration.file("tolvagent.conf"), R"({"logPath":")" + logs.path() + R"("})");
    auto tray = StartTray(LaunchFields());
    ASSERT_GT(AnnouncedPort(), 0);  // start-up is over
    const std::string written = AllFilesBelow(logs.path());
    EXPECT_NE(written.find("tolvtray start\t"), std::string::npos) << written;
    EXPECT_NE(written.find("tolvtray finish"), std::string::npos);
    // The agent's device link file is neither read nor written by the tray.
    EXPECT_FALSE(boost::filesystem::exists(configuration.file("host.conf")));
    EXPECT_FALSE(boost::filesystem::exists(agent.file("host.conf")));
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
