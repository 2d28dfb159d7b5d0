#pragma once

// The tray program started as the agent starts it, with the test server
// standing in for the agent's routes, and a desktop of its own (display,
// window manager with a notification area) driven with xdotool.

#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tray/app/TrayPortFiles.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace tolv::test {

inline std::string FieldOf(const RecordedRequest& request, const std::string& name)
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

// The id of the first shown window with that title, found by xdotool within
// a bound; empty when none shows. xdotool ends on an X error when a window
// goes away while it looks at it, so a search that ended empty is run again.
inline std::string FindWindow(const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < deadline) {
        ChildProcess search("/usr/bin/timeout",
                            {"5", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        std::string line;
        if (search.ReadLine(line, 6000))
            return line;
    }
    return std::string();
}

// Gives the window the focus and types the key as the keyboard would.
inline bool PressKey(const std::string& window, const std::string& key)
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

// Everything the program prints, up to its end.
inline std::string OutputOf(const std::string& program, const std::vector<std::string>& arguments)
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
inline Geometry GeometryOf(const std::string& window)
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
inline std::string PixelAt(int x, int y)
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

inline bool RunXdotool(const std::vector<std::string>& arguments)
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
        // No key repeat: on a loaded machine a typed key can stay down long
        // enough to repeat.
        xvfb = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                                      "tcp", "-ardelay", "60000", "-arinterval", "60000"});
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

} // namespace tolv::test
