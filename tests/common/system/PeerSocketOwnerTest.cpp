// Owners of loopback sockets from the kernel's tables: rows of printed
// tables, and real connections made by this process and by a child running
// as another user.
#include "common/system/PeerSocketOwner.h"
#include "common/system/ProcessTable.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

constexpr uid_t kNobodyUser = 65534;

// A listening socket on 127.0.0.1 and an ephemeral port.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

int ConnectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A child process (this program, forked) connected to the listener, which
// holds its connection until the object lets it end.
class ChildConnection {
public:
    // The child connects with the umask (none: this process's).
    explicit ChildConnection(const Listener& listener, std::optional<mode_t> umask = std::nullopt)
    {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            if (umask)
                ::umask(*umask);
            const int fd = ConnectTo(listener.port());
            ::write(ready[1], "c", 1);
            char done = 0;
            ::read(hold[0], &done, 1); // until the parent has looked
            ::_exit(fd < 0 ? 3 : 0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char signal = 0;
        if (child_ > 0 && ::read(ready[0], &signal, 1) == 1)
            accepted_ = listener.Accept();
        ::close(ready[0]);
    }
    ~ChildConnection()
    {
        End();
        if (accepted_ >= 0)
            ::close(accepted_);
    }
    ChildConnection(const ChildConnection&) = delete;
    ChildConnection& operator=(const ChildConnection&) = delete;

    // This process's end of the child's connection; -1 when there is none.
    int accepted() const { return accepted_; }
    // Lets the child end and reaps it; true when it ended well.
    bool End()
    {
        if (hold_ >= 0)
            ::close(hold_);
        hold_ = -1;
        if (child_ <= 0)
            return false;
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    int accepted_ = -1;
};

} // namespace

TEST(PeerSocketOwner, FindsTheRowOfThePeersSocket)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C738 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:D431 0100007F:C738 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0200007F:D431 0100007F:C738 01 00000000:00000000 00:00000000 00000000  1001        0 3 1\n"
        // A connection its process closed, waiting out its end: no file holds it.
        "   3: 0100007F:D433 0100007F:C738 05 00000000:00000000 03:00001760 00000000     0        0 0 3\n";
    const std::string table6 = "  sl  local_address                         remote_address                   "
                               "     st tx_queue rx_queue tr "
                               "tm->when retrnsmt   uid  timeout inode\n"
                               "   0: 0000000000000000FFFF00000100007F:D432 "
                               "0000000000000000FFFF00000100007F:C738 01 00000000:00000000 "
                               "00:00000000 00000000  1002        0 4 1\n";
    LoopbackEnd server;
    server.address = htonl(INADDR_LOOPBACK);
    server.port = 0xC738;
    LoopbackEnd peer = server;
    peer.port = 0xD431;
    EXPECT_EQ(PeerSocketOwnerInTable(table, peer, server), std::optional<uid_t>(1000));
    peer.port = 0xD432;
    EXPECT_EQ(PeerSocketOwnerInTable(table, peer, server), std::nullopt);
    EXPECT_EQ(PeerSocketOwnerInTable(table6, peer, server), std::optional<uid_t>(1002));
    EXPECT_EQ(PeerSocketOwnerInTable("garbage\n  1: zz:zz yy:yy 01 a b c 7\n", peer, server), std::nullopt);
    peer.port = 0xD433;
    EXPECT_EQ(PeerSocketOwnerInTable(table, peer, server), std::nullopt) << "a socket no file holds";
    EXPECT_TRUE(IsTrustedPeerOwner(0));
    EXPECT_TRUE(IsTrustedPeerOwner(::getuid()));
}

TEST(PeerSocketOwner, FindsTheListenerOfAPort)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C738 00000000:0000 0A 00000000:00000000 00:00000000 00000000   998        0 1 1\n"
        "   1: 00000000:C739 00000000:0000 0A 00000000:00000000 00:00000000 00000000   997        0 1 1\n"
        "   2: 0200007F:C73A 00000000:0000 0A 00000000:00000000 00:00000000 00000000   996        0 1 1\n"
        "   3: 0100007F:C73B 0100007F:C738 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n";
    EXPECT_EQ(ListeningSocketOwnerInTable(table, 0xC738), std::optional<uid_t>(998));
    EXPECT_EQ(ListeningSocketOwnerInTable(table, 0xC739), std::optional<uid_t>(997)) << "every address";
    EXPECT_EQ(ListeningSocketOwnerInTable(table, 0xC73A), std::nullopt) << "another loopback address";
    EXPECT_EQ(ListeningSocketOwnerInTable(table, 0xC73B), std::nullopt) << "a connection, no listener";
}

TEST(PeerSocketOwner, RealConnectionsNameTheirSender)
{
    Listener listener;
    EXPECT_EQ(ListeningSocketOwner(listener.port()), std::optional<uid_t>(::geteuid()));

    const int own = ConnectTo(listener.port());
    ASSERT_GE(own, 0);
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(ConnectedPeerOwner(accepted), std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(DiagnosedPeerOwner(accepted), std::optional<uid_t>(::geteuid()));
    ::close(own);
    ::close(accepted);

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyUser, kNobodyUser, kNobodyUser) != 0 ||
            ::setresuid(kNobodyUser, kNobodyUser, kNobodyUser) != 0)
            ::_exit(2);
        const int fd = ConnectTo(listener.port());
        char done = 0;
        // Holds the connection until the parent has looked.
        ::write(ready[1], "c", 1);
        ::read(fd, &done, 1);
        ::_exit(fd < 0 ? 3 : 0);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    const int fromNobody = listener.Accept();
    ASSERT_GE(fromNobody, 0);
    EXPECT_EQ(ConnectedPeerOwner(fromNobody), std::optional<uid_t>(kNobodyUser));
    EXPECT_EQ(DiagnosedPeerOwner(fromNobody), std::optional<uid_t>(kNobodyUser));
    ::close(fromNobody);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ConnectedPeerOwner(-1), std::nullopt);
    EXPECT_EQ(DiagnosedPeerOwner(-1), std::nullopt);
}

