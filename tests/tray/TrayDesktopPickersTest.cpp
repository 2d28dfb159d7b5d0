// The pickers, the added local paths and the drop zone of the running tray,
// driven through its command server on a desktop of their own: dialogs are
// answered with the keyboard, drops come from a real drag source.

#include "tests/tray/TrayDesktopFixture.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <sys/stat.h>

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
    // Types a path into the dialog's location field and accepts it.
    bool ChoosePath(const std::string& window, const std::string& path)
    {
        return PressKey(window, "ctrl+l") && RunXdotool({"type", "--delay", "20", path}) &&
               RunXdotool({"key", "Return"});
    }
    void Screenshot(const std::string& name)
    {
        const std::string shots = std::string(std::getenv("TOLV_BINARY_DIR")) + "/Testing/screenshots";
        boost::filesystem::create_directories(shots);
        OutputOf("/usr/bin/import", {"-window", "root", shots + "/" + name + ".png"});
    }
    std::string Late() { return client.Read(std::chrono::seconds(60)).data; }

    std::unique_ptr<ChildProcess> tray;
    TlsWebsocketClient client;
    std::string tree;
};

std::string FileItem(const std::string& base, const std::string& path, int size, const std::string& root)
{
    return "{\"basePath\":\"" + base + "\",\"filePath\":\"" + path + "\",\"fileSize\":" + std::to_string(size) +
           ",\"modificationTime\":1700000000000,\"rootName\":\"" + root + "\",\"isFile\":true}";
}

TEST_F(TrayDesktopPickersTest, EachPickerAnswersItsRequest)
{
    // The folder picker: a chosen folder listed as one group.
    EXPECT_EQ(Send(R"({"uuid":"d1","action":"dirDialog","largeModeCount":10,"defaultPath":")" + tree + "\"}"), "");
    std::string window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    Screenshot("folder-picker");
    ASSERT_TRUE(ChoosePath(window, tree + "/D/"));
    const std::string late = Late();
    const std::string x = FileItem(tree, tree + "/D/x", 2, "D"), y = FileItem(tree, tree + "/D/sub/y", 1, "D");
    EXPECT_TRUE(late == "d1#{\"value\":[[" + x + "," + y + "]]}" || late == "d1#{\"value\":[[" + y + "," + x + "]]}")
        << late;
    EXPECT_EQ(ReadWholeFile(agent.file("DefaultPath.dat")), tree + "/D");

    // Cancelled with Escape: the empty list of the request's shape.
    EXPECT_EQ(Send(R"({"uuid":"d2","action":"dirDialog","isWebsocket":true})"), "");
    window = FindWindow("Select a directory");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(PressKey(window, "Escape"));
    EXPECT_EQ(Late(), "d2#[]");

    // The open-file picker with a page's own title.
    EXPECT_EQ(Send(R"({"uuid":"f1","action":"openFileDialog","resource":"{\"ID_OPEN_FILE_DIALOG_TITLE\":\"Pick one\"}","path":")" +
                   tree + "\"}"),
              "");
    window = FindWindow("Pick one");
    ASSERT_FALSE(window.empty());
    Screenshot("open-file-picker");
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
    EXPECT_EQ(Send(R"({"uuid":"l1","action":"addLocalFiles","isWebsocket":true,"filePath":")" + tree + "/a.txt\"}"), "");
    EXPECT_EQ(Late(), "l1#[{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
                          "/a.txt\",\"fileSize\":3,\"modificationTime\":1700000000000}]");
}

struct Point {
    int x, y;
};

