// The HTTP client never connects to this process's own servers, by any
// address of this machine, and a request kept off this machine reaches none
// of its addresses; each refusal is made before connecting and logged.
#include "tests/engine/http/HttpClientTestSupport.h"

#include "engine/http/OwnAddresses.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/MachineAddresses.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tolv::test::Exchange;
using tolv::test::TransferTestServer;

namespace {

constexpr const wchar_t* kRefusal = L"Refused: the URL's address is this machine's own";

// A server's port on every IPv4 address that never accepts: what tries to
// connect waits in its queue, where the test looks.
class AnyAddressListener {
public:
    AnyAddressListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~AnyAddressListener() { ::close(fd_); }
    AnyAddressListener(const AnyAddressListener&) = delete;
    AnyAddressListener& operator=(const AnyAddressListener&) = delete;

    int port() const { return port_; }
    bool Reached() const
    {
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            ::close(accepted);
        return accepted >= 0;
    }

private:
    int fd_;
    int port_ = 0;
};

class OwnAddressTest : public tolv::test::CapturedLogTest {
protected:
    void TearDown() override
    {
        InstallOwnServerPorts({});
        CapturedLogTest::TearDown();
    }
};

TEST_F(OwnAddressTest, NoAddressOfThisMachineReachesTheProcesssOwnServers)
{
    AnyAddressListener own;
    ASSERT_NE(own.port(), 0);
    InstallOwnServerPorts({static_cast<std::uint16_t>(own.port())});
    const std::wstring port = std::to_wstring(own.port());
    std::vector<std::wstring> urls = {L"http://127.0.0.1:" + port + L"/webpage",
                                      L"http://127.0.0.2:" + port + L"/", L"http://localhost:" + port + L"/",
                                      L"http://0.0.0.0:" + port + L"/", L"https://127.0.0.1:" + port + L"/"};
    for (const std::string& machine : tolv::test::InterfaceAddresses())
        urls.push_back(L"http://" + std::wstring(machine.begin(), machine.end()) + L":" + port + L"/");
    for (const std::wstring& url : urls) {
        Exchange exchange(url);
        const CURLcode code = exchange.client.Perform();
        EXPECT_EQ(code, CTolvCURL::OWN_ADDRESS_REFUSED) << std::string(url.begin(), url.end());
        EXPECT_EQ(CTolvCURL::GetErrorMessage(code), kRefusal);
    }
    EXPECT_FALSE(own.Reached()) << "refused only after connecting";
    EXPECT_NE(ErrorLog().find("is a server of this process"), std::string::npos) << ErrorLog();
}

TEST_F(OwnAddressTest, ARequestKeptOffThisMachineReachesNoPortOfIt)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    InstallOwnServerPorts({static_cast<std::uint16_t>(server.port2())});
    Exchange other(server.Url("/status/200"));
    ASSERT_EQ(other.client.Perform(), CURLE_OK) << "any other port is reached";
    Exchange kept(server.Url("/status/200"));
    kept.client.KeepOffThisMachine();
    EXPECT_EQ(kept.client.Perform(), CTolvCURL::OWN_ADDRESS_REFUSED);
    kept.client.Clear();
    kept.client.SetURL(server.Url("/status/204"), false);
    EXPECT_EQ(kept.client.Perform(), CTolvCURL::OWN_ADDRESS_REFUSED) << "kept by Clear";
    EXPECT_EQ(server.Records().size(), 1u);
    EXPECT_NE(ErrorLog().find("is on this machine"), std::string::npos) << ErrorLog();
}

} // namespace
