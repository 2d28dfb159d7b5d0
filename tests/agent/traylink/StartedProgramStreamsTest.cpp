// The programs the agent starts (its tray, the updater) get only their
// standard streams: a descriptor that the agent's process holds without
// close-on-exec (as a library may leave one) does not reach them.

#include "agent/command/UpdaterStart.h"
#include "agent/traylink/TrayProcess.h"
#include "tests/support/ProcessDescriptors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

TEST(StartedProgramStreamsTest, AStartedProgramHoldsNoneOfTheAgentsDescriptors)
{
    // Held open, without close-on-exec, across every start below.
    int careless[2];
    ASSERT_EQ(::pipe(careless), 0);
    struct Case {
        const char* name;
        std::function<bool()> start;
    };
    const std::vector<Case> cases = {
        {"tray",
         [] {
             return ExecuteTray("/bin/sleep", {"sleep", "60"});
         }},
        {"updater", [] { return StartUpdater("/bin/sleep", {"60"}); }},
    };
    for (const Case& c : cases) {
        const std::vector<pid_t> known = ChildrenOf(::getpid());
        ASSERT_TRUE(c.start()) << c.name;
        const pid_t child = NewChildOf(::getpid(), known);
        ASSERT_GT(child, 0) << c.name;
        EXPECT_EQ(JoinLines(DescriptorsSharedWith(child, ::getpid())), "") << c.name;
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(careless[0]);
    ::close(careless[1]);
}

} // namespace
