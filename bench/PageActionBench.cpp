// Page action round trips against the agent program: "version" over ws, wss
// and "/webpage" (one kept-alive connection each), while 4 upload jobs of the
// engine run to the test transfer server on the same machine. Printed per
// transport: median and 99th percentile of the round trip. The goal is a
// median under 1 ms.
//
//   build/bench/tolv_bench_page_action [round trips per transport, default 2000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"

namespace {

using tolv::bench::Clock;

constexpr int kUploads = 4;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One kept-alive HTTP connection that posts "version" to "/webpage".
class WebpageClient {
public:
    explicit WebpageClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~WebpageClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // One round trip; false when the answer was not the version.
    bool Version()
    {
        static const std::string request =
            "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 15\r\n\r\n_action=version";
        if (m_fd < 0 || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(request.size()))
            return false;
        std::string answer;
        char buffer[4096];
        for (;;) {
            const std::string::size_type head = answer.find("\r\n\r\n");
            if (head != std::string::npos && answer.size() >= head + 4 + 21)
                return answer.compare(head + 4, 21, "{\"value\":\"2.3.4.544\"}") == 0;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
};

void Report(const char* name, std::vector<double> microseconds)
{
    if (microseconds.empty()) {
        std::printf("  %-10s no round trip\n", name);
        return;
    }
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    std::printf("  %-10s median %7.3f ms   99th percentile %7.3f ms   (%zu round trips)%s\n", name,
                median / 1000, p99 / 1000, microseconds.size(), median < 1000 ? "" : "  ABOVE THE 1 MS GOAL");
}

std::vector<double> Measure(int rounds, const std::function<bool()>& roundTrip)
{
    std::vector<double> microseconds;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!roundTrip())
            break;
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return microseconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    tolv::bench::BenchFolder folder;
    const std::string root = folder.Path();
    const std::string state = root + "/state";
    boost::filesystem::create_directories(state);
    boost::filesystem::create_directories(root + "/agent");
    tolv::bench::TestTransferServer server(root, state);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }

    // The agent in a configuration folder of its own.
    const int httpPort = tolv::test::ClosedLoopbackPort();
    int httpsPort = tolv::test::ClosedLoopbackPort();
    int wsPort = tolv::test::ClosedLoopbackPort();
    while (httpsPort == httpPort)
        httpsPort = tolv::test::ClosedLoopbackPort();
    while (wsPort == httpPort || wsPort == httpsPort)
        wsPort = tolv::test::ClosedLoopbackPort();
    ::setenv("TOLVANE_CONFIG_DIR", root.c_str(), 1);
    WriteFile(root + "/tolvagent.conf",
              R"({"tolvagent_path": ")" + root + R"(/agent", "logPath": ")" + root + R"(/log"})");
    WriteFile(root + "/agent/server.conf", R"({"num_threads": "8", "listening_ports": ")" +
                                               std::to_string(httpPort) + R"(", "ssl_port": ")" +
                                               std::to_string(httpsPort) + R"(", "websocket_server_port": )" +
                                               std::to_string(wsPort) + "}");
    if (!tolv::test::MakeSelfSignedPem(root + "/agent/tolvagent.pem")) {
        std::fprintf(stderr, "no certificate\n");
        return 1;
    }
    const std::string agent = TOLV_AGENT_PROGRAM;
    std::system((agent + " start >/dev/null").c_str());
    tolv::test::TlsWebsocketClient ws(false);
    tolv::test::TlsWebsocketClient wss(true);
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connected = ws.Connect(wsPort);
    }
    if (!connected || !wss.Connect(wsPort)) {
        std::fprintf(stderr, "the agent's page server did not answer\n");
        std::system((agent + " stop >/dev/null").c_str());
        return 1;
    }

    const std::string source = root + "/source.bin";
    tolv::bench::RunCommand("head -c " + std::to_string(64 << 20) + " /dev/urandom > " + source);
    std::atomic<bool> stop{false};
    std::atomic<int> uploaded{0};
    std::vector<std::thread> uploads;
    for (int u = 0; u < kUploads; ++u) {
        uploads.emplace_back([&, u] {
            for (int run = 0; !stop; ++run) {
                const std::string id = "page-bench-" + std::to_string(u) + "-" + std::to_string(run);
                if (!tolv::bench::EngineUpload(server.port(), id, source, false, root, 4, 4 << 20).empty())
                    ++uploaded;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("\"version\" round trips against the agent with %d engine uploads running\n", kUploads);
    const std::string message = R"({"uuid":"b","action":"version"})";
    auto overWebsocket = [&](tolv::test::TlsWebsocketClient& client) {
        return [&] { return client.Send(message) && client.Read().ok; };
    };
    Report("ws", Measure(rounds, overWebsocket(ws)));
    Report("wss", Measure(rounds, overWebsocket(wss)));
    WebpageClient webpage(httpPort);
    Report("/webpage", Measure(rounds, [&] { return webpage.Version(); }));

    stop = true;
    for (std::thread& upload : uploads)
        upload.join();
    std::printf("  (%d uploads of 64 MiB completed meanwhile)\n", uploaded.load());
    ws.Close();
    wss.Close();
    std::system((agent + " stop >/dev/null").c_str());
    return 0;
}
