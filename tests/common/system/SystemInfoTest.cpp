/*
 * Checks queries about the host against two kinds of input. The address and live /proc tests run
 * on the actual machine, so they assert the form of the answers and their agreement with each
 * other instead of fixed values. The parsing tests write small cpuinfo and meminfo texts into a
 * temporary folder and compare exact results, and the home directory test sets environment
 * variables for one scope at a time. The port test opens a listener, asks while it is held, and
 * asks again once it is gone.
 */
#include "common/system/SystemInfo.h"

#include "common/util/TextConversion.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <vector>

using tolv::test::LoopbackServer;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

TEST(SystemInfoNetworkTest, AddressesSkipLoopbackAndAgree)
{
    const std::set<std::wstring> addresses = GetLocalIpList();
    const std::wstring first = GetLocalIP();
    const std::regex dotted("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}");
    for (const std::wstring& address : addresses) {
        const std::string text = WideToUtf8(address);
        EXPECT_TRUE(std::regex_match(text, dotted)) << text;
        EXPECT_NE(text.rfind("127.", 0), 0u) << text;
        EXPECT_NE(text, "0.0.0.0");
    }
    if (addresses.empty()) {
        EXPECT_EQ(first, L"");
        EXPECT_EQ(GetLocalMAC(), L"");
    } else {
        EXPECT_EQ(addresses.count(first), 1u);
    }
}

TEST(SystemInfoNetworkTest, HardwareAddressByExactAddressOnly)
{
    const std::regex mac("[0-9A-F]{2}(:[0-9A-F]{2}){5}");
    const std::wstring any = GetLocalMAC();
    // A machine may have no hardware address to report, so an empty answer is accepted and only a
    // non-empty one is checked for its form.
    if (!any.empty()) {
        EXPECT_TRUE(std::regex_match(WideToUtf8(any), mac)) << WideToUtf8(any);
    }

    EXPECT_EQ(GetLocalMAC(L"127.0.0.1"), L"");
    EXPECT_EQ(GetLocalMAC(L""), L"");
    for (const std::wstring& address : GetLocalIpList()) {
        const std::wstring found = GetLocalMAC(address);
        if (!found.empty()) {
            EXPECT_TRUE(std::regex_match(WideToUtf8(found), mac)) << WideToUtf8(found);
        }
        // The lookup must compare the whole text: a single space before or after a known address
        // has to find nothing.
        EXPECT_EQ(GetLocalMAC(L" " + address), L"");
        EXPECT_EQ(GetLocalMAC(address + L" "), L"");
    }
}

namespace {

// A socket listening on 127.0.0.1 at a port outside the local port range,
// from which the kernel draws the ports of connections and of binds to port
// 0: once it is closed, only a program binding that very port could take
// it before the test looks again. Another port is tried only when one is in
// use; -1 on any other failure, or when the range leaves no port out.
int ListenOutsideLocalPortRange(int& port)
{
    // These stay in force when the /proc file cannot be opened, as extraction from a failed stream
    // leaves its targets unchanged. They leave out 1024 to 32767 and 61000 to 65535, which makes
    // 36280 candidates.
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::vector<int> outside;
    for (int candidate = 1024; candidate < 65536; ++candidate)
        if (candidate < low || candidate > high)
            outside.push_back(candidate);
    // The empty case is tested first because a remainder by zero is undefined. A random start
    // makes it unlikely that two runs at the same time try the same ports in step.
    std::size_t at = outside.empty() ? 0 : std::random_device()() % outside.size();
    // Wraps past the end of the list, so each candidate is tried at most once wherever the search
    // began.
    for (std::size_t tried = 0; tried < outside.size(); ++tried, at = (at + 1) % outside.size()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(outside[at]));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 16) == 0) {
            port = outside[at];
            return fd;
        }
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE)
            return -1;
    }
    return -1;
}

} // namespace

// The port is taken while a listener of the test holds it, and free once
// that is closed; no other program is handed it meanwhile.
TEST(SystemInfoNetworkTest, CheckTcpPortSeesAListener)
{
    int number = 0;
    const int listening = ListenOutsideLocalPortRange(number);
    ASSERT_GE(listening, 0) << std::strerror(errno);
    const std::string port = std::to_string(number);
    {
        // The checks after this scope expect the port to be free, so the listening descriptor must
        // be closed by the time this object is gone.
        LoopbackServer listener([](int) {}, listening, number);
        EXPECT_FALSE(CheckTcpPort(port));
        EXPECT_FALSE(CheckTcpPort("+" + port));
        // 65536 more is the same port once cut to 16 bits.
        EXPECT_FALSE(CheckTcpPort(std::to_string(listener.port() + 65536)));
    }
    EXPECT_TRUE(CheckTcpPort(port));
    EXPECT_TRUE(CheckTcpPort("+" + port));
}

