// The desktop actions of the command table: which keys they read, with which
// defaults, and what reaches the tray icon object (caught by a recording
// stand-in), next to the immediate reply.

#include "common/util/TextConversion.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/commands/LaunchableFile.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "tests/support/TempDir.h"
#include "tests/tray/RecordingTrayUi.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace tolv::test;

// Runs one message through a module made for this call alone, so nothing kept inside a module
// carries over to the next command. The isFile result is required by Run and dropped here: the
// tests compare the returned text.
std::string UiCommand(const std::string& message)
{
    CTolvTrayWebsocketModule module;
    bool isFile = false;
    return module.Run(message, nullptr, isFile);
}

// Puts the recorder in the place of the tray icon for each test, so that whatever a command sends
// to the icon ends up in ui, where the test can take it out.
class UiActionsTest : public ::testing::Test {
protected:
    void SetUp() override { CTrayProcess::Instance()->SetTrayUi(&ui); }
    void TearDown() override
    {
        // The pointer is withdrawn before the process object is freed and before the ui member is
        // destroyed, so the process object is not left pointing at a dead recorder.
        CTrayProcess::Instance()->SetTrayUi(nullptr);
        CTrayProcess::FreeInstance();
    }
    RecordingUi ui;
};

// One row: the message sent, the exact immediate reply and the recorded calls in their order. An
// empty calls list is a demand too: nothing may have reached the recorder.
struct ActionCase {
    std::string message;
    std::string reply;
    std::vector<std::string> calls;
};

