#include "agent/network/Adapter.h"
#include "agent/network/MultiAdapterManager.h"

#include "common/system/SystemInfo.h"
#include "tests/agent/support/AgentTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tolv::test::LocalTestServer;

namespace {

std::wstring Url(int port, const std::wstring& path = L"/some/path?x=1")
{
    return L"http://127.0.0.1:" + std::to_wstring(port) + path;
}

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(AdapterTest, SessionsTakeTheAddressesInTextOrder)
{
    CAdapter adapter({L"10.0.0.9", L"10.0.0.10"});
    EXPECT_EQ(adapter.GetAdapterList(0), L"10.0.0.10");
    EXPECT_EQ(adapter.GetAdapterList(1), L"10.0.0.9");
    EXPECT_EQ(adapter.GetAdapterList(2), L"10.0.0.10");
    EXPECT_EQ(CAdapter().GetAdapterList(0), L"");
}

TEST(AdapterTest, FindsTheMachinesAddresses)
{
    CAdapter adapter({L"10.1.1.1"});
    adapter.FindAdapterList();
    EXPECT_EQ(adapter.GetAdapterList(), GetLocalIpList());
}

TEST(AdapterTest, ProbeIsTheServerOrigin)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* probe;
    } cases[] = {
        {L"https://files.example:8443/upload/a?b=c", L"https://files.example:8443/"},
        {L"files.example/upload/a", L"http://files.example/"},
        {L"http://files.example", L"http://files.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAdapter::ProbeUrl(c.url), c.probe) << c.url;
}

TEST(AdapterTest, AnyReplyKeepsAnAddressAndNoConnectionDropsIt)
{
    for (int status : {404, 500}) {
        LocalTestServer server([status](const LocalTestServer::Request&) { return LocalTestServer::Reply{status, ""}; });
        // 192.0.2.1 is not an address of this machine: nothing can be sent from it.
        CAdapter adapter({L"127.0.0.1", L"127.0.0.2", L"192.0.2.1"});
        adapter.CheckValidAdapterList(Url(server.port()));
        EXPECT_EQ(adapter.GetAdapterList(), (std::set<std::wstring>{L"127.0.0.1", L"127.0.0.2"}));
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[0].path, "/");
    }

    CAdapter refused({L"127.0.0.1", L"127.0.0.2"});
    refused.CheckValidAdapterList(Url(ClosedPort()));
    EXPECT_TRUE(refused.GetAdapterList().empty());
    EXPECT_EQ(refused.GetAdapterList(3), L"");
}

TEST(AdapterTest, OneAddressOrNoUrlIsNotProbed)
{
    LocalTestServer server([](const LocalTestServer::Request&) { return LocalTestServer::Reply{200, ""}; });
    CAdapter single({L"192.0.2.1"});
    single.CheckValidAdapterList(Url(server.port()));
    EXPECT_EQ(single.GetAdapterList().size(), 1u);

    CAdapter pair({L"127.0.0.1", L"192.0.2.1"});
    pair.CheckValidAdapterList(L"");
    EXPECT_EQ(pair.GetAdapterList().size(), 2u);
    EXPECT_TRUE(server.requests().empty());
}

TEST(MultiAdapterManagerTest, IdleAddressesFirstThenTheLeastBusy)
{
    CMultiAdapterManager manager({L"10.0.0.2", L"10.0.0.1", L"10.0.0.3"});
    const std::wstring url = L"https://dest.example/relay";
    manager.PushEnableUrl(L"10.0.0.1", url);
    manager.PushEnableUrl(L"10.0.0.2", url);

    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.1");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.1");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
    manager.DecTransferringCount(L"10.0.0.2");
    manager.DecTransferringCount(L"10.0.0.2");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
}

TEST(MultiAdapterManagerTest, UnreachableUrlsAndUnknownAddresses)
{
    CMultiAdapterManager manager({L"10.0.0.1", L"10.0.0.2"});
    const std::wstring url = L"https://dest.example/relay";
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");
    manager.PushEnableUrl(L"10.9.9.9", url);  // not an address of the machine: ignored
    manager.DecTransferringCount(L"10.9.9.9");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");

    manager.PushEnableUrl(L"10.0.0.2", url);
    manager.EraseEnableUrl(L"10.0.0.2", url);
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");
    manager.PushEnableUrl(L"10.0.0.2", url);
    EXPECT_EQ(manager.GetOptimumIpAddress(url + L"/other"), L"") << "URLs compare as exact texts";
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
}

TEST(MultiAdapterManagerTest, AddressesByIndex)
{
    CMultiAdapterManager manager({L"10.0.0.9", L"10.0.0.10"});
    ASSERT_EQ(manager.GetAdpaterCount(), 2);
    EXPECT_EQ(manager.GetIpAddress(0), L"10.0.0.10");
    EXPECT_EQ(manager.GetIpAddress(1), L"10.0.0.9");
    EXPECT_EQ(manager.GetIpAddress(2), L"");
}

TEST(MultiAdapterManagerTest, OneInstanceWithTheMachinesAddresses)
{
    std::shared_ptr<CMultiAdapterManager> manager = CMultiAdapterManager::Instance();
    EXPECT_EQ(manager, CMultiAdapterManager::Instance());
    EXPECT_EQ(manager->GetAdpaterCount(), static_cast<int>(GetLocalIpList().size()));
}

} // namespace
