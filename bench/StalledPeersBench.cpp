// Answer time of a loopback page request ("GET /deviceId" on a new
// connection) while N connections hold a stalled "/upload" request (its head
// and 4 body bytes of 1 MiB, then nothing), from 127.0.0.1 and from 127.0.0.2
// (a network peer for the router), against the agent program with its
// default 50 workers. The reference is the same request with no stalled
// connection. Each page request waits at most 70 s.
//
//   build/bench/tolv_bench_stalled_peers [samples per row, default 5]
#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using tolv::bench::BenchConnection;
using tolv::bench::Clock;

constexpr int kBoundMilliseconds = 70000;

// Milliseconds until the status line came; -1 when it did not within the bound.
double PageRequestMilliseconds(int port)
{
    const auto start = Clock::now();
    BenchConnection page(port);
    page.Send("GET /deviceId HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string status = page.StatusLine(kBoundMilliseconds);
    if (status.empty())
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    tolv::bench::BenchFolder folder;
    tolv::bench::AgentProgram agent(folder.Path(), "");
    if (agent.Start() == 0) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    const std::string stall = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                              "boundary=b0\r\nContent-Length: 1048576\r\n\r\n--b0";
    std::printf("page request answer time under stalled connections (50 workers, %d samples per row)\n", samples);
    std::printf("  %-10s %8s %14s %14s %10s\n", "from", "stalled", "median ms", "max ms", "x ref");
    double reference = 0;
    struct Row {
        const char* from;
        int stalled;
    } rows[] = {{"-", 0}, {"127.0.0.1", 55}, {"127.0.0.1", 200}, {"127.0.0.2", 55}, {"127.0.0.2", 200}};
    for (const Row& row : rows) {
        std::vector<std::unique_ptr<BenchConnection>> stalled;
        for (int i = 0; i < row.stalled; ++i) {
            stalled.push_back(std::make_unique<BenchConnection>(agent.httpPort(), row.from));
            stalled.back()->Send(stall);
        }
        // Time for the agent to take up the stalled requests.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> times;
        bool frozen = false;
        for (int i = 0; i < samples && !frozen; ++i) {
            const double milliseconds = PageRequestMilliseconds(agent.httpPort());
            frozen = milliseconds < 0 || milliseconds > 5000;
            times.push_back(milliseconds < 0 ? kBoundMilliseconds : milliseconds);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        if (row.stalled == 0)
            reference = median;
        std::printf("  %-10s %8d %14.2f %14.2f %10.1f%s\n", row.from, row.stalled, median, times.back(),
                    reference > 0 ? median / reference : 0.0, frozen ? "  (stopped sampling: frozen)" : "");
        stalled.clear();
        // The agent sees the stalled peers leave before the next row.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    return 0;
}
