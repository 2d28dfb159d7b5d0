// Many small files against the test transfer server: the merge upload sends
// 10,000 files packed into its merge slices; the same bytes as one file go
// through the plain upload engine and through curl -T to the server's PUT
// route, in the same run. Printed: each time, its ratio to the plain
// engine's one file, and the engine's peak RSS (this process holds only the
// engine; the server is a child).
//
// curl's PUT goes to an unsigned storage route, which the server takes into
// /dev/null, while the engines' slices are written to the server's state
// folder.
//
//   build/bench/tolv_bench_merge [file count, default 10000] [file size in bytes, default 4096]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr int kSessions = 4;
constexpr std::int64_t kSliceSize = 1024 * 1024;

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const std::size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    tolv::bench::BenchFolder folder;
    const std::string state = folder.Path() + "/state";
    ::mkdir(state.c_str(), 0700);
    tolv::bench::TestTransferServer server(folder.Path(), state);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }

    // The members, and the same bytes as one file.
    const std::string members = folder.Path() + "/members";
    ::mkdir(members.c_str(), 0700);
    const std::string whole = folder.Path() + "/whole.bin";
    RunCommand("head -c " + std::to_string(count * size) + " /dev/urandom > " + whole);
    std::vector<std::string> files;
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            in.read(&bytes[0], static_cast<std::streamsize>(size));
            files.push_back(members + "/m" + std::to_string(i) + ".bin");
            std::ofstream(files.back(), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(size));
        }
    }
    std::printf(
        "%zu files of %zu bytes (%.1f MiB) to the test transfer server, %d sessions, slices of %lld KiB\n",
        count, size, static_cast<double>(count * size) / (1024 * 1024), kSessions,
        static_cast<long long>(kSliceSize >> 10));

    const double curlSeconds =
        RunCommand("curl -s -o /dev/null -T " + whole + " http://127.0.0.1:" + std::to_string(server.port()) +
                   "/put/62656e6368/66696c65/0");

    ResetPeakRss();
    auto start = Clock::now();
    const bool oneFile = !tolv::bench::EngineUpload(server.port(), "bench-one", whole, false, folder.Path(),
                                                    kSessions, kSliceSize)
                              .empty();
    const double oneSeconds = Seconds(start);
    const long onePeak = PeakRssKiB();

    ResetPeakRss();
    start = Clock::now();
    double listing = 0;
    const bool merged = tolv::bench::EngineMergeUpload(server.port(), "bench-merge", files, folder.Path(),
                                                       kSessions, kSliceSize, &listing);
    const double mergeSeconds = Seconds(start);
    const long mergePeak = PeakRssKiB();

    std::printf("  plain engine, one file        %7.3f s  1.00x           peak RSS %ld KiB%s\n", oneSeconds,
                onePeak, oneFile ? "" : "  (DID NOT COMPLETE)");
    std::printf("  curl -T, one file             %7.3f s  %5.2fx\n", curlSeconds, curlSeconds / oneSeconds);
    std::printf("  merge upload, %zu files    %7.3f s  %5.2fx one file  peak RSS %ld KiB%s\n", count,
                mergeSeconds, mergeSeconds / oneSeconds, mergePeak, merged ? "" : "  (DID NOT COMPLETE)");
    std::printf("    of which listing the files  %7.3f s\n", listing);
    return merged && oneFile ? 0 : 1;
}