// A drag from the drag source's window through the points, released at the
// last one.
bool DragFromSource(const std::string& source, const std::vector<Point>& points)
{
    const Geometry from = GeometryOf(source);
    Point at{from.x + from.width / 2, from.y + from.height / 2};
    if (!RunXdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)}) ||
        !RunXdotool({"mousedown", "1"}))
        return false;
    // Small steps, so that the source sees a drag and the target its motions.
    constexpr int STEPS = 12;
    for (const Point& to : points) {
        for (int step = 1; step <= STEPS; ++step) {
            const int x = at.x + (to.x - at.x) * step / STEPS, y = at.y + (to.y - at.y) * step / STEPS;
            if (!RunXdotool({"mousemove", std::to_string(x), std::to_string(y)}))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        for (int wiggle = 0; wiggle < 4; ++wiggle) {
            RunXdotool({"mousemove", std::to_string(to.x + wiggle % 2), std::to_string(to.y)});
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        at = to;
    }
    return RunXdotool({"mouseup", "1"});
}

TEST_F(TrayDesktopPickersTest, TheDropZoneAnswersDropsAndLeaves)
{
    const std::string dragSource = std::string(std::getenv("TOLV_BINARY_DIR")) + "/bin/tolv-drag-source";
    const std::string zone = R"(,"dropId":"drop-1","x":520,"y":340,"width":300,"height":200,"largeModeCount":10})";
    const auto showZone = [&](const std::string& id) {
        EXPECT_EQ(Send(R"({"uuid":")" + id + R"(","action":"showDropZone")" + zone), "");
        EXPECT_EQ(Send(R"({"uuid":")" + id + R"(","action":"existDropZone"})"), "true");
        const std::string window = FindWindow("^tolvtray drop zone$");
        EXPECT_FALSE(window.empty());
        return window;
    };
    const auto dropWith = [&](const std::vector<std::string>& arguments, const std::vector<Point>& points) {
        ChildProcess source(dragSource, arguments);
        std::string line;
        EXPECT_TRUE(source.ReadLine(line, 30000));
        const std::string window = FindWindow("^tolv drag source$");
        EXPECT_FALSE(window.empty());
        EXPECT_TRUE(DragFromSource(window, points));
    };

    // The zone lies at the requested place and size.
    const std::string window = showZone("z1");
    ASSERT_FALSE(window.empty());
    const Geometry at = GeometryOf(window);
    EXPECT_EQ(at.x, 520);
    EXPECT_EQ(at.y, 340);
    EXPECT_EQ(at.width, 300);
    EXPECT_EQ(at.height, 200);
    Screenshot("drop-zone");
    dropWith({tree + "/a.txt"}, {{at.x + at.width / 2, at.y + at.height / 2}});
    EXPECT_EQ(Late(), "z1#{\"value\":[{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
                          "/a.txt\",\"fileSize\":3,\"modificationTime\":1700000000000,\"rootName\":\"\","
                          "\"dropId\":\"drop-1\",\"isFile\":true}]}");
    EXPECT_EQ(Send(R"({"uuid":"z1","action":"existDropZone"})"), "false");

    showZone("z2");
    dropWith({tree + "/D"}, {{at.x + at.width / 2, at.y + at.height / 2}});
    const std::string folder = Late();
    EXPECT_EQ(folder.rfind("z2#{\"value\":[[{\"basePath\":\"" + tree + "\",", 0), 0u) << folder;
    EXPECT_NE(folder.find("\"filePath\":\"" + tree + "/D/sub/y\",\"fileSize\":1,"), std::string::npos) << folder;
    EXPECT_NE(folder.find("\"filePath\":\"" + tree + "/D/x\",\"fileSize\":2,"), std::string::npos) << folder;

    // Text instead of files, and a drag that leaves again: the cancel answer.
    showZone("z3");
    dropWith({"--text", "just words"}, {{at.x + at.width / 2, at.y + at.height / 2}});
    EXPECT_EQ(Late(), "z3#{\"value\":[]}");
    showZone("z4");
    dropWith({tree + "/a.txt"}, {{at.x + at.width / 2, at.y + at.height / 2}, {200, 800}});
    EXPECT_EQ(Late(), "z4#{\"value\":[]}");

    // A zone never shown: the existence question waits for it and says no.
    EXPECT_EQ(Send(R"({"uuid":"never","action":"existDropZone"})"), "false");
}

} // namespace
