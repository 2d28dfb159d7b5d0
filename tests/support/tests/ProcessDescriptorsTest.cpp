#include "tests/support/ProcessDescriptors.h"
#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tolv::test::ChildProcess;
using tolv::test::LoopbackPortAccepts;
using tolv::test::ProcessListensOn;

// A port that takes connections need not be the port of the process a test
// waits for: another process may have taken it first.
TEST(ProcessListensOn, OnlyTheProcessHoldingTheListeningSocketListens)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    ChildProcess other("/bin/sleep", {"30"});
    ASSERT_TRUE(other.started());
    EXPECT_TRUE(LoopbackPortAccepts(port));
    EXPECT_TRUE(ProcessListensOn(::getpid(), port));
    EXPECT_FALSE(ProcessListensOn(other.pid(), port));
    EXPECT_FALSE(ProcessListensOn(::getpid(), port == 65535 ? port - 1 : port + 1));
    ::close(listener);
    EXPECT_FALSE(ProcessListensOn(::getpid(), port));
}
