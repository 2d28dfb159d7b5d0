// Dropped URI lists: the paths they name and the drop-zone answer built from
// them on a temp tree; the bounded wait behind the page's existence question.

#include "tray/ui/DropTarget.h"
#include "tray/ui/DropUriList.h"
#include "tray/ui/TimedWait.h"

#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace tolv::test;

TEST(DropUriListTest, LinesOfEveryFormGiveWholePaths)
{
    const std::string longName(5000, 'n');
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"CRLF", "file:///a/b.txt\r\nfile:///c\r\n", {"/a/b.txt", "/c"}},
        {"LF", "file:///a/b.txt\nfile:///c\n", {"/a/b.txt", "/c"}},
        {"no final line end", "file:///a\r\nfile:///last", {"/a", "/last"}},
        {"comments and blanks", "# from a source\r\n\r\nfile:///a\r\n", {"/a"}},
        {"escapes", "file:///t%C3%A9st/with%20blank%23.txt\n", {"/t\xC3\xA9st/with blank#.txt"}},
        {"localhost", "file://localhost/srv/x\n", {"/srv/x"}},
        {"other schemes and hosts",
         "http://example.invalid/x\nfile://server/share\nfile:///kept\n",
         {"/kept"}},
        {"plain text", "just some words", {}},
        {"empty", "", {}},
        {"any length", "file:///" + longName + "\n", {"/" + longName}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDroppedUriList(c.data), c.paths) << c.name;
}

TEST(DropAnswerTest, DroppedFilesAndFoldersCarryTheDropId)
{
    TempDir temp;
    const std::string folder = temp.file("D");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(temp.file("E").c_str(), 0755), 0);
    WriteWholeFile(folder + "/x", "12");
    WriteWholeFile(temp.file("a.txt"), "abc");
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const std::string& path : {folder + "/x", temp.file("a.txt")})
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    TrayFolderOptions options;
    options.dropItems = true;
    options.dropId = L"zone-7";
    options.addEmptyDirectory = true;
    options.largeModeCount = 10;
    const std::string base = temp.path();
    const std::string file = "{\"basePath\":\"" + base + "\",\"filePath\":\"" + temp.file("a.txt") +
                             "\",\"fileSize\":3,\"modificationTime\":1700000000000,\"rootName\":\"\","
                             "\"dropId\":\"zone-7\",\"isFile\":true}";
    const std::string inFolder = "[{\"basePath\":\"" + base + "\",\"filePath\":\"" + folder +
                                 "/x\",\"fileSize\":2,\"modificationTime\":1700000000000,\"rootName\":\"D\","
                                 "\"dropId\":\"zone-7\",\"isFile\":true}]";
    // An empty dropped folder is its own base.
    const std::string empty = "{\"basePath\":\"" + temp.file("E") + "\",\"filePath\":\"" + temp.file("E") +
                              "\",\"fileSize\":0,\"rootName\":\"\",\"dropId\":\"zone-7\",\"isFile\":false}";
    const std::vector<std::string> dropped = {temp.file("a.txt"), temp.file("missing"), folder,
                                              temp.file("E")};
    EXPECT_EQ(WideToUtf8(DropAnswer(dropped, options)),
              "{\"value\":[" + file + "," + inFolder + "," + empty + "]}");
    options.websocket = true;
    EXPECT_EQ(WideToUtf8(DropAnswer({temp.file("a.txt")}, options)), "[" + file + "]");
    EXPECT_EQ(WideToUtf8(DropAnswer({}, options)), "[]");
}

TEST(TimedWaitTest, EndsOnANoticeOrAtItsDeadline)
{
    CTimedWait expires(50);
    EXPECT_FALSE(expires.Wait());

    // A notice given before the wait starts is not lost.
    CTimedWait early(60000);
    early.NotifyAll();
    EXPECT_TRUE(early.Wait());

    CTimedWait woken(60000);
    std::thread notifier([&woken] { woken.NotifyAll(); });
    EXPECT_TRUE(woken.Wait());
    notifier.join();
}

} // namespace