// A connection this process made to itself has no sender, one another
// process made has its owner; a socket whose process closed it (held by no
// file, shown as root's in the kernel's tables) has none.
TEST(PeerSocketOwner, OnlyAnotherProcessesOpenSocketNamesASender)
{
    Listener listener;
    const int own = ConnectTo(listener.port());
    ASSERT_GE(own, 0);
    const int fromSelf = listener.Accept();
    ASSERT_GE(fromSelf, 0);
    EXPECT_EQ(ConnectedSenderOwner(fromSelf), std::nullopt) << "this process's own request";
    ::close(own);
    EXPECT_EQ(ConnectedPeerOwner(fromSelf), std::nullopt) << "a closed socket";
    EXPECT_EQ(DiagnosedPeerOwner(fromSelf), std::nullopt) << "a closed socket";
    EXPECT_EQ(ConnectedSenderOwner(fromSelf), std::nullopt) << "a closed socket";
    ::close(fromSelf);

    ChildConnection child(listener, 027);
    const int fromChild = child.accepted();
    ASSERT_GE(fromChild, 0);
    EXPECT_EQ(ConnectedSenderOwner(fromChild), std::optional<uid_t>(::geteuid())) << "another process";
    // The modes the sender's own files are made with: its process's umask.
    const std::optional<PeerSocket> childSocket = ConnectedSenderSocket(fromChild);
    ASSERT_TRUE(childSocket);
    EXPECT_EQ(SocketHolderUmask(childSocket->inode, childSocket->owner), std::optional<mode_t>(027));
    EXPECT_TRUE(child.End());
    EXPECT_EQ(ConnectedSenderOwner(fromChild), std::nullopt) << "the other process ended";
    EXPECT_EQ(SocketHolderUmask(childSocket->inode, childSocket->owner), std::nullopt)
        << "no process holds it any more";
}

namespace {

// A listening socket of this process on the address (IPv4 or IPv6 text) and
// a free port; port 0 when it cannot be made.
class AddressListener {
public:
    explicit AddressListener(const std::string& address)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            length = sizeof v4;
        } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            length = sizeof v6;
        }
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            return;
        port_ = ntohs(storage.ss_family == AF_INET ? v4.sin_port : v6.sin6_port);
    }
    ~AddressListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    AddressListener(const AddressListener&) = delete;
    AddressListener& operator=(const AddressListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The address (IPv4, or IPv6 with a ":") and the port as a socket address.
sockaddr_storage AddressOf(const std::string& text, std::uint16_t port)
{
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
    }
    return storage;
}

class SiblingProgramTest : public ::testing::Test {
protected:
    void SetUp() override { InstallSiblingProgram(ProgramNameAt("/proc/self/exe")); }
    void TearDown() override { InstallSiblingProgram(std::string()); }
};

// With this test program as the sibling program, its own listeners stand for
// another agent's: a connection lands on one when it names the listener's
// address, or any address where the listener takes every address (every
// address as a destination being the loopback one).
TEST_F(SiblingProgramTest, AConnectionLandsOnASiblingsListenerByWhereItListens)
{
    const struct {
        const char* listens;
        const char* destination;
        bool lands;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "0.0.0.0", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::1", false},
        {"0.0.0.0", "127.0.0.9", true},
        {"0.0.0.0", "::ffff:127.0.0.9", true},
        {"::1", "::1", true},
        {"::1", "::", true},
        {"::1", "127.0.0.1", false},
        {"::", "127.0.0.1", true},
        {"::", "::1", true},
    };
    for (const auto& c : cases) {
        AddressListener listener(c.listens);
        if (listener.port() == 0) {
            ADD_FAILURE() << "no listener on " << c.listens;
            continue;
        }
        const sockaddr_storage destination = AddressOf(c.destination, listener.port());
        EXPECT_EQ(IsSiblingServer(reinterpret_cast<const sockaddr&>(destination)), c.lands)
            << c.listens << " <- " << c.destination;
    }
    const tolv::test::RefusingLoopbackPort nobodyListens;
    const sockaddr_storage closed = AddressOf("127.0.0.1", static_cast<std::uint16_t>(nobodyListens.port()));
    EXPECT_FALSE(IsSiblingServer(reinterpret_cast<const sockaddr&>(closed))) << "a port nothing listens on";
    InstallSiblingProgram(std::string());
    AddressListener listener("127.0.0.1");
    const sockaddr_storage destination = AddressOf("127.0.0.1", listener.port());
    EXPECT_FALSE(IsSiblingServer(reinterpret_cast<const sockaddr&>(destination))) << "no sibling program";
}

// A process of the sibling program (a child of this test, the same program)
// sends no request as its user; one of another program still does.
TEST_F(SiblingProgramTest, ARequestFromASiblingsSocketHasNoSender)
{
    Listener listener;
    ChildConnection child(listener);
    const int fromChild = child.accepted();
    ASSERT_GE(fromChild, 0);
    EXPECT_EQ(ConnectedPeerOwner(fromChild), std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(ConnectedSenderOwner(fromChild), std::nullopt) << "a sibling's request";
    InstallSiblingProgram("another-program");
    EXPECT_EQ(ConnectedSenderOwner(fromChild), std::optional<uid_t>(::geteuid())) << "another program's";
    EXPECT_TRUE(child.End());
}

} // namespace
