// The pickers, the added local paths and the drop zone of the running tray,
// driven through its command server on a desktop of their own: dialogs are
// answered with the keyboard, drops come from a real drag source.

#include "tests/tray/TrayDesktopFixture.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace tolv::test;

class TrayDesktopPickersTest : public TrayOnDesktopTest {
protected:
    void SetUp() override
    {
        TrayOnDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tray = StartTray(LaunchFields());
        const int port = AnnouncedPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(client.Connect(port));
        tree = home.file("tree");
        boost::filesystem::create_directories(tree + "/D/sub");
        // Two sub-folders without a common beginning: the location field
        // then completes nothing by itself.
        boost::filesystem::create_directories(tree + "/D/other");
        MakeFile(tree + "/a.txt", "abc");
        MakeFile(tree + "/D/x", "12");
        MakeFile(tree + "/D/sub/y", "3");
    }
    void TearDown() override
    {
        if (tray) {
            client.Send(R"({"uuid":"end","action":"terminate"})");
            int status = 0;
            EXPECT_TRUE(tray->WaitForExit(status));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            tray.reset();
        }
        TrayOnDesktopTest::TearDown();
    }

    static void MakeFile(const std::string& path, const std::string& content)
    {
        WriteWholeFile(path, content);
        const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    std::string Send(const std::string& message)
    {
        EXPECT_TRUE(client.Send(message));
        return client.Read().data;
    }
    // Types a path into the dialog's location field and accepts it. On a
    // loaded machine the field's completion list can show up in time to
    // take the Return itself and leave the dialog open: Return once more.
    bool ChoosePath(const std::string& window, const std::string& path)
    {
        if (!PressKey(window, "ctrl+l") || !RunXdotool({"type", "--delay", "20", path}) ||
            !RunXdotool({"key", "Return"}))
            return false;
        if (ShownFor(window, std::chrono::seconds(5)))
            return PressKey(window, "Return");
        return true;
    }
    // Whether the window is still shown after the time.
    static bool ShownFor(const std::string& window, std::chrono::seconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (IsWindowShown(window)) {
            if (std::chrono::steady_clock::now() >= until)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string Late() { return client.Read(std::chrono::seconds(60)).data; }

    std::unique_ptr<ChildProcess> tray;
    TlsWebsocketClient client;
    std::string tree;
};

std::string FileItem(const std::string& base, const std::string& path, int size, const std::string& root)
{
    return "{\"basePath\":\"" + base + "\",\"filePath\":\"" + path +
           "\",\"fileSize\":" + std::to_string(size) + ",\"modificationTime\":1700000000000,\"rootName\":\"" +
           root + "\",\"isFile\":true}";
}

TEST_F(TrayDesktopPickersTest, EachPickerAnswersItsRequest)
{
    // The folder picker: a chosen folder listed as one group.
    EXPECT_EQ(Send(R"({"uuid":"d1","action":"dirDialog","largeModeCount":10,"defaultPath":")" + tree + "\"}"),
              "");
    std::string window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    SaveScreenshot("folder-picker");
    ASSERT_TRUE(ChoosePath(window, tree + "/D/"));
    const std::string late = Late();
    const std::string x = FileItem(tree, tree + "/D/x", 2, "D"),
                      y = FileItem(tree, tree + "/D/sub/y", 1, "D");
    EXPECT_TRUE(late == "d1#{\"value\":[[" + x + "," + y + "]]}" ||
                late == "d1#{\"value\":[[" + y + "," + x + "]]}")
        << late;
    EXPECT_EQ(ReadWholeFile(agent.file("DefaultPath.dat")), tree + "/D");

    // Cancelled with Escape: the empty list of the request's shape.
    EXPECT_EQ(Send(R"({"uuid":"d2","action":"dirDialog","isWebsocket":true})"), "");
    window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(PressKey(window, "Escape"));
    EXPECT_EQ(Late(), "d2#[]");

    // The open-file picker with a page's own title.
    EXPECT_EQ(
        Send(
            R"({"uuid":"f1","action":"openFileDialog","resource":"{\"ID_OPEN_FILE_DIALOG_TITLE\":\"Pick one\"}","path":")" +
            tree + "\"}"),
        "");
    window = FindWindow("Pick one");
    ASSERT_FALSE(window.empty());
    SaveScreenshot("open-file-picker");
    ASSERT_TRUE(ChoosePath(window, tree + "/a.txt"));
    EXPECT_EQ(Late(), "f1#{\"value\":[{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
                          "/a.txt\",\"fileSize\":3,\"modificationTime\":1700000000000,\"exist\":true}]}");
    EXPECT_EQ(ReadWholeFile(agent.file("LastOpenFolderPath.dat")), tree + "/");

    // The download-folder picker, cancelled: the requested folder, not chosen.
    EXPECT_EQ(Send(R"({"uuid":"p1","action":"downloadPathDialog","defaultPath":"/no/such/folder"})"), "");
    window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(PressKey(window, "Escape"));
    EXPECT_EQ(Late(), R"(p1#{"value":"/no/such/folder","result":false})");
    EXPECT_EQ(Send(R"({"uuid":"p2","action":"downloadPathDialog","defaultPath":")" + tree + "\"}"), "");
    window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(ChoosePath(window, tree + "/D/sub/"));
    EXPECT_EQ(Late(), "p2#{\"value\":\"" + tree + "/D/sub\",\"result\":true}");
    EXPECT_EQ(ReadWholeFile(agent.file("DownloadPath.dat")), tree + "/D/sub");

    // Added local paths need no window.
    EXPECT_EQ(
        Send(R"({"uuid":"l1","action":"addLocalFiles","isWebsocket":true,"filePath":")" + tree + "/a.txt\"}"),
        "");
    EXPECT_EQ(Late(), "l1#[{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
                          "/a.txt\",\"fileSize\":3,\"modificationTime\":1700000000000}]");
}

TEST_F(TrayDesktopPickersTest, TerminateEndsOpenPickersWithTheirCancelAnswers)
{
    // Three pickers open at once, each shown from inside the one before.
    const struct {
        std::string request;
        std::string title;
    } pickers[] = {
        {R"({"uuid":"d1","action":"dirDialog","resource":"{\"ID_DIR_DIALOG_TITLE\":\"First folder\"}"})",
         "First folder"},
        {R"({"uuid":"f1","action":"openFileDialog","isWebsocket":true,"resource":"{\"ID_OPEN_FILE_DIALOG_TITLE\":\"Some files\"}"})",
         "Some files"},
        {R"({"uuid":"p1","action":"downloadPathDialog","defaultPath":")" + tree +
             R"(","resource":"{\"ID_DOWNLOAD_PATH_DIALOG\":\"Download here\"}"})",
         "Download here"},
    };
    for (const auto& picker : pickers) {
        SCOPED_TRACE(picker.title);
        EXPECT_EQ(Send(picker.request), "");
        ASSERT_FALSE(FindWindow(picker.title).empty());
    }

    // The command's own empty reply and the three cancel answers, in the
    // order they happen to be sent.
    ASSERT_TRUE(client.Send(R"({"uuid":"end","action":"terminate"})"));
    std::multiset<std::string> answers;
    for (int i = 0; i < 4; ++i)
        answers.insert(Late());
    const std::multiset<std::string> cancelled = {"", R"(d1#{"value":[]})", "f1#[]",
                                                  "p1#{\"value\":\"" + tree + "\",\"result\":false}"};
    EXPECT_EQ(answers, cancelled);
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status, 60000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    tray.reset();
}

} // namespace
