// Page-started downloads against the agent program, on one test transfer
// server of this machine:
//   - one download of a file of the given size started by a page ("download"
//     over the page WebSocket, "downloadState" polled to its end), against
//     curl and `aria2c -x16 -s16` on the same URL (goals: 1.0x and 0.7x of
//     their times, or better);
//   - "downloadState" round trips while 4 page downloads run (goal: median
//     under 1 ms);
//   - unpacking an archive of the file with the agent's `Decompress`
//     against Debian's `unzip`;
//   - the agent's peak resident memory (goal: at most 64 MiB, the same for
//     100 MiB and 1 GiB);
//   - the agent's "stop" while 4 page downloads run, from the command to
//     the end of the agent's process (goal: under 1 s).
//
//   build/bench/tolv_bench_page_transfer [size in MiB, default 1024]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/util/TextConversion.h"
#include "engine/downloadjob/Decompress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsWebsocketClient.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::Seconds;

constexpr int kParallel = 4;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The output of a command line.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, read);
        ::pclose(pipe);
    }
    return out;
}

long PeakRssKiBOf(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

class PageClient {
public:
    explicit PageClient(int port) : m_ws(false)
    {
        for (int i = 0; i < 200 && !m_connected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_connected = m_ws.Connect(port);
        }
    }
    bool Connected() const { return m_connected; }
    std::string Ask(const std::string& message)
    {
        if (!m_ws.Send(message))
            return std::string();
        const tolv::test::WebsocketMessage reply = m_ws.Read(std::chrono::seconds(60));
        return reply.ok ? reply.data : std::string();
    }
    bool StartDownload(const std::string& id, const std::string& url, std::uint64_t size,
                       const std::string& folder, const std::string& name)
    {
        const std::string reply = Ask(
            R"({"uuid":"d","action":"download","mode":"NVD","transferID":")" + id + R"(","downloadPath":")" +
            folder +
            R"(","sliceSize":4194304,"sessionCount":4,"resumeType":"overwrite","files":[{"downloadUrl":")" +
            url + R"(","printFileName":")" + name + R"(","fileSize":)" + std::to_string(size) + "}]}");
        return reply.find(R"("success":true)") != std::string::npos;
    }
    // The state reply's "transferState"; empty when the job is gone.
    std::string State(const std::string& id)
    {
        const std::string reply =
            Ask(R"({"uuid":"s","action":"downloadState","transferID":")" + id + R"("})");
        return tolv::bench::ReplyState(reply);
    }
    void Close() { m_ws.Close(); }

private:
    tolv::test::TlsWebsocketClient m_ws;
    bool m_connected = false;
};

bool Final(const std::string& state)
{
    return state.empty() || state == "Complete" || state == "Cancel" || state == "Error";
}

