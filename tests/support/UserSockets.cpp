/*
 * Obtains sockets owned by another user by forking a child that switches to that user, creates
 * them and passes them over a local socket pair. The child sends them in batches, and the parent
 * collects descriptors until the channel ends, then reaps the child. Each received descriptor is
 * wrapped in a UserSocket, which closes it unless released.
 */
#include "tests/support/UserSockets.h"

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolv::test {

namespace {

// The most descriptors one message carries (the kernel takes 253).
constexpr int kBatch = 200;

// Child only, after fork: system calls alone.
void MakeAndSend(int channel, uid_t user, int count)
{
    // Groups go first and the user id last: once the user id is given up, the process may no
    // longer change its groups. The uid serves as the group id too.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
        ::setresuid(user, user, user) != 0)
        return;
    // For a count of 450 the batches are 200, 200 and 50. When socket() fails midway the smaller
    // batch is still sent, and the loop ends once none can be made.
    for (int sent = 0; sent < count;) {
        int batch[kBatch];
        int made = 0;
        while (made < std::min(kBatch, count - sent)) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            batch[made++] = fd;
        }
        if (made == 0)
            return;
        char byte = 's';
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        // The buffer fits a full batch, but the lengths state only the descriptors made, so the
        // kernel does not read unused zeros as descriptors.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * made);
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * made);
        std::memcpy(CMSG_DATA(rights), batch, sizeof(int) * made);
        // One is the single data byte. MSG_NOSIGNAL turns a vanished reader into an error instead
        // of a SIGPIPE.
        const bool delivered = ::sendmsg(channel, &message, MSG_NOSIGNAL) == 1;
        // A message in flight keeps its sockets open, so the child can close its copies and hold
        // one batch at most.
        for (int i = 0; i < made; ++i)
            ::close(batch[i]);
        if (!delivered)
            return;
        sent += made;
    }
}

} // namespace

UserSocket::~UserSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UserSocket& UserSocket::operator=(UserSocket&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Release empties the source, so a descriptor has one owner.
        m_fd = other.Release();
    }
    return *this;
}

int UserSocket::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::vector<UserSocket> TcpSocketsOf(uid_t user, int count)
{
    std::vector<UserSocket> sockets;
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return sockets;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        MakeAndSend(channel[1], user, count);
        ::_exit(0);
    }
    ::close(channel[1]);
    // One byte a message, so that each read takes the descriptors of one.
    while (child > 0) {
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Close-on-exec belongs to the descriptor and does not travel with the socket, so it is
        // asked for again.
        const ssize_t got = ::recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the stream, which can come only because the parent closed its own
        // copy of the sending end.
        if (got <= 0)
            break;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            // On 64-bit Linux a full batch has a cmsg_len of 816, and (816 - 16) / 4 gives 200.
            const std::size_t fds = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < fds; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                sockets.emplace_back(fd);
            }
        }
    }
    ::close(channel[0]);
    // Reaps the child so that no zombie stays, and tries again when a signal interrupts the wait.
    while (child > 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return sockets;
}

} // namespace tolv::test
