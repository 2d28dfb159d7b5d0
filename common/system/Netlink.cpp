#include "common/system/Netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Each exchange has a socket of its own, so one number tells its answer.
constexpr std::uint32_t kSequence = 1;
// The kernel answers before the send returns; the bound only guards a hang.
constexpr long kAnswerSeconds = 2;

class NetlinkSocket {
public:
    explicit NetlinkSocket(int service) : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, service)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

NetlinkOutcome NetlinkExchange(int service, void* request, std::size_t length,
                               const std::function<void(const nlmsghdr&)>& visit, int& error)
{
    error = 0;
    NetlinkSocket socket(service);
    if (socket.Get() < 0) {
        error = errno;
        return NetlinkOutcome::Failed;
    }
    const timeval limit{kAnswerSeconds, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto* head = static_cast<nlmsghdr*>(request);
    head->nlmsg_seq = kSequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.Get(), request, length, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(length)) {
        error = errno;
        return NetlinkOutcome::Failed;
    }
    // The kernel's own message size: it fills a reader's buffer to what the
    // reader asks, and a caller's thread may have a small stack.
    alignas(nlmsghdr) char buffer[8 * 1024];
    for (;;) {
        const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || static_cast<std::size_t>(got) > sizeof buffer) {
            error = got < 0 ? errno : EPROTO;
            return NetlinkOutcome::Failed;
        }
        bool more = false;
        std::uint32_t left = static_cast<std::uint32_t>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != kSequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return NetlinkOutcome::Answered;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    error = EPROTO;
                    return NetlinkOutcome::Failed;
                }
                if (answer->error == 0)
                    return NetlinkOutcome::Answered;
                error = -answer->error;
                return NetlinkOutcome::Refused;
            }
            visit(*message);
            more = more || (message->nlmsg_flags & NLM_F_MULTI) != 0;
        }
        if (!more)
            return NetlinkOutcome::Answered;
    }
}
