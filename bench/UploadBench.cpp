// Uploads against the test transfer server: the upload engine sends one file
// on 16 sessions through the whole protocol (registration, slices,
// completion), plain and encrypted, and curl -T sends the same file to the
// server's PUT route in the same run. Printed per file size: each time, its
// ratio to curl -T, and the engine's peak RSS (this process holds only the
// engine; the server is a child). The assembled file is compared with the
// source.
//
// curl's PUT goes to an unsigned storage route, which the server takes into
// /dev/null, while the engine's slices are written to the server's state
// folder: the ratio is on the engine's side of fair.
//
//   build/bench/tolv_bench_upload [size in MiB, default 1024]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/server/UploadRecord.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr int kSessions = 16;
constexpr std::int64_t kSliceSize = 16ll * 1024 * 1024;

using tolv::bench::EngineUpload;
using tolv::bench::TestTransferServer;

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
    std::printf("upload to the test transfer server, engine on %d sessions, slices of %lld MiB\n", kSessions,
                static_cast<long long>(kSliceSize >> 20));
    int run = 0;
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = folder.Path() + "/source.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const double curlSeconds = RunCommand("curl -s -o /dev/null -T " + source + " http://127.0.0.1:" +
                                              std::to_string(server.port()) + "/put/62656e6368/66696c65/0");
        std::printf("\n%llu MiB\n", static_cast<unsigned long long>(size >> 20));
        std::printf("  curl -T to the PUT route      %7.2f s  1.00x\n", curlSeconds);
        for (const bool encrypt : {false, true}) {
            const std::string transferId = "bench-" + std::to_string(++run);
            ResetPeakRss();
            const long before = PeakRssKiB();
            const auto start = Clock::now();
            const std::string fileId = EngineUpload(server.port(), transferId, source, encrypt, folder.Path(),
                                                    kSessions, kSliceSize);
            const double seconds = Seconds(start);
            const long peak = PeakRssKiB();
            const std::string output = tolv::testserver::OutputPath(state, transferId, fileId);
            const bool same =
                !fileId.empty() && std::system(("cmp -s " + source + " " + output).c_str()) == 0;
            std::printf(
                "  engine, %-9s             %7.2f s  %5.2fx curl -T  peak RSS %ld KiB (before %ld KiB)%s\n",
                encrypt ? "encrypted" : "plain", seconds, seconds / curlSeconds, peak, before,
                same ? "" : "  (ARRIVED FILE DIFFERS)");
            std::remove(output.c_str());
            std::remove(tolv::testserver::DataPath(state, transferId, fileId).c_str());
        }
        std::remove(source.c_str());
    }
    return 0;
}
