// The programs the tray starts get only their standard streams: a
// descriptor that the tray's process holds without close-on-exec (as a
// library may leave one) does not reach the desktop's opener.

#include "tests/support/ProcessDescriptors.h"
#include "tray/commands/FolderOpener.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

TEST(TrayStartedProgramStreamsTest, TheOpenerHoldsNoneOfTheTraysDescriptors)
{
    int careless[2];
    ASSERT_EQ(::pipe(careless), 0);
    const std::string program = GetDesktopOpenerProgram();
    SetDesktopOpenerProgram("/bin/sleep");
    const std::vector<pid_t> known = ChildrenOf(::getpid());
    const bool started = StartDesktopOpener("60");
    SetDesktopOpenerProgram(program);
    ASSERT_TRUE(started);
    const pid_t child = NewChildOf(::getpid(), known);
    ASSERT_GT(child, 0);
    EXPECT_EQ(JoinLines(DescriptorsSharedWith(child, ::getpid())), "");
    // The opener's own reaper collects it.
    ::kill(child, SIGKILL);
    ::close(careless[0]);
    ::close(careless[1]);
}

} // namespace
