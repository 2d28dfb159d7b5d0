#include "tests/support/OtherHost.h"

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace tolv::test {

namespace {

// 10.200.0.0/16 in links of eight addresses: this machine's end at 1, 3
// and 4, the other machine at 2. Only links whose last byte has three
// digits are used, so that the addresses sort as texts as they do as
// numbers.
constexpr int kLinks = 8192;
constexpr int kLinksPerThirdByte = 32;
constexpr int kFirstThreeDigitLink = 13; // 13 * 8 = 104
constexpr int kPrefix = 29;

// Runs ip with the arguments; true when it exited 0.
bool Ip(const std::vector<std::string>& arguments)
{
    ChildProcess ip(IpProgram(), arguments);
    int status = 0;
    return ip.started() && ip.WaitForExit(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string HostSide(int index)
{
    return "tolvh" + std::to_string(index);
}

std::string OtherSide(int index)
{
    return "tolvo" + std::to_string(index);
}

} // namespace

std::string IpProgram()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"})
        if (::access(path, X_OK) == 0)
            return path;
    return std::string();
}

OtherHost::OtherHost()
{
    if (::geteuid() != 0 || IpProgram().empty()) {
        failure_ = "another machine needs root and the ip program";
        return;
    }
    // The link's name is the claim on its addresses: a name another test
    // holds fails to be made, and the next one is tried.
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 64 && index_ < 0; ++attempt) {
        int candidate = static_cast<int>(random() % kLinks);
        if (candidate % kLinksPerThirdByte < kFirstThreeDigitLink)
            candidate += kFirstThreeDigitLink;
        if (Ip({"link", "add", HostSide(candidate), "type", "veth", "peer", "name", OtherSide(candidate)}))
            index_ = candidate;
    }
    if (index_ < 0) {
        failure_ = "no free link for another machine";
        return;
    }
    name_ = "tolvns" + std::to_string(index_);
    // A namespace of that name left by a test that died goes first.
    if (::access(("/var/run/netns/" + name_).c_str(), F_OK) == 0)
        Ip({"netns", "del", name_});
    const std::string prefix = "/" + std::to_string(kPrefix);
    ready_ = Ip({"netns", "add", name_}) && Ip({"link", "set", OtherSide(index_), "netns", name_}) &&
             Ip({"addr", "add", LinkAddress(0) + prefix, "dev", HostSide(index_)}) &&
             Ip({"addr", "add", LinkAddress(1) + prefix, "dev", HostSide(index_)}) &&
             Ip({"addr", "add", LinkAddress(2) + prefix, "dev", HostSide(index_)}) &&
             Ip({"link", "set", HostSide(index_), "up"}) &&
             Ip({"-n", name_, "addr", "add", address() + prefix, "dev", OtherSide(index_)}) &&
             Ip({"-n", name_, "link", "set", OtherSide(index_), "up"}) &&
             Ip({"-n", name_, "link", "set", "lo", "up"});
    if (!ready_)
        failure_ = "the link to another machine could not be set up";
}

OtherHost::~OtherHost()
{
    if (index_ < 0)
        return;
    Ip({"link", "del", HostSide(index_)});
    if (!name_.empty())
        Ip({"netns", "del", name_});
}

std::string OtherHost::Address(int offset) const
{
    const int base = index_ * 8 + offset;
    return "10.200." + std::to_string(base / 256) + "." + std::to_string(base % 256);
}

std::string OtherHost::address() const
{
    return Address(2);
}

std::string OtherHost::LinkAddress(int index) const
{
    static const int offsets[] = {1, 3, 4};
    return Address(offsets[index < 0 || index > 2 ? 0 : index]);
}

std::vector<std::string> OtherHost::Launcher() const
{
    return {IpProgram(), "netns", "exec", name_};
}

int OtherHost::Listen(int& port) const
{
    int listening = -1;
    port = 0;
    // The socket is made on a thread that joins the other machine's
    // namespace and ends there; the socket keeps that namespace.
    std::thread inside([&] {
        const int space = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0)
            return;
        const bool joined = ::setns(space, CLONE_NEWNET) == 0;
        ::close(space);
        if (!joined)
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, address().c_str(), &where.sin_addr);
        socklen_t length = sizeof where;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
            listening = fd;
            port = ntohs(where.sin_port);
        } else if (fd >= 0) {
            ::close(fd);
        }
    });
    inside.join();
    return listening;
}

} // namespace tolv::test
