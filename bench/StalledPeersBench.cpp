// Answer time of a loopback page request ("GET /deviceId" on a new
// connection from 127.0.0.1) while peers load the agent program, which runs
// with its default 50 workers. The reference is the same request with no
// load. Each page request waits at most 70 s. Per row also the most threads
// and descriptors the agent held, and the processor time it took, in % of
// one processor over the row.
//
// Rows of the first table share one agent:
// - N stalled "/upload" requests (head and 4 body bytes of 1 MiB, then
//   nothing) from 127.0.0.1, from 127.0.0.2 (a network peer for the
//   router), and from 16 addresses 127.0.2.x;
// - 600 uploads from 10 addresses trickling 5 KiB/s each, above the rate
//   floor.
// Rows of the second table have an agent each:
// - 1,200 half-sent heads from 20 addresses, the agent started under a
//   1,024-descriptor limit;
// - the agent out of descriptors (its limit lowered to what it holds and
//   20 more, then 60 half-sent heads): the page request waits until the
//   heads close 2 s later; its time counts from their close.
// Rows of the third and fourth tables share one agent each: other local
// users' connections from 127.0.0.1 (sockets that a child of that user
// made, so it needs root), and this user's (root's) "version" asked on a
// new connection: over "/webpage", then on a new page WebSocket session.
// "answered" counts the requests that had an answer; the others were
// closed unanswered.
//
//   build/bench/tolv_bench_stalled_peers [samples per row, default 5]
//       [--agent PROGRAM: another build of the agent, e.g. an earlier one]
#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/UserSockets.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

using tolv::bench::BenchConnection;
using tolv::bench::Clock;

constexpr int kBoundMilliseconds = 70000;

const std::string kStall = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                           "boundary=b0\r\nContent-Length: 1048576\r\n\r\n--b0";
const std::string kTrickledUpload =
    "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
    "boundary=b0\r\nContent-Length: 104857600\r\n\r\n--b0\r\n";
const std::string kHalfHead = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
const std::string kDeviceId = "GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kVersion = "GET /webpage?_action=version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr uid_t kNobody = 65534;

struct Attempt {
    bool answered = false;
    double milliseconds = 0; // until the answer, or until there was none
};

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The request on a new connection of this user: answered when a status
// line came within the bound.
Attempt PageRequest(int port, const std::string& request = kDeviceId)
{
    const auto start = Clock::now();
    BenchConnection page(port);
    page.Send(request);
    const bool answered = !page.StatusLine(kBoundMilliseconds).empty();
    return Attempt{answered, MillisecondsSince(start)};
}

// "version" on a new page WebSocket session of this user.
Attempt PageSessionVersion(int wsPort)
{
    const auto start = Clock::now();
    tolv::test::TlsWebsocketClient session(false);
    const bool answered =
        session.Connect(wsPort) && session.Send(R"({"uuid":"v","action":"version"})") &&
        session.Read(std::chrono::milliseconds(kBoundMilliseconds)).data.find("2.3.4.544") !=
            std::string::npos;
    return Attempt{answered, MillisecondsSince(start)};
}

// Connections of peers, held until the load goes; a trickle sends more on
// each every 100 ms.
class PeerLoad {
public:
    ~PeerLoad() { End(); }