TEST_F(UiActionsTest, KeysDefaultsAndWhatReachesTheTrayIcon)
{
    // Writes a run of coordinates that the request left out, in the form the recorder prints them:
    // Mins(2) gives MIN|MIN|.
    const auto Mins = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "MIN|";
        return text;
    };
    // The four digits of a picker line are flags. Row u1 shows the defaults 1010; row u2 sets
    // isAddOneFile to false and addEmptyFile and useSignature to true, which gives 0111. A key
    // that an action does not take leaves no trace: downloadPathDialog keeps 0110 although
    // useSignature is sent, and addLocalFiles drops resource. The size 5000000000 does not fit 32
    // bits, so a narrowing on the way would show. No row opens the uuid "open" beforehand; the
    // rows rely on it being reported as on screen.
    const std::vector<ActionCase> cases = {
        // Pickers: the payload's fields from the keys or their defaults.
        {R"({"uuid":"u1","action":"openFileDialog"})", "", {"1000 dialog u1||||1010|-1|0|0|0"}},
        {R"({"uuid":"u2","action":"openFileDialog","path":"/p","allowExtension":"jpg;png","resource":"r",)"
         R"("isAddOneFile":false,"addEmptyFile":true,"useSignature":true,"isWebsocket":true})",
         "",
         {"1000 dialog u2|/p|r|jpg;png|0111|-1|0|0|1"}},
        {R"({"uuid":"u3","action":"dirDialog"})", "", {"1001 dialog u3||||0100|0|0|0|0"}},
        {R"({"uuid":"u4","action":"dirDialog","defaultPath":"/d","resource":"r","addEmptyDirectory":true,)"
         R"("addEmptyFile":false,"useSignature":true,"largeModeCount":7,"isGetFolderSize":true,)"
         R"("maxFileSize":5000000000,"isWebsocket":true})",
         "",
         {"1001 dialog u4|/d|r||0011|7|1|5000000000|1"}},
        {R"({"uuid":"u5","action":"downloadPathDialog","defaultPath":"/x","resource":"r","isWebsocket":true,)"
         R"("useSignature":true})",
         "",
         {"1006 dialog u5|/x|r||0110|-1|0|0|1"}},
        {R"({"uuid":"u6","action":"addLocalFiles","filePath":"/f","useSignature":true,"resource":"r"})",
         "",
         {"1010 dialog u6|/f|||0111|-1|0|0|0"}},
        // A picker or drop zone of the same uuid still open: dropped.
        {R"({"uuid":"open","action":"openFileDialog"})", "", {}},
        {R"({"uuid":"open","action":"dirDialog"})", "", {}},
        {R"({"uuid":"open","action":"addLocalFiles"})", "", {}},
        {R"({"uuid":"open","action":"showDropZone"})", "", {}},
        // Drop zone: coordinates left out arrive as the smallest integer, the
        // zoom with its fraction.
        {R"({"uuid":"u7","action":"showDropZone","dropId":"d","x":1,"y":-2,"width":3,"height":4,"newTop":5,)"
         R"("mouseScreenY":6,"zoom":1.25,"chrome":true,"debug":true,"largeModeCount":9,"maxFileSize":10,)"
         R"("isGetFolderSize":true,"isWebsocket":true})",
         "",
         {"1002 drop u7|d|1|-2|3|4|MIN|5|" + Mins(11) + "6|1.25|10110|9|1|10|1"}},
        {R"({"uuid":"u8","action":"hideDropZone"})", "true", {}},
        {R"({"uuid":"open","action":"hideDropZone"})", "true", {"1003 none open"}},
        {R"({"uuid":"open","action":"existDropZone"})", "true", {}},
        {R"({"uuid":"u9","action":"existDropZone"})", "false", {"wait u9"}},
        // The question: every field from the request, the open list not asked.
        {R"({"uuid":"open","action":"openAskResumeDialog","transferId":"t","filePath":"/f","autoFileName":"f_1",)"
         R"("fileSize":12345678901,"isResumeDownload":true,"language":"ko","resource":"r"})",
         "",
         {"1005 ask open|t|/f|f_1|12345678901|1|ko|r"}},
        {R"({"uuid":"q","action":"openAskResumeDialog"})", "", {"1005 ask q||||0|0||"}},
        // Status frames by action.
        {R"({"action":"showNumberFrame","isShow":true,"url":"U","uniqueCode":"C"})",
         "true",
         {"1013 frame 1|U|C|1"}},
        {R"({"action":"showNumberFrame"})", "true", {"1013 frame 1|||0"}},
        {R"({"action":"showRegistering","isShow":true,"url":"U","uniqueCode":"C"})",
         "true",
         {"1013 frame 2|||1"}},
        {R"({"action":"showRegistered","url":"U","uniqueCode":"C"})", "true", {"1013 frame 3|U||0"}},
        {R"({"action":"showDisconnectServer","isShow":false,"url":"U"})", "true", {"1013 frame 5|||1"}},
        {R"({"action":"hideNumberFrame"})", "true", {"1014 none "}},
        // Monitors: registered under the monitor id, answered at once.
        {R"({"uuid":"u","action":"insertDirectoryMonitor","monitorId":"m","uniqueId":"q","monitoringPath":"/w",)"
         R"("isSendFileInfo":true})",
         R"({"value":true})",
         {"monitor m|q|/w|1"}},
        {R"({"action":"insertDirectoryMonitor"})", R"({"value":true})", {"monitor |||0"}},
        {R"({"action":"removeDirectoryMonitor","monitorId":"m"})", R"({"value":true})", {"unmonitor m"}},
        {R"({"action":"removeAllDirectoryMonitor"})", R"({"value":true})", {"unmonitor all"}},
        // Answered by the dispatcher alone.
        {R"({"uuid":"a","action":"version"})", R"({"value":"2.3.4.544"})", {}},
        {R"({"action":"getVerifyKey","verifyKey":"k"})", R"({"value":true})", {}},
        {R"({"action":"openFolder"})", "false", {}},
        {R"({"action":"fileCount","folderPath":"/nonexistent/folder"})", "0", {}},
        {R"({"action":"sendPreview"})", "", {}},
        {R"({"action":"sendImage","id":"not base64"})", "", {}},
        {R"({"action":"noSuchAction"})", "", {}},
        {R"(["openFileDialog"])", "", {}},
        {"not json", R"({"result":{"success":false}})", {}},
        {"", R"({"result":{"success":false}})", {}},
    };
    for (const ActionCase& c : cases) {
        // The rows have no names, so the message itself tells which one failed.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(UiCommand(c.message), c.reply);
        // One recorder serves every row, so Take has to empty it as well: otherwise row u2 would
        // still show the line of u1. It must run for each row, also where no call is expected.
        EXPECT_EQ(ui.Take(), c.calls);
    }
}

TEST_F(UiActionsTest, WithoutTheTrayIconNothingIsQueued)
{
    // Undoes what SetUp did while the recorder itself lives on, so the last check can still look
    // into it.
    CTrayProcess::Instance()->SetTrayUi(nullptr);
    // The replies are not compared here; what matters is that these commands return with no icon
    // set.
    for (const char* message :
         {R"({"uuid":"u1","action":"openFileDialog"})", R"({"action":"showRegistering"})",
          R"({"uuid":"q","action":"openAskResumeDialog"})"})
        UiCommand(message);
    // Queries still need an answer without an icon: no drop zone can be found, so the reply is
    // false. The monitor command replies true just as it does with an icon, so that reply alone
    // does not prove a registration.
    EXPECT_EQ(UiCommand(R"({"uuid":"u9","action":"existDropZone"})"), "false");
    EXPECT_EQ(UiCommand(R"({"action":"insertDirectoryMonitor","monitorId":"m"})"), R"({"value":true})");
    EXPECT_TRUE(ui.Take().empty());
}