TEST(SystemInfoNetworkTest, CheckTcpPortRejectsMalformedText)
{
    // A sign needs digits after it, and spaces or letters anywhere spoil the number. 2147483648 is
    // one more than a 32-bit int holds, so it must be refused, not wrapped.
    for (const char* text : {"", "abc", " 5033", "5033 ", "50a3", "+", "-", "2147483648", "99999999999"})
        EXPECT_FALSE(CheckTcpPort(text)) << '"' << text << '"';
}

TEST(SystemInfoProcTest, CpuModelFromFile)
{
    TempDir dir;
    // The value is everything after the first colon, leading space included, so "A: B" keeps its
    // own colon. The first line with a value wins: an empty "model name" is passed over for the
    // later one. The key may be followed by a tab or a space, but "model" alone is not enough.
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: Example CPU\nmodel name\t: Second\n", " Example CPU"},
        {"processor\t: 0\nmodel name\t: A: B\n", " A: B"},
        {"Processor\t: ARMv7\nHardware\t: board\n", ""},
        {"model name\t:\nmodel name : Later\n", " Later"},
        {"model\t: short key\n", ""},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir.file("cpuinfo"), c.content);
        EXPECT_EQ(ReadCpuModel(dir.file("cpuinfo")), c.expected) << c.content;
    }
    EXPECT_EQ(ReadCpuModel(dir.file("missing")), "");
}

TEST(SystemInfoProcTest, FreeMemoryFromFile)
{
    TempDir dir;
    // Digits are joined across spaces, so "8 1 2" reads as 812, but a tab before the number gives
    // 0. A missing key or a line without digits also gives 0, and the last line needs no newline.
    struct Case {
        const char* content;
        std::uint64_t expected;
    } cases[] = {
        {"MemTotal:       16000 kB\nMemFree:        812 kB\nMemAvailable:   9000 kB\n", 812},
        {"MemFree: 8 1 2 kB\n", 812},
        {"MemFree:\t812 kB\n", 0},
        {"MemFree:        kB\n", 0},
        {"MemTotal:       16000 kB\n", 0},
        {"MemFree: 77", 77},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir.file("meminfo"), c.content);
        EXPECT_EQ(ReadFreeMemory(dir.file("meminfo")), c.expected) << c.content;
    }
    EXPECT_EQ(ReadFreeMemory(dir.file("missing")), 0u);
}

TEST(SystemInfoProcTest, RealProcFilesAreRead)
{
    EXPECT_GT(GetFreeMemory(), 0u);
    // Compared with a fresh read of the same file, so this also holds on machines whose cpuinfo
    // has no model name.
    EXPECT_EQ(GetCpuModel(), ReadCpuModel("/proc/cpuinfo"));
}

TEST(SystemInfoEnvTest, HomeDirTakesTheFirstSetVariable)
{
    {
        ScopedEnv home("HOME", "/home/u");
        ScopedEnv drive("HOMEDRIVE", "C:");
        EXPECT_EQ(GetHomeDir(), "/home/u");
    }
    {
        // An empty HOME counts as not set. HOMEDRIVE is then returned by itself, without HOMEPATH
        // joined to it.
        ScopedEnv home("HOME", "");
        ScopedEnv drive("HOMEDRIVE", "C:");
        ScopedEnv path("HOMEPATH", "\\Users\\u");
        EXPECT_EQ(GetHomeDir(), "C:");
    }
    {
        ScopedEnv home("HOME");
        ScopedEnv drive("HOMEDRIVE", "");
        ScopedEnv path("HOMEPATH", "\\Users\\u");
        EXPECT_EQ(GetHomeDir(), "\\Users\\u");
    }
    {
        ScopedEnv home("HOME");
        ScopedEnv drive("HOMEDRIVE");
        ScopedEnv path("HOMEPATH");
        EXPECT_EQ(GetHomeDir(), "");
    }
}

TEST(SystemInfoEnvTest, UserNameFromPortIsAlwaysEmpty)
{
    for (int port : {0, 5033, 65535, -1})
        EXPECT_EQ(GetUserNameFromPort(port), L"");
}
