#include "tests/agent/support/LocalServerFixture.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/startup/AgentRoutes.h"
#include "agent/traylink/TolvtrayManager.h"
#include "engine/config/TolvagentConfig.h"

#include "common/log/TolvLog.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"

#include <arpa/inet.h>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolv::test {

namespace {

// Content-Length of a head, or -1.
long long DeclaredLength(const std::string& head)
{
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string::size_type at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return -1;
    return std::stoll(head.substr(at + 17));
}

} // namespace

RawConnection::RawConnection(int port, const std::string& fromAddress)
    : RawConnection(port, UserSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), fromAddress)
{
}

RawConnection::RawConnection(int port, UserSocket made) : RawConnection(port, std::move(made), "127.0.0.1") {}

RawConnection::RawConnection(int port, UserSocket made, const std::string& fromAddress)
{
    fd_ = made.Release();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        Close();
}

RawConnection::~RawConnection()
{
    Close();
}

void RawConnection::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes)
{
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

bool RawConnection::SendWithoutWaiting(std::string_view bytes)
{
    if (fd_ < 0)
        return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

std::string RawConnection::ReadAnswer(int boundMilliseconds)
{
    std::string data;
    data.swap(pending_);
    for (;;) {
        const std::string::size_type headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos && data.compare(0, 10, "HTTP/1.1 1") == 0) {
            pending_ = data.substr(headEnd + 4);
            return data.substr(0, headEnd + 4);
        }
        if (headEnd != std::string::npos) {
            const long long length = DeclaredLength(data.substr(0, headEnd + 2));
            if (length >= 0 && data.size() >= headEnd + 4 + static_cast<std::size_t>(length)) {
                pending_ = data.substr(headEnd + 4 + static_cast<std::size_t>(length));
                return data.substr(0, headEnd + 4 + static_cast<std::size_t>(length));
            }
        }
        pollfd wait{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&wait, 1, boundMilliseconds) <= 0)
            return data;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

bool RawConnection::ClosedByPeer(int boundMilliseconds)
{
    pollfd wait{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&wait, 1, boundMilliseconds) <= 0)
        return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

std::string RawExchange(int port, const std::string& request, const std::string& fromAddress)
{
    RawConnection connection(port, fromAddress);
    if (!connection.Send(request))
        return std::string();
    return connection.ReadAnswer();
}

std::string AnswerBody(const std::string& answer)
{
    const std::string::size_type at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

void LocalServerTest::SetUp()
{
    const std::string configFolder = std::getenv("TOLVANE_CONFIG_DIR");
    WriteWholeFile(configFolder + "/tolvagent.conf",
                   R"({"tolvagent_path": ")" + agent.path() + R"(", "dest_path": ")" + dest.path() +
                       R"(", "orig_path": ")" + orig.path() + R"(", "logPath": ")" + agent.file("log") +
                       R"(")" + ExtraAgentConf() + "}");
    ASSERT_TRUE(CTolvagentConfig::Instance()->Parse());
    // No tray program runs until a test installs one of its own.
    CTolvtrayManager::Instance()->SetTrayChannel(std::make_shared<NoTrayProgram>());
    previousLogPath = CTolvLog::GetLogPath();
    CTolvLog::SetLogPath(agent.file("log"));
    const TestCertificateAuthority& authority = TestCa();
    // As an installation makes it: certificate, its authority, then the key.
    WriteWholeFile(agent.file("tolvagent.pem"), ReadWholeFile(authority.certFile) +
                                                    ReadWholeFile(authority.caFile) +
                                                    ReadWholeFile(authority.keyFile));
    // A port found free can be taken by a test running beside this one
    // before the server binds it: choose new ports then.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        httpPort = ClosedLoopbackPort();
        do {
            httpsPort = ClosedLoopbackPort();
        } while (httpsPort == httpPort);
        WriteServerConf();
        started = StartAgentLocalServer(agent.file("server.conf"));
        if (!started)
            FreeAgentLocalServer();
    }
    ASSERT_TRUE(started);
}

void LocalServerTest::WriteServerConf()
{
    const std::string extra = ExtraServerConf();
    WriteWholeFile(agent.file("server.conf"), R"({"num_threads": "8", "listening_ports": ")" +
                                                  std::to_string(httpPort) + R"(", "ssl_port": ")" +
                                                  std::to_string(httpsPort) + "\"" +
                                                  (extra.empty() ? "" : ", " + extra) + "}");
}

int LocalServerTest::PeerHttpPort()
{
    if (!httpPeer)
        httpPeer = std::make_unique<ForwardingPeer>(httpPort);
    return httpPeer->port();
}

void LocalServerTest::TearDown()
{
    httpPeer.reset();
    FreeAgentLocalServer();
    CWebsocketSailsClient::FreeInstance();
    CTolvtrayManager::FreeInstance();
    CTolvagentConfig::FreeInstance();
    CTolvLog::SetLogPath(previousLogPath);
}

std::string LocalServerTest::ErrorLog() const
{
    return ErrorLogUnder(agent.file("log"));
}

std::string LocalServerTest::HttpUrl(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(httpPort) + path;
}

std::string LocalServerTest::HttpsUrl(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(httpsPort) + path;
}

std::string LocalServerTest::Curl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all = {"-s", "--cacert", TestCa().caFile};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/curl", all).output;
}

} // namespace tolv::test