class LaunchableFileTest : public ::testing::Test {
protected:
    // Sets the mode with chmod after writing, because the umask does not reduce it there: 0654
    // arrives as exactly 0654. The name may lead into a subfolder, as in "programs/run.sh"; the
    // test that does so makes the folder first.
    std::string Make(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        const std::string path = folder.file(name);
        WriteWholeFile(path, content);
        ::chmod(path.c_str(), mode);
        return path;
    }
    TempDir folder;
};

TEST_F(LaunchableFileTest, ProgramsAndLaunchersAreKnownByContentNameOrExecuteBit)
{
    // ENTRY.DESKTOP holds just an x, so its name has to decide, whatever its case. The single #
    // and the empty file are inputs shorter than the two characters of a script's first mark.
    const struct {
        std::string name;
        // The ELF literal is split after \x7f because E is a hexadecimal digit and would be read
        // as part of the escape. Its length is passed explicitly: 1 + 3 + 3 = 7 bytes.
        std::string content;
        // With 0644 no execute bit is set, so content or name must decide. 0744 has the owner's
        // bit and 0654 the group's alone; either is enough for plain text.
        mode_t mode;
        bool launchable;
    } cases[] = {
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         0644, true},
        {"script.txt", "#!/bin/sh\necho\n", 0644, true},
        {"entry.desktop", "[Desktop Entry]\n", 0644, true},
        {"ENTRY.DESKTOP", "x", 0644, true},
        {"app.jar", "PK\x03\x04", 0644, true},
        {"runnable", "plain text", 0744, true},
        {"group-runnable", "plain text", 0654, true},
        {"note.txt", "plain text", 0644, false},
        {"almost.txt", "#", 0644, false},
        {"empty", "", 0644, false},
        {"picture.png", "\x89PNG\r\n", 0644, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLaunchableFile(Make(c.name, c.content, c.mode)), c.launchable) << c.name;
    // A folder normally carries execute bits as well, where they mean search permission, so the
    // mode alone must not make it launchable.
    EXPECT_FALSE(IsLaunchableFile(folder.path()));
    EXPECT_FALSE(IsLaunchableFile(folder.file("missing")));
}

TEST_F(LaunchableFileTest, ExecuteFileShowsTheFolderOfAProgramInsteadOfRunningIt)
{
    const std::string recorded = folder.file("recorded");
    // The script appends one line per argument, so every call adds to the same record instead of
    // replacing it.
    const std::string opener =
        Make("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + recorded + "'\n", 0755);
    // The opener program is a process-wide setting; its earlier value is kept here and put back at
    // the end.
    const std::string desktopOpener = GetDesktopOpenerProgram();
    SetDesktopOpenerProgram(opener);
    const std::string programs = folder.file("programs");
    ASSERT_EQ(::mkdir(programs.c_str(), 0755), 0);
    // This file comes into being if one of the scripts or the desktop entry is really run, so its
    // absence is the proof.
    const std::string marker = folder.file("ran");
    // The last file is made and then unlinked: for a path that no longer exists its folder is
    // expected to be shown too.
    const std::vector<std::string> files = {
        Make("programs/run.sh", "#!/bin/sh\ntouch '" + marker + "'\n", 0755),
        Make("programs/run.txt", "#!/bin/sh\ntouch '" + marker + "'\n", 0644),
        Make("programs/start.desktop", "[Desktop Entry]\nExec=touch " + marker + "\n", 0644),
        Make("programs/missing.txt", "", 0644),
    };
    ::unlink(files.back().c_str());
    for (const std::string& file : files)
        EXPECT_EQ(UiCommand(R"({"action":"executeFile","filePath":")" + file + "\"}"), "");
    // The opener runs off the connection's thread: wait for its lines.
    std::string text;
    // At most 2400 sleeps of 25 ms, about a minute, but the loop ends as soon as four lines are
    // there. Counting line ends means a half-written line does not count yet.
    for (int i = 0; i < 2400; ++i) {
        text = ReadWholeFile(recorded);
        if (std::count(text.begin(), text.end(), '\n') >= static_cast<long>(files.size()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // All four files lie in the same folder, so the expected text is its path four times and the
    // order in which the openers finish does not matter.
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i)
        expected += programs + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    SetDesktopOpenerProgram(desktopOpener);
}

} // namespace
