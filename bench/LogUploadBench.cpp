// The upload of a failed transfer's log folder against the test transfer
// server: the log sender uploads one large log file (one slice, one
// session, as it always does) and curl -T sends the same file to the
// server's PUT route in the same run. Printed per file size: each time, its
// ratio to curl -T, and the sender's peak RSS (this process holds only the
// sender; the server is a child).
//
// curl's PUT goes to an unsigned storage route, which the server takes into
// /dev/null, while the sender's bytes are written to the server's state
// folder: the ratio is on the sender's side of fair.
//
//   build/bench/tolv_bench_log_upload [size in MiB, default 1024]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/util/TextConversion.h"
#include "engine/monitor/SendLogTransferManager.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;
using tolv::bench::TestTransferServer;

// Whether the sender's queue is empty, asked of its store.
bool QueueEmpty(CSendLogTransferManager& sender)
{
    std::string transferId;
    std::wstring url, path;
    int count = 0;
    return !sender.GetLogInfo(0, transferId, url, path, count);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    tolv::bench::BenchFolder folder;
    const std::string state = folder.Path() + "/state";
    ::mkdir(state.c_str(), 0700);
    TestTransferServer server(folder.Path(), state);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::shared_ptr<CSendLogTransferManager> sender = CSendLogTransferManager::Instance();
    sender->SetSqlitePath(folder.Path());
    if (!sender->CreateLogTable()) {
        std::fprintf(stderr, "the log store did not open\n");
        return 1;
    }
    std::printf("log folder upload to the test transfer server (one file, one slice, one session)\n");
    int run = 0;
    bool started = false;
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string transferId = "bench-" + std::to_string(++run);
        const std::string logFolder = folder.Path() + "/logs/TOLVANE/" + transferId;
        boost::filesystem::create_directories(logFolder);
        const std::string source = logFolder + "/day.log";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const double curlSeconds =
            RunCommand("curl -s -o /dev/null -T " + source + " " + base + "/put/62656e6368/6c6f67/0");
        ResetPeakRss();
        const long before = PeakRssKiB();
        const auto start = Clock::now();
        if (!sender->InsertLogInfo(transferId, Utf8ToWide(base + "/up/logs"), Utf8ToWide(logFolder))) {
            std::fprintf(stderr, "the log row was not stored\n");
            return 1;
        }
        if (!started) {
            sender->RunTransfer();
            started = true;
        } else {
            sender->NotifyWait();
        }
        while (!QueueEmpty(*sender))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double seconds = Seconds(start);
        const long peak = PeakRssKiB();
        std::printf("\n%llu MiB\n", static_cast<unsigned long long>(size >> 20));
        std::printf("  curl -T to the PUT route      %7.2f s  1.00x\n", curlSeconds);
        std::printf("  log sender                    %7.2f s  %.2fx  peak RSS %ld MiB (from %ld MiB)\n",
                    seconds, seconds / curlSeconds, peak / 1024, before / 1024);
        boost::filesystem::remove_all(logFolder);
    }
    CSendLogTransferManager::FreeInstance();
    return 0;
}
