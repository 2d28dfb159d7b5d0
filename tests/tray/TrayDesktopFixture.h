#pragma once

// The tray program started as the agent starts it, with the test server
// standing in for the agent's routes, and a desktop of its own (display,
// window manager with a notification area) driven with xdotool.

#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tests/support/MissingTool.h"
#include "tray/app/TrayPortFiles.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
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
            TOLV_MISSING_TOOL("no display");
        ASSERT_TRUE(server.started());
        WriteWholeFile(agent.file("tolvtray.pem"), ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile));
    }

    std::unique_ptr<ChildProcess> StartTray(const std::vector<std::string>& fields)
    {
        // The program's path is the first entry, as the agent starts it.
        return std::make_unique<ChildProcess>(
            std::string(std::getenv("TOLV_BINARY_DIR")) + "/bin/tolvtray.bin", fields);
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
    static std::string WideToNarrow(const wchar_t* text)
    {
        return std::string(text, text + std::wcslen(text));
    }

    // Made before TMPDIR changes, so they outlive this test's folders.
    const TestCertificateAuthority& ca = TestCa();
    TempDir agent;
    TempDir home;
    // The single-instance lock and the logs stay in the test's folders.
    ScopedEnv homeEnv{"HOME", home.path()};
    ScopedEnv tmpEnv{"TMPDIR", home.path()};
    TransferTestServer server;
};

// A display of its own with a window manager whose taskbar holds a
// notification area, as on a desktop.
class TrayOnDesktopTest : public TrayProgramTest {
protected:
    void SetUp() override
    {
        TrayProgramTest::SetUp();
        if (IsSkipped())
            return;
        const std::string missing = TestDesktop::MissingTool();
        if (!missing.empty())
            TOLV_MISSING_TOOL("no " << missing);
        desktop = std::make_unique<TestDesktop>();
        const std::string failure = desktop->Start();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    void TearDown() override { desktop.reset(); }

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

    std::unique_ptr<TestDesktop> desktop;
};

} // namespace tolv::test
