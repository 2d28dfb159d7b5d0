// The tray program itself under the test display, started as the agent
// starts it, with the test server standing in for the agent's routes.

#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tests/support/MissingTool.h"
#include "tray/app/TrayPortFiles.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"
#include "tests/tray/TrayDesktopFixture.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tolv::test;

// Drives the real tray program from outside, over its TLS websocket, by signal, by argument count
// and, on a desktop, with keys, pointer moves and screenshots. A test starts it with StartTray
// and, where it is expected to run, takes the port from AnnouncedPort before connecting or looking
// for files. One client then sends commands and reads the replies in sequence, so a reply left
// unread would be taken for the answer to the next command. How the program ended is judged by its
// exit status and, in two tests, by its port files being gone.
TEST_F(TrayProgramTest, AnnouncesItsPortAnswersCommandsAndEndsOnTerminate)
{
    auto tray = StartTray(LaunchFields());
    ASSERT_TRUE(tray->started());
    const int port = AnnouncedPort();
    // The range is half open: 51000 and 51999 pass, 52000 does not.
    ASSERT_GE(port, 51000);
    ASSERT_LT(port, 52000);
    // The whole content is compared, so for port 51007 each file must hold exactly "51007",
    // without a line break or a label.
    EXPECT_EQ(ReadWholeFile(PortFile()), std::to_string(port));
    EXPECT_EQ(ReadWholeFile(NamedPortFile()), std::to_string(port));

    // A second tray of the same user refuses to start.
    auto second = StartTray(LaunchFields());
    int status = 0;
    ASSERT_TRUE(second->WaitForExit(status));
    // WEXITSTATUS means something only when WIFEXITED is true, hence the order. A second tray
    // killed by a signal would fail here as well, although it too has ended.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);

    // The connection is made after the second tray has gone, so it also shows that the refused
    // start left the first one listening.
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(R"({"uuid":"1","action":"getVerifyKey","verifyKey":"k"})"));
    EXPECT_EQ(client.Read().data, R"({"value":true})");
    ASSERT_TRUE(client.Send(
        R"({"uuid":"2","action":"transferStart","transferType":1,"transferId":"t","param":"{}"})"));
    // The program runs command uploads itself; this one, without a transfer
    // server, ends at once.
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(client.Send(R"({"uuid":"3","action":"terminate"})"));
    // The port files are looked for only once the process has ended. Checked straight after the
    // command, they could still be there because the exit was not finished.
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(boost::filesystem::exists(PortFile()));
    EXPECT_FALSE(boost::filesystem::exists(NamedPortFile()));
}