    // perAddress connections from each of prefix + 1 .. prefix + addresses
    // (or from prefix itself when addresses is 0).
    void Open(int port, const std::string& prefix, int addresses, int perAddress, const std::string& bytes)
    {
        for (int address = addresses == 0 ? 0 : 1; address <= addresses; ++address) {
            const std::string from = addresses == 0 ? prefix : prefix + std::to_string(address);
            for (int i = 0; i < perAddress; ++i) {
                m_connections.push_back(std::make_unique<BenchConnection>(port, from.c_str()));
                m_connections.back()->SendWithoutWaiting(bytes);
            }
        }
    }
    // count connections of another local user from 127.0.0.1.
    void OpenAs(int port, uid_t user, int count, const std::string& bytes)
    {
        for (tolv::test::UserSocket& socket : tolv::test::TcpSocketsOf(user, count)) {
            m_connections.push_back(std::make_unique<BenchConnection>(port, std::move(socket)));
            m_connections.back()->SendWithoutWaiting(bytes);
        }
    }
    void Trickle(const std::string& bytes)
    {
        m_trickling = true;
        m_trickle = std::thread([this, bytes] {
            while (m_trickling) {
                for (auto& connection : m_connections)
                    connection->SendWithoutWaiting(bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void End()
    {
        m_trickling = false;
        if (m_trickle.joinable())
            m_trickle.join();
        m_connections.clear();
    }

private:
    std::vector<std::unique_ptr<BenchConnection>> m_connections;
    std::atomic<bool> m_trickling{false};
    std::thread m_trickle;
};

std::size_t DescriptorsOf(int pid)
{
    std::size_t count = 0;
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (folder != nullptr && ::readdir(folder) != nullptr)
        ++count;
    if (folder != nullptr)
        ::closedir(folder);
    return count > 2 ? count - 2 : 0;
}

// The agent's most threads and descriptors while it lives, and its processor
// time over it.
class AgentWatch {
public:
    explicit AgentWatch(const tolv::bench::AgentProgram& agent)
        : m_agent(agent), m_processorSeconds(tolv::bench::ProcessCpuSeconds(agent.pid())),
          m_start(Clock::now()), m_thread([this] {
              while (m_watching) {
                  m_threads = std::max(m_threads.load(), m_agent.StatusKiB("Threads"));
                  m_descriptors = std::max(m_descriptors.load(), DescriptorsOf(m_agent.pid()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~AgentWatch() { Stop(); }
    void Stop()
    {
        if (!m_watching)
            return;
        m_watching = false;
        m_thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        m_processor = 100.0 * (tolv::bench::ProcessCpuSeconds(m_agent.pid()) - m_processorSeconds) / seconds;
    }
    long Threads() const { return m_threads; }
    std::size_t Descriptors() const { return m_descriptors; }
    double ProcessorPercent() const { return m_processor; }

private:
    const tolv::bench::AgentProgram& m_agent;
    const double m_processorSeconds;
    const Clock::time_point m_start;
    std::atomic<bool> m_watching{true};
    std::atomic<long> m_threads{0};
    std::atomic<std::size_t> m_descriptors{0};
    double m_processor = 0;
    std::thread m_thread;
};

struct Samples {
    double median = 0; // of the answered ones
    double most = 0;
    int answered = 0;
    int asked = 0;
    bool frozen = false;
};

// Attempts until one takes over 5 s (the server is frozen); the times are
// those of the answered ones.
Samples SampleAttempts(const std::function<Attempt()>& attempt, int samples)
{
    std::vector<double> times;
    Samples sampled;
    for (int i = 0; i < samples && !sampled.frozen; ++i) {
        const Attempt made = attempt();
        ++sampled.asked;
        sampled.frozen = made.milliseconds > 5000;
        if (made.answered)
            times.push_back(made.milliseconds);
    }
    std::sort(times.begin(), times.end());
    sampled.answered = static_cast<int>(times.size());
    if (!times.empty()) {
        sampled.median = times[times.size() / 2];
        sampled.most = times.back();
    }
    return sampled;
}

Samples SamplePageRequests(int port, int samples)
{
    return SampleAttempts([port] { return PageRequest(port); }, samples);
}

void PrintHead(const char* title)
{
    std::printf("%s\n  %-44s %9s %11s %11s %9s %8s %12s %7s\n", title, "load", "answered", "median ms",
                "max ms", "x ref", "threads", "descriptors", "cpu %");
}

void PrintRow(const char* load, const Samples& samples, double reference, const AgentWatch& watch)
{
    const std::string answered = std::to_string(samples.answered) + "/" + std::to_string(samples.asked);
    std::printf("  %-44s %9s %11.2f %11.2f %9.1f %8ld %12zu %7.1f%s\n", load, answered.c_str(),
                samples.median, samples.most, reference > 0 ? samples.median / reference : 0.0,
                watch.Threads(), watch.Descriptors(), watch.ProcessorPercent(),
                samples.frozen ? "  (stopped sampling: frozen)" : "");
}

struct LoadRow {
    const char* load;
    std::function<void(PeerLoad&)> apply;
};

// Each row's load on the agent, measured by the attempt; reference is set to
// the first row's median when it is 0.
void RunRows(const tolv::bench::AgentProgram& agent, const std::vector<LoadRow>& rows,
             const std::function<Attempt()>& attempt, int samples, double& reference)
{
    for (const LoadRow& row : rows) {
        PeerLoad load;
        AgentWatch watch(agent);
        row.apply(load);
        // Time for the agent to take up the load.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Samples measured = SampleAttempts(attempt, samples);
        watch.Stop();
        if (reference == 0)
            reference = measured.median;
        PrintRow(row.load, measured, reference, watch);
        load.End();
        // The agent sees the peers leave before the next row.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
}

// Rows of other local users' load on one agent of their own; the first row,
// with no load, is the reference.
using UserRows = std::vector<LoadRow> (*)(const tolv::bench::AgentProgram&);

bool RunUserTable(const char* title, const std::string& program, int samples, bool websocket, UserRows rowsOf)
{
    tolv::bench::BenchFolder folder;
    tolv::bench::AgentProgram agent(folder.Path(), "", true, program);
    if (agent.Start() == 0) {
        std::fprintf(stderr, "the agent did not start\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto attempt = [&] {
        return websocket ? PageSessionVersion(agent.wsPort()) : PageRequest(agent.httpPort(), kVersion);
    };
    PrintHead(title);
    double reference = 0;
    RunRows(agent, rowsOf(agent), attempt, samples, reference);
    return true;
}

std::vector<LoadRow> HttpUserRows(const tolv::bench::AgentProgram& agent)
{
    const int port = agent.httpPort();
    return {
        {"none (reference)", [](PeerLoad&) {}},
        {"300 idle of one user", [port](PeerLoad& load) { load.OpenAs(port, kNobody, 300, ""); }},
        {"5,000 idle of one user", [port](PeerLoad& load) { load.OpenAs(port, kNobody, 5000, ""); }},
        {"300 half heads of one user",
         [port](PeerLoad& load) { load.OpenAs(port, kNobody, 300, kHalfHead); }},
        {"300 uploads of one user trickling 5 KiB/s",
         [port](PeerLoad& load) {
             load.OpenAs(port, kNobody, 300, kTrickledUpload);
             load.Trickle(std::string(512, 'x'));
         }},
        {"4 users x 100 idle",
         [port](PeerLoad& load) {
             for (uid_t user = kNobody; user > kNobody - 4; --user)
                 load.OpenAs(port, user, 100, "");
         }},
    };
}

std::vector<LoadRow> WebsocketUserRows(const tolv::bench::AgentProgram& agent)
{
    const int port = agent.wsPort();
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return {
        {"none (reference)", [](PeerLoad&) {}},
        {"600 idle sessions of one user",
         [port, upgrade](PeerLoad& load) { load.OpenAs(port, kNobody, 600, upgrade); }},
        {"4 users x 150 idle sessions",
         [port, upgrade](PeerLoad& load) {
             for (uid_t user = kNobody; user > kNobody - 4; --user)
                 load.OpenAs(port, user, 150, upgrade);
         }},
    };
}

} // namespace

int main(int argc, char** argv)
{
    const tolv::bench::AgentBenchArguments arguments =
        tolv::bench::ReadAgentBenchArguments(argc, argv, TOLV_AGENT_PROGRAM, 5);
    const int samples = arguments.count;
    const std::string& program = arguments.program;
    // The connections of the loads are all this process's.
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        descriptors.rlim_cur = descriptors.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    double reference = 0;
    {
        tolv::bench::BenchFolder folder;
        tolv::bench::AgentProgram agent(folder.Path(), "", true, program);
        if (agent.Start() == 0) {
            std::fprintf(stderr, "the agent did not start\n");
            return 1;
        }
        const int port = agent.httpPort();
        const std::vector<LoadRow> rows = {
            {"none (reference)", [](PeerLoad&) {}},
            {"55 stalled from 127.0.0.1",
             [&](PeerLoad& load) { load.Open(port, "127.0.0.1", 0, 55, kStall); }},
            {"200 stalled from 127.0.0.1",
             [&](PeerLoad& load) { load.Open(port, "127.0.0.1", 0, 200, kStall); }},
            {"55 stalled from 127.0.0.2",
             [&](PeerLoad& load) { load.Open(port, "127.0.0.2", 0, 55, kStall); }},
            {"200 stalled from 127.0.0.2",
             [&](PeerLoad& load) { load.Open(port, "127.0.0.2", 0, 200, kStall); }},
            {"16 x 64 stalled from 127.0.2.x",
             [&](PeerLoad& load) { load.Open(port, "127.0.2.", 16, 64, kStall); }},
            {"10 x 60 trickling 5 KiB/s from 127.0.2.x",
             [&](PeerLoad& load) {
                 load.Open(port, "127.0.2.", 10, 60, kTrickledUpload);
                 load.Trickle(std::string(512, 'x'));
             }},
        };
        PrintHead("page request answer time under peers' load (50 workers, one agent)");
        RunRows(
            agent, rows, [port] { return PageRequest(port); }, samples, reference);
    }

    PrintHead("page request answer time with descriptors short (50 workers, an agent per row)");
    {
        tolv::bench::BenchFolder folder;
        tolv::bench::AgentProgram agent(folder.Path(), "", true, program);
        if (agent.Start(1024) == 0) {
            std::fprintf(stderr, "the agent did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        PeerLoad load;
        AgentWatch watch(agent);
        load.Open(agent.httpPort(), "127.0.2.", 20, 60, kHalfHead);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Samples measured = SamplePageRequests(agent.httpPort(), samples);
        watch.Stop();
        PrintRow("20 x 60 half heads, 1,024 descriptors", measured, reference, watch);
    }
    {
        tolv::bench::BenchFolder folder;
        tolv::bench::AgentProgram agent(folder.Path(), "", true, program);
        if (agent.Start() == 0) {
            std::fprintf(stderr, "the agent did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> times;
        std::unique_ptr<AgentWatch> watch;
        for (int i = 0; i < samples; ++i) {
            PeerLoad load;
            agent.SetDescriptorLimit(static_cast<unsigned>(DescriptorsOf(agent.pid())) + 20);
            if (!watch)
                watch = std::make_unique<AgentWatch>(agent);
            load.Open(agent.httpPort(), "127.0.4.1", 0, 60, kHalfHead);
            BenchConnection page(agent.httpPort());
            page.Send("GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            load.End();
            const auto ended = Clock::now();
            const bool answered = !page.StatusLine(kBoundMilliseconds).empty();
            times.push_back(answered ? std::chrono::duration<double, std::milli>(Clock::now() - ended).count()
                                     : kBoundMilliseconds);
            agent.SetDescriptorLimit(4096);
            // The half heads' connections are gone before the next sample.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        watch->Stop();
        std::sort(times.begin(), times.end());
        Samples sampled;
        sampled.median = times[times.size() / 2];
        sampled.most = times.back();
        sampled.asked = static_cast<int>(times.size());
        sampled.answered = static_cast<int>(
            std::count_if(times.begin(), times.end(), [](double time) { return time < kBoundMilliseconds; }));
        PrintRow("out of descriptors 2 s, then the load ends", sampled, reference, *watch);
    }
    if (!RunUserTable("root's \"/webpage\" \"version\" under other users' connections (one agent)", program,
                      samples, false, HttpUserRows) ||
        !RunUserTable("root's page session \"version\" under other users' sessions (one agent)", program,
                      samples, true, WebsocketUserRows))
        return 1;
    return 0;
}
