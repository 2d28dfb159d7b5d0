#include "engine/network/Adapter.h"

#include "common/system/SystemInfo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Answers every request on 127.0.0.1 with one fixed status and records the
// request paths.
class StatusServer {
public:
    explicit StatusServer(int status) : status_(status), server_([this](int fd) { Answer(fd); }) {}
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    int port() const { return server_.port(); }
    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }

private:
    void Answer(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream line(request);
        std::string method, path;
        line >> method >> path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
        }
        std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                            " Reply\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int status_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    // Last: its thread is joined before the members above go away.
    tolv::test::LoopbackServer server_;
};

std::wstring Url(int port, const std::wstring& path = L"/some/path?x=1")
{
    return L"http://127.0.0.1:" + std::to_wstring(port) + path;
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
        StatusServer server(status);
        // 192.0.2.1 is not an address of this machine: nothing can be sent from it.
        CAdapter adapter({L"127.0.0.1", L"127.0.0.2", L"192.0.2.1"});
        adapter.CheckValidAdapterList(Url(server.port()));
        EXPECT_EQ(adapter.GetAdapterList(), (std::set<std::wstring>{L"127.0.0.1", L"127.0.0.2"}));
        EXPECT_EQ(server.paths(), (std::vector<std::string>{"/", "/"}));
    }

    CAdapter refused({L"127.0.0.1", L"127.0.0.2"});
    const tolv::test::RefusingLoopbackPort closed;
    refused.CheckValidAdapterList(Url(closed.port()));
    EXPECT_TRUE(refused.GetAdapterList().empty());
    EXPECT_EQ(refused.GetAdapterList(3), L"");
}

TEST(AdapterTest, OneAddressOrNoUrlIsNotProbed)
{
    StatusServer server(200);
    CAdapter single({L"192.0.2.1"});
    single.CheckValidAdapterList(Url(server.port()));
    EXPECT_EQ(single.GetAdapterList().size(), 1u);

    CAdapter pair({L"127.0.0.1", L"192.0.2.1"});
    pair.CheckValidAdapterList(L"");
    EXPECT_EQ(pair.GetAdapterList().size(), 2u);
    EXPECT_TRUE(server.paths().empty());
}

} // namespace
