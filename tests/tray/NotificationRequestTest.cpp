// The click request of a tray notification against a server on 127.0.0.1
// that answers every request with one status and records what it got.

#include "tray/ui/TaskBarMessage.h"

#include "common/util/TextConversion.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

class StatusServer {
public:
    explicit StatusServer(int status) : status_(status), server_([this](int fd) { Answer(fd); }) {}
    int port() const { return server_.port(); }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Answer(int fd)
    {
        std::string request;
        char buffer[4096];
        std::size_t expected = std::string::npos;
        while (expected == std::string::npos || request.size() < expected) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos && expected == std::string::npos) {
                const std::size_t length = request.find("Content-Length: ");
                expected =
                    headEnd + 4 + (length == std::string::npos ? 0 : std::stoul(request.substr(length + 16)));
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        const std::string reply =
            "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int status_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    LoopbackServer server_;
};

TEST(NotificationRequestTest, AttemptsStopAtTheFirstSuccessOrAfterFive)
{
    struct Case {
        int status;
        int attempts;
    };
    for (const Case c : {Case{500, 5}, Case{200, 1}, Case{204, 1}, Case{404, 5}}) {
        StatusServer server(c.status);
        const std::wstring param = L"{\"action\":\"send\",\"agent_url\":\"http://127.0.0.1:" +
                                   std::to_wstring(server.port()) + L"/send\"}";
        EXPECT_EQ(SendNotificationRequest(param), c.attempts) << c.status;
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.attempts)) << c.status;
        const std::string& first = requests.front();
        EXPECT_EQ(first.rfind("POST /send HTTP/1.1\r\n", 0), 0u) << first;
        EXPECT_NE(first.find("Cache-Control: no-cache\r\n"), std::string::npos);
        EXPECT_NE(first.find("Accept: image/gif, image/x-xbitmap, image/jpeg"), std::string::npos);
        EXPECT_NE(first.find("name=\"_action\"\r\n\r\nsend\r\n"), std::string::npos) << first;
        EXPECT_NE(first.find("name=\"_param\"\r\n\r\n{\"action\":\"send\""), std::string::npos) << first;
    }
}

TEST(NotificationRequestTest, UnknownActionsAndTextsSendNothing)
{
    StatusServer server(200);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/send";
    for (const std::wstring& param : {L"{\"action\":\"other\",\"agent_url\":\"" + url + L"\"}",
                                      std::wstring(L"not json"), std::wstring(L""), std::wstring(L"[1]")})
        EXPECT_EQ(SendNotificationRequest(param), 0) << WideToUtf8(param);
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
