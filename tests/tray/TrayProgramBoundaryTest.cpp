// The tray program itself at its process boundary, watched from outside: a
// local user other than the agent's gets no byte of its connection read,
// every descriptor the running tray opened is close-on-exec, and a process
// that only carries the tray's name is no second tray.

#include "tests/support/ProcessDescriptors.h"
#include "tests/tray/TrayDesktopFixture.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

using namespace tolv::test;

constexpr uid_t kNobody = 65534;
constexpr std::size_t kBodyBytes = 64u * 1024u * 1024u;

// What a client of another user got through to the server.
struct ForeignClientResult {
    bool reported = false;       // the client ran to its report
    bool tlsHandshake = false;   // the server completed the TLS handshake
    std::uint64_t bodyBytes = 0; // body bytes the server took
};

// In a child process as the user: connects to the port of 127.0.0.1, makes
// the TLS handshake and sends a WebSocket upgrade announcing a body of
// kBodyBytes, then the body, for as long as the server takes it.
void RunForeignClient(int port, uid_t user, int reportFd)
{
    ForeignClientResult result;
    result.reported = true;
    // A closed connection is a result, not the end of the client.
    ::signal(SIGPIPE, SIG_IGN);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
        ::setresuid(user, user, user) != 0)
        ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ::_exit(3);
    timeval bound{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = context ? SSL_new(context) : nullptr;
    if (tls != nullptr && SSL_set_fd(tls, fd) == 1 && SSL_connect(tls) == 1) {
        result.tlsHandshake = true;
        const std::string head =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Content-Length: " +
            std::to_string(kBodyBytes) + "\r\n\r\n";
        if (SSL_write(tls, head.data(), static_cast<int>(head.size())) == static_cast<int>(head.size())) {
            const std::string chunk(64 * 1024, 'b');
            while (result.bodyBytes < kBodyBytes) {
                const int written = SSL_write(tls, chunk.data(), static_cast<int>(chunk.size()));
                if (written <= 0)
                    break;
                result.bodyBytes += static_cast<std::uint64_t>(written);
            }
        }
    }
    ssize_t ignored = ::write(reportFd, &result, sizeof result);
    (void)ignored;
    ::_exit(0);
}

ForeignClientResult ConnectAs(int port, uid_t user)
{
    ForeignClientResult result;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return result;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        RunForeignClient(port, user, report[1]);
    }
    ::close(report[1]);
    if (child > 0) {
        ForeignClientResult got;
        if (::read(report[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got))
            result = got;
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    return result;
}

class TrayProgramBoundaryTest : public TrayProgramTest {};

TEST_F(TrayProgramBoundaryTest, AnotherUsersConnectionIsClosedBeforeAnyOfItIsRead)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);

    const ForeignClientResult foreign = ConnectAs(port, kNobody);
    ASSERT_TRUE(foreign.reported);
    EXPECT_FALSE(foreign.tlsHandshake) << "the tray spoke TLS with another user";
    EXPECT_EQ(foreign.bodyBytes, 0u) << "the tray took another user's body";

    // The agent's user is served as before.
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(R"({"uuid":"1","action":"getVerifyKey","verifyKey":"k"})"));
    EXPECT_EQ(client.Read().data, R"({"value":true})");
}

TEST_F(TrayProgramBoundaryTest, EveryDescriptorTheRunningTrayOpenedIsCloseOnExec)
{
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(R"({"uuid":"1","action":"getVerifyKey","verifyKey":"k"})"));
    EXPECT_EQ(client.Read().data, R"({"value":true})");

    // With its connection to the agent open; what this test process handed
    // down at the start is not the tray's.
    EXPECT_EQ(JoinLines(DescriptorsPassedOnByExec(tray->pid(), ::getpid())), "");
}

// A process that runs under the tray's name (a copy of sleep) while the
// single-instance lock names it: no tray of this user runs, so the tray
// starts.
TEST_F(TrayProgramBoundaryTest, AProcessThatOnlyCarriesTheTraysNameIsNoSecondTray)
{
    TempDir decoyFolder;
    const std::string decoy = decoyFolder.file("tolvtray.bin");
    boost::filesystem::copy_file("/bin/sleep", decoy);
    ::chmod(decoy.c_str(), 0755);
    ChildProcess decoyProcess(decoy, {"600"});
    ASSERT_TRUE(decoyProcess.started());
    WriteWholeFile(home.file("Tolvtray"), std::to_string(decoyProcess.pid()));
    ::chmod(home.file("Tolvtray").c_str(), 0600);

    auto tray = StartTray(LaunchFields());
    EXPECT_GT(AnnouncedPort(), 0) << "the tray did not start";
}

} // namespace
