// Which addresses lead to this machine, as the kernel routes them.
#include "common/system/MachineAddress.h"

#include "tests/support/MachineAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace {

// The address's text as a socket address of its family.
bool IsOfThisMachine(const std::string& text)
{
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return IsAddressOfThisMachine(reinterpret_cast<const sockaddr&>(v4));
    }
    // Text of neither family records a failure, but the lookup below still runs.
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return IsAddressOfThisMachine(reinterpret_cast<const sockaddr&>(v6));
}

} // namespace

TEST(MachineAddress, LoopbackUnspecifiedAndOwnAddressesLeadHere)
{
    const struct {
        const char* address;
        bool here;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.45.6.7", true},
        {"0.0.0.0", true},
        {"::1", true},
        {"::", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:0.0.0.0", true},
        // Documentation ranges, routed nowhere here.
        {"198.51.100.7", false},
        {"2001:db8::7", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOfThisMachine(c.address), c.here) << c.address;
    // Each address is asked for twice, plain and IPv4-mapped, the form in which an IPv6 socket
    // names an IPv4 address. The prefix makes valid text only before a dotted IPv4 address.
    for (const std::string& own : tolv::test::InterfaceAddresses()) {
        EXPECT_TRUE(IsOfThisMachine(own)) << own;
        EXPECT_TRUE(IsOfThisMachine("::ffff:" + own)) << own;
    }
}