void ReportRatio(const char* name, double page, double other, double goal)
{
    std::printf("  %-22s %8.2f s   page download / it = %.2f (goal %.1f or less)%s\n", name, other,
                page / other, goal, page / other <= goal ? "" : "  ABOVE THE GOAL");
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mebibytes << 20;
    tolv::bench::BenchFolder folder;
    const std::string root = folder.Path();
    const std::string state = root + "/state";
    const std::string served = root + "/served";
    const std::string target = root + "/target";
    for (const std::string& made : {state, served, target, root + "/agent"})
        boost::filesystem::create_directories(made);
    tolv::bench::WritePatternFile(served + "/big.bin", size);
    tolv::bench::TestTransferServer server(root, state, served);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";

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
    std::smatch match;
    const std::string started = Output(agent + " start 2>&1");
    const int agentPid = std::regex_search(started, match, std::regex(R"(child process : \[(\d+)\])"))
                             ? std::stoi(match[1].str())
                             : -1;
    PageClient page(wsPort);
    if (!page.Connected()) {
        std::fprintf(stderr, "the agent's page server did not answer\n");
        std::system((agent + " stop >/dev/null").c_str());
        return 1;
    }
    std::printf(
        "page-started download of %llu MiB from the test server on 127.0.0.1 (agent resident at start: "
        "%.1f MiB)\n",
        static_cast<unsigned long long>(mebibytes), PeakRssKiBOf(agentPid) / 1024.0);

    // One page download, polled as a page polls it.
    const auto pageStart = Clock::now();
    if (!page.StartDownload("bench-one", url, size, target, "page.bin")) {
        std::fprintf(stderr, "the download did not start\n");
        std::system((agent + " stop >/dev/null").c_str());
        return 1;
    }
    std::string last;
    for (std::string now; !Final(now = page.State("bench-one"));)
        last = now, std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double pageSeconds = Seconds(pageStart);
    const bool whole = FileSize(target + "/page.bin") == size;
    std::printf("  %-22s %8.2f s   (agent peak resident %.1f MiB)%s\n", "page download", pageSeconds,
                PeakRssKiBOf(agentPid) / 1024.0, whole ? "" : "  THE FILE DID NOT ARRIVE WHOLE");
    boost::filesystem::remove(target + "/page.bin");

    const double curlSeconds = tolv::bench::RunCommand("curl -s -o " + target + "/curl.bin " + url);
    boost::filesystem::remove(target + "/curl.bin");
    ReportRatio("curl", pageSeconds, curlSeconds, 1.0);
    const double ariaSeconds = tolv::bench::RunCommand("aria2c -q -x16 -s16 --allow-overwrite=true -d " +
                                                       target + " -o aria.bin " + url);
    boost::filesystem::remove(target + "/aria.bin");
    ReportRatio("aria2c -x16 -s16", pageSeconds, ariaSeconds, 0.7);

    // State polls while 4 page downloads run, held to 16 MiB/s each so that
    // they outlast the polls.
    for (int i = 0; i < kParallel; ++i)
        page.StartDownload("bench-" + std::to_string(i), url + "?throttle=16777216", size, target,
                           "p" + std::to_string(i) + ".bin");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> microseconds;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        const std::string now = page.State("bench-0");
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (Final(now))
            break;
    }
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    std::printf("  \"downloadState\" with %d page downloads running: median %.3f ms, 99th percentile %.3f ms "
                "(%zu polls)%s\n",
                kParallel, median / 1000,
                microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)] / 1000,
                microseconds.size(), median < 1000 ? "" : "  ABOVE THE 1 MS GOAL");
    const long peak = PeakRssKiBOf(agentPid);
    // The stop under load: 4 more page downloads, held to 16 MiB/s each,
    // are under way when the agent is told to stop.
    for (int i = 0; i < kParallel; ++i)
        page.StartDownload("stop-" + std::to_string(i), url + "?throttle=16777216", size, target,
                           "s" + std::to_string(i) + ".bin");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int running = 0;
    for (int i = 0; i < kParallel; ++i)
        running += Final(page.State("stop-" + std::to_string(i))) ? 0 : 1;
    page.Close();
    // "stop" returns once the agent's process has ended.
    const double stopSeconds = tolv::bench::RunCommand(agent + " stop >/dev/null");
    std::printf("  agent peak resident memory %.1f MiB%s\n", peak / 1024.0,
                peak >= 0 && peak <= 64 * 1024 ? "" : "  ABOVE THE 64 MIB GOAL");
    std::printf("  agent \"stop\" with %d page downloads running: %.2f s%s\n", running, stopSeconds,
                stopSeconds < 1.0 ? "" : "  ABOVE THE 1 S GOAL");
    for (int i = 0; i < kParallel; ++i) {
        boost::filesystem::remove(target + "/p" + std::to_string(i) + ".bin");
        boost::filesystem::remove(target + "/s" + std::to_string(i) + ".bin");
    }

    // Unpacking the file's archive.
    const std::string archive = root + "/big.zip";
    tolv::bench::RunCommand("cd " + served + " && zip -q -1 " + archive + " big.bin");
    boost::filesystem::remove(served + "/big.bin");
    boost::filesystem::create_directories(target + "/ours");
    const auto unpackStart = Clock::now();
    Decompress(Utf8ToWide(archive), Utf8ToWide(target + "/ours"));
    const double ours = Seconds(unpackStart);
    const bool unpacked = FileSize(target + "/ours/big.bin") == size;
    boost::filesystem::remove_all(target + "/ours");
    const double theirs = tolv::bench::RunCommand("unzip -q -o " + archive + " -d " + target + "/unzip");
    std::printf("  Decompress %8.2f s, unzip %8.2f s: ratio %.2f%s\n", ours, theirs, ours / theirs,
                unpacked ? "" : "  THE ENTRY DID NOT ARRIVE WHOLE");
    return 0;
}