TEST_F(TrayOnDesktopTest, TheAskResumeQuestionIsAnsweredOnItsConnection)
{
    // Checked before a tray is started, so that a machine without the program launches nothing.
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        TOLV_MISSING_TOOL("no xdotool");
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    // The five bytes written here agree with the "fileSize":5 sent with the question.
    WriteWholeFile(agent.file("existing.bin"), "12345");
    struct Case {
        const char* key;
        std::string answer;
    } cases[] = {
        {"Escape", R"({"isCheckAll":true,"type":5101})"}, // as Cancel
        {"space", R"({"isCheckAll":false,"type":101})"},  // the first button overwrites
    };
    // Both rounds use the same connection, uuid and transferId, so the second also shows that an
    // answered question does not block the next one under the same ids.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(
            client.Send(R"({"uuid":"q1","action":"openAskResumeDialog","transferId":"t9","filePath":")" +
                        agent.file("existing.bin") +
                        R"(","autoFileName":"existing (1).bin","fileSize":5,"isResumeDownload":true})"));
        // A question yields two messages: this empty one at once, and the real answer only after
        // the user has chosen. Both must be read, or the next round would start with a stale
        // message.
        EXPECT_EQ(client.Read().data, "");
        const std::string window = FindWindow("File already exists");
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(PressKey(window, c.key));
        const WebsocketMessage late = client.Read(std::chrono::seconds(20));
        // The late answer carries the uuid and the transferId in front, parted by "#". For Escape
        // the full text is q1#t9#{"isCheckAll":true,"type":5101}.
        EXPECT_EQ(late.data, "q1#t9#" + c.answer);
    }
    // "terminate" while a question is open: it ends as cancelled and the
    // tray still ends.
    ASSERT_TRUE(client.Send(
        R"({"uuid":"q2","action":"openAskResumeDialog","transferId":"t9","filePath":"/nowhere"})"));
    EXPECT_EQ(client.Read().data, "");
    // The window has to be seen before "terminate" is sent. Otherwise the command could arrive
    // before the question is open, and the case meant here would not be tested.
    ASSERT_FALSE(FindWindow("File already exists").empty());
    ASSERT_TRUE(client.Send(R"({"uuid":"end","action":"terminate"})"));
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The steps share one tray and one connection and build on each other: a hidden frame, the shown
// one, its drag, then the frame that replaces it. The values in at, frame and taskbarTop carry
// over from step to step, so the order matters.
TEST_F(TrayOnDesktopTest, TheIconSitsInTheTrayHostAndStatusFramesShowAboveTheTaskbar)
{
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    // The icon is embedded in the taskbar's notification area.
    std::string tree;
    // At most 200 rounds with a 50 ms pause, about ten seconds. Running out of rounds is no
    // failure by itself; the check on the embedder below reports it.
    for (int i = 0; i < 200 && tree.find("\"YXTrayEmbedder\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tree = WindowTree();
    }
    const std::size_t embedder = tree.find("\"YXTrayEmbedder\"");
    ASSERT_NE(embedder, std::string::npos);
    // The search begins at the embedder's position, so a tray window listed earlier in the tree,
    // outside the notification area, does not count.
    EXPECT_NE(tree.find("\"tolvtray.bin\"", embedder), std::string::npos);

    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    // A frame asked to stay hidden shows nothing on a desktop with a
    // notification area; the question asked after it shows once the frame's
    // event has been handled.
    ASSERT_TRUE(client.Send(R"({"uuid":"f0","action":"showDisconnectServer"})"));
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(client.Send(
        R"({"uuid":"f1","action":"showNumberFrame","isShow":false,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(
        client.Send(R"({"uuid":"q","action":"openAskResumeDialog","transferId":"t","filePath":"/nowhere"})"));
    EXPECT_EQ(client.Read().data, "");
    const std::string question = FindWindow("File already exists");
    ASSERT_FALSE(question.empty());
    // The pattern is anchored at both ends, so a window named "tolvtray.bin" does not match. Empty
    // output means that no visible window has the exact name.
    EXPECT_TRUE(OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^tolvtray$"}).empty());
    // The question is closed and its late answer read before going on, so that the next Read gets
    // the reply to the frame command.
    ASSERT_TRUE(PressKey(question, "Escape"));
    EXPECT_EQ(client.Read(std::chrono::seconds(20)).data, R"(q#t#{"isCheckAll":true,"type":5101})");

    // The device-not-added frame, shown: bottom right above the taskbar, dark
    // with the blue Add button.
    ASSERT_TRUE(client.Send(
        R"({"uuid":"f2","action":"showNumberFrame","isShow":true,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    std::string frame = StatusFrame();
    ASSERT_FALSE(frame.empty());
    Geometry at = GeometryOf(frame);
    const int taskbarTop = TaskbarTop();
    // Stops the test if the taskbar is not low on the screen, since the position checks below use
    // its top as the frame's bottom edge.
    ASSERT_GT(taskbarTop, 900);
    // The sum is the first column right of the frame, so a frame 300 wide has to start at 980.
    EXPECT_EQ(at.x + at.width, 1280);
    EXPECT_EQ(at.y + at.height, taskbarTop);
    const std::string shots = std::string(std::getenv("TOLV_BINARY_DIR")) + "/Testing/screenshots";
    boost::filesystem::create_directories(shots);
    // The picture is kept for a person to look at; no check below reads it.
    OutputOf("/usr/bin/import", {"-window", "root", shots + "/status-frame-not-added.png"});
    EXPECT_EQ(PixelAt(at.x + at.width - 5, at.y + at.height - 5), "#2C2C2C");  // background
    EXPECT_EQ(PixelAt(at.x + 17 + 12, at.y + at.height - 6), "#2C2C2C");       // below the button
    // The height is counted from the frame's bottom edge. With that edge at 1000, row 965 must be
    // blue while row 994, checked above, is background, so the button ends between the two.
    EXPECT_EQ(PixelAt(at.x + 17 + 12, at.y + at.height - 13 - 22), "#3A5BAA"); // the Add button's blue

    // A drag on the frame moves it by the pointer's way.
    ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(at.x + at.width - 8), std::to_string(at.y + 3)}));
    ASSERT_TRUE(RunXdotool({"mousedown", "1"}));
    // Four steps of 50 left and 25 up make the 200 and 100 expected below. From a pointer x of
    // 1272 they lead to 1222, 1172, 1122 and 1072.
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(at.x + at.width - 8 - 50 * step),
                                std::to_string(at.y + 3 - 25 * step)}));
    ASSERT_TRUE(RunXdotool({"mouseup", "1"}));
    Geometry moved = GeometryOf(frame);
    // xdotool returning does not mean that the tray has handled the pointer events yet, so the
    // position is polled, for about five seconds at most.
    for (int i = 0; i < 100 && moved.x == at.x; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moved = GeometryOf(frame);
    }
    EXPECT_EQ(moved.x, at.x - 200);
    EXPECT_EQ(moved.y, at.y - 100);

    // The connected frame replaces it and hides itself after a while.
    ASSERT_TRUE(client.Send(
        R"({"uuid":"f3","action":"showRegistered","isShow":true,"url":"https://example.invalid/"})"));
    EXPECT_EQ(client.Read().data, "true");
    // The next frame is a window of its own with the same name, so the old window id is kept to
    // tell the two apart.
    const std::string notAdded = frame;
    for (int i = 0; i < 200 && (frame == notAdded || frame.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frame = OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^tolvtray$"});
        // Only the first window id is kept when several are listed. Without a line break find
        // gives npos and substr returns the whole text, so an empty result stays empty and the
        // loop goes on.
        frame = frame.substr(0, frame.find('\n'));
    }
    ASSERT_FALSE(frame.empty());
    ASSERT_NE(frame, notAdded);
    at = GeometryOf(frame);
    // The new frame stands in the corner again: it does not take over the place the old one was
    // dragged to.
    EXPECT_EQ(at.x + at.width, 1280);
    EXPECT_EQ(at.y + at.height, taskbarTop);
    OutputOf("/usr/bin/import", {"-window", "root", shots + "/status-frame-connected.png"});
    std::string stillShown = frame;
    // Starting from the known window id makes the loop run at least once. The limit is 300 pauses
    // of 100 ms, about half a minute; how long the frame stays within that is not checked.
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
    // The error_code forms report a folder that cannot be opened or read through error instead of
    // throwing. The loop then ends, and what was gathered so far, possibly nothing, is returned.
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (boost::filesystem::is_regular_file(it->path()))
            all += ReadWholeFile(it->path().string());
    return all;
}

TEST_F(TrayProgramTest, StartUpLinesGoToTheConfiguredLogFolder)
{
    TempDir configuration;
    TempDir logs;
    // The variable and the configuration file must both be in place before StartTray, because the
    // tray reads them while it starts.
    ScopedEnv configurationEnv("TOLVANE_CONFIG_DIR", configuration.path());
    WriteWholeFile(configuration.file("tolvagent.conf"), R"({"logPath":")" + logs.path() + R"("})");
    auto tray = StartTray(LaunchFields());
    ASSERT_GT(AnnouncedPort(), 0); // start-up is over
    const std::string written = AllFilesBelow(logs.path());
    // The tab belongs to the searched text, so "tolvtray start" followed by anything else would
    // not do. On failure the whole log is printed.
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
    // Shows that the file was there to begin with, so that its absence at the end is the work of
    // the exit.
    ASSERT_TRUE(boost::filesystem::exists(PortFile()));
    ::kill(tray->pid(), SIGTERM);
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    // A process that leaves SIGTERM to its default action dies by the signal, and WIFEXITED is
    // false. An exit with 0 therefore means that the program handled it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(boost::filesystem::exists(PortFile()));
    EXPECT_FALSE(boost::filesystem::exists(NamedPortFile()));
}

TEST_F(TrayProgramTest, AWrongArgumentCountEndsTheProgramAtOnce)
{
    std::vector<std::string> seven = LaunchFields();
    // One field goes from each end, leaving the list two shorter than the one the other tests
    // launch with.
    seven.pop_back();
    seven.erase(seven.begin()); // with the program's path: seven entries
    auto tray = StartTray(seven);
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    // Read after the process has ended, so no request can still be on its way: it gave up before
    // calling any route of the agent.
    EXPECT_TRUE(server.Records().empty());
}

} // namespace
