/*
 * Drives RunStartupLink with hooks that answer from a script and count their calls, so its retry
 * loop runs with no tray, cloud or real waiting. Every test but the last fills a Script, hands it
 * to RunScript and checks the counters left in it. The pass number decides both the scripted
 * answers and when a pause raises the stop flag.
 */
#include "agent/startup/StartupLink.h"

#include <gtest/gtest.h>

namespace {

// A scripted tray link and cloud client that record what the start-up
// thread asked of them.
struct Script {
    int trayPortFromPass = 0; // the tray's port is known from this pass on (0: never)
    bool connects = false;
    int firstCommandFromPass = 0; // 0: never succeeds
    bool uniqueId = false;
    bool host = false;
    // Ends a script that would otherwise retry for ever; where an earlier end is expected, a
    // missed exit shows as 50 passes.
    int stopAfterPasses = 50;

    int passes = 0;
    int trayConnects = 0;
    int monitorRestarts = 0;
    int disconnectedFrames = 0;
};

void RunScript(Script& s)
{
    std::atomic<bool> terminate{false};
    StartupLinkHooks hooks;
    hooks.getTrayPort = [&] {
        // Counted here because a pass begins by asking for the port: the first is pass 1, and the
        // later hooks compare with the pass under way.
        ++s.passes;
        return s.trayPortFromPass != 0 && s.passes >= s.trayPortFromPass ? 4000 : 0;
    };
    hooks.connectTrayClient = [&] { ++s.trayConnects; };
    hooks.connectCloud = [&] { return s.connects; };
    hooks.sendFirstCommand = [&] {
        return s.firstCommandFromPass != 0 && s.passes >= s.firstCommandFromPass;
    };
    hooks.restartDirectoryMonitors = [&] { ++s.monitorRestarts; };
    hooks.showDisconnectedFrame = [&] { ++s.disconnectedFrames; };
    hooks.hasUniqueId = [&] { return s.uniqueId; };
    hooks.hasHost = [&] { return s.host; };
    hooks.pause = [&] {
        if (s.passes >= s.stopAfterPasses)
            terminate = true;
    };
    RunStartupLink(hooks, terminate);
}

TEST(StartupLinkTest, EndsAsSoonAsTheFirstCommandIsSent)
{
    Script s;
    s.trayPortFromPass = 3;
    s.connects = true;
    s.host = true;
    // Passes 1 and 2 find no port, 3 and 4 fail the command, 5 sends it; uniqueId stays false, so
    // those failures show no frame.
    s.firstCommandFromPass = 5;
    RunScript(s);
    EXPECT_EQ(s.passes, 5);
    EXPECT_EQ(s.monitorRestarts, 1);
    EXPECT_EQ(s.disconnectedFrames, 0);
}

TEST(StartupLinkTest, UnlinkedDeviceWithoutHostStopsAfterTheTray)
{
    Script s;
    s.trayPortFromPass = 1;
    RunScript(s);
    EXPECT_EQ(s.passes, 1);
    EXPECT_EQ(s.trayConnects, 1);
    EXPECT_EQ(s.disconnectedFrames, 0);
}

TEST(StartupLinkTest, LinkedDeviceThatCannotConnectShowsTheFrameOnce)
{
    for (bool connects : {false, true}) {
        Script s;
        s.trayPortFromPass = 1;
        s.connects = connects; // connected, but the first command fails
        s.uniqueId = true;
        s.host = true;
        RunScript(s);
        EXPECT_EQ(s.passes, 1) << connects;
        EXPECT_EQ(s.disconnectedFrames, 1) << connects;
    }
}

TEST(StartupLinkTest, HostWithoutIdKeepsTryingUntilStopped)
{
    Script s;
    s.trayPortFromPass = 1;
    s.host = true;
    // Nothing else in this script ends the loop, so the pause of pass 7 does.
    s.stopAfterPasses = 7;
    RunScript(s);
    EXPECT_EQ(s.passes, 7);
    EXPECT_EQ(s.disconnectedFrames, 0);
    EXPECT_EQ(s.monitorRestarts, 0);
}

TEST(StartupLinkTest, WithoutATrayNothingElseIsTried)
{
    Script s;
    s.connects = true;
    s.firstCommandFromPass = 1;
    s.stopAfterPasses = 4;
    RunScript(s);
    EXPECT_EQ(s.passes, 4);
    EXPECT_EQ(s.trayConnects, 0);
    EXPECT_EQ(s.monitorRestarts, 0);
}

TEST(StartupLinkTest, SetStopFlagEndsBeforeAnyPass)
{
    Script s;
    // Set before the call, so the flag has to be checked ahead of the first port request.
    std::atomic<bool> terminate{true};
    StartupLinkHooks hooks;
    hooks.getTrayPort = [&] {
        ++s.passes;
        return 0;
    };
    RunStartupLink(hooks, terminate);
    EXPECT_EQ(s.passes, 0);
}

} // namespace
