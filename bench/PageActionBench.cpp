// Page action round trips against the agent program, while 4 upload jobs of
// the engine run to the test transfer server on the same machine: "version"
// (which names no path) and "existPath" (which acts with its sender's
// rights, so the agent finds who sent it) over ws, wss and "/webpage" on one
// kept-alive connection each, and over "/webpage" on a new connection per
// round trip, as a page polling without keep-alive sends them. Printed per
// action and transport: median and 99th percentile of the round trip, and
// the ratio of each "/webpage" median to the same action's ws median in the
// same run. The goals: a median under 1 ms, and "/webpage" within 2x of ws.
//
//   build/bench/tolv_bench_page_action [--agent PROGRAM] [round trips per transport, default 2000]
//
// --agent runs another build of the agent program (an earlier one, to
// compare), measured the same way.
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

#include <boost/filesystem.hpp>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "engine/http/UrlText.h"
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

// One kept-alive HTTP connection that posts page actions to "/webpage".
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
    // One round trip of the URL-encoded body; false when the answer's body
    // does not begin with expected.
    bool Post(const std::string& body, const std::string& expected)
    {
        const std::string request =
            "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (m_fd < 0 || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(request.size()))
            return false;
        std::string answer;
        char buffer[4096];
        for (;;) {
            const std::string::size_type head = answer.find("\r\n\r\n");
            if (head != std::string::npos && answer.size() >= head + 4 + expected.size())
                return answer.compare(head + 4, expected.size(), expected) == 0;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
};

// Prints the line of one transport; its median in microseconds (0: none).
double Report(const char* name, std::vector<double> microseconds)
{
    if (microseconds.empty()) {
        std::printf("  %-22s no round trip\n", name);
        return 0;
    }
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    std::printf("  %-22s median %7.3f ms   99th percentile %7.3f ms   (%zu round trips)%s\n", name,
                median / 1000, p99 / 1000, microseconds.size(), median < 1000 ? "" : "  ABOVE THE 1 MS GOAL");
    return median;
}

void ReportRatio(const char* name, double webpage, double ws)
{
    if (webpage <= 0 || ws <= 0)
        return;
    const double ratio = webpage / ws;
    std::printf("  %-22s %.2fx the ws median%s\n", name, ratio, ratio <= 2 ? "" : "  ABOVE THE 2X GOAL");
}

// The server keeps each upload in a folder named by the hex of its transfer
// id; left there, the uploads of a long run filled the disk.
void RemoveServerCopy(const std::string& state, const std::string& transferId)
{
    static const char digits[] = "0123456789abcdef";
    std::string prefix;
    for (const unsigned char c : transferId) {
        prefix += digits[c >> 4];
        prefix += digits[c & 15];
    }
    prefix += '_';
    boost::system::error_code ignored;
    for (boost::filesystem::directory_iterator held(state + "/files", ignored), end; !ignored && held != end;
         held.increment(ignored)) {
        if (held->path().filename().string().rfind(prefix, 0) == 0)
            boost::filesystem::remove_all(held->path(), ignored);
    }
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
    const tolv::bench::AgentBenchArguments arguments =
        tolv::bench::ReadAgentBenchArguments(argc, argv, TOLV_AGENT_PROGRAM, 2000);
    const std::string& agent = arguments.program;
    const int rounds = arguments.count;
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
                RemoveServerCopy(state, id);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("Page action round trips against %s with %d engine uploads running\n", agent.c_str(),
                kUploads);
    struct Action {
        const char* name;
        std::string message; // over the WebSocket
        std::string ok;      // in its reply there
        std::string body;    // of the "/webpage" POST
        std::string answer;  // what its reply begins with
    } actions[] = {
        {"version", R"({"uuid":"b","action":"version"})", R"("success":true)", "_action=version",
         "{\"value\":\"2.3.4.544\"}"},
        {"existPath", R"({"uuid":"b","action":"existPath","path":"/"})", R"("success":true)",
         "_action=existPath&_param=" + UrlEscape(R"({"action":"existPath","path":"/"})"), "true"},
    };
    for (const Action& action : actions) {
        std::printf("\"%s\"\n", action.name);
        auto overWebsocket = [&](tolv::test::TlsWebsocketClient& client) {
            return [&] {
                if (!client.Send(action.message))
                    return false;
                const tolv::test::WebsocketMessage reply = client.Read();
                return reply.ok && reply.data.find(action.ok) != std::string::npos;
            };
        };
        const double wsMedian = Report("ws", Measure(rounds, overWebsocket(ws)));
        Report("wss", Measure(rounds, overWebsocket(wss)));
        WebpageClient webpage(httpPort);
        const double keptMedian =
            Report("/webpage", Measure(rounds, [&] { return webpage.Post(action.body, action.answer); }));
        const double freshMedian =
            Report("/webpage, new connection",
                   Measure(rounds, [&] { return WebpageClient(httpPort).Post(action.body, action.answer); }));
        ReportRatio("/webpage", keptMedian, wsMedian);
        ReportRatio("/webpage, new connection", freshMedian, wsMedian);
    }

    stop = true;
    for (std::thread& upload : uploads)
        upload.join();
    std::printf("  (%d uploads of 64 MiB completed meanwhile)\n", uploaded.load());
    ws.Close();
    wss.Close();
    std::system((agent + " stop >/dev/null").c_str());
    return 0;
}
