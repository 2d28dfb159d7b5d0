// Downloads from the test transfer server on loopback: the download engine
// fetches one file on 16 sessions against curl (one stream, to a file) and
// aria2c -x16 -s16 fetching the same file from the same server in the same
// run. Printed per file size: each time, the engine's ratios to both, the
// peak RSS of this process during the engine's run (the server is a child),
// and the processor time (user + system) the engine and curl took: on a busy
// machine the times follow the share of the processors each gets, the
// processor time much less so. The engine's time runs to the end of its job
// (its threads joined); the time until the owner heard of the completion is
// printed beside it.
// Each output is compared with the source.
//
//   build/bench/tolv_bench_download [size in MiB of the large file, default 1024]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr int kSessions = 16;
// A session holds up to one slice in memory before the write buffer holds it
// back: sessions x slice size bounds the memory besides the buffer.
constexpr std::int64_t kSliceSize = 1ll * 1024 * 1024;
// Bytes received but not yet written that hold the sessions back. Peak memory
// is about this plus a slice per session plus the process's own.
constexpr std::uint64_t kWriteBuffer = 16ull * 1024 * 1024;

// Processor seconds (user + system) of this process or of its waited-for
// children so far.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A file of that many MiB whose 1 MiB blocks differ.
void MakeSource(const std::string& path, std::uint64_t mib)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = 12345;
    for (std::uint64_t i = 0; i < mib; ++i) {
        for (char& c : block) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// One download job of the engine into the folder; false when it did not
// complete. completedAfter: the seconds until the owner heard of the
// completion (the rest until the job's end is the stop of its threads).
bool EngineDownload(int port, const std::string& name, std::uint64_t size, const std::string& folder,
                    const std::string& transferId, double& completedAfter)
{
    const auto start = Clock::now();
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(transferId);
    settings->SetServerInfoUrl(Utf8ToWide("http://127.0.0.1:" + std::to_string(port) + "/info"));
    settings->IsHighSpeed(true);
    settings->SetAutoSetting(false);
    settings->SetDownloadSessionCount(kSessions);
    settings->SetDownloadSliceSize(kSliceSize);
    settings->SetLimiteWriteBufferSize(kWriteBuffer);
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(Utf8ToWide(folder));
    auto file = std::make_shared<CDownloadFileInfo>();
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(Utf8ToWide("http://127.0.0.1:" + std::to_string(port) + "/" + name));
    file->SetFileName(Utf8ToWide(name));
    file->SetNewFileName(Utf8ToWide(name));
    file->SetFileSize(size);
    file->SetDownloadPath(Utf8ToWide(folder));
    list->InsertFileInfo(file);
    list->IsFinishAdditionFile(true);

    CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    std::mutex mutex;
    bool completed = false;
    job.SetTransferCompletedCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        completed = true;
        completedAfter = Seconds(start);
    });
    job.SetTransferErrorConfirmCallback([&job](CTransferError&) {
        job.SetRetryTransfer(false);
        return true;
    });
    if (!job.Run(false, false))
        return false;
    job.join();
    std::lock_guard<std::mutex> lock(mutex);
    return completed;
}

bool SameFile(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s " + a + " " + b).c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t largeMib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    tolv::bench::BenchFolder folder;
    const std::string root = folder.Path() + "/root";
    const std::string out = folder.Path() + "/out";
    boost::filesystem::create_directories(root);
    boost::filesystem::create_directories(out);
    tolv::bench::TestTransferServer server(folder.Path(), folder.Path() + "/state", root);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const bool haveAria = std::system("command -v aria2c > /dev/null") == 0;
    std::printf(
        "download from the test transfer server on 127.0.0.1, engine on %d sessions, slices of %lld MiB,"
        " write buffer %llu MiB\n",
        kSessions, static_cast<long long>(kSliceSize >> 20),
        static_cast<unsigned long long>(kWriteBuffer >> 20));
    for (const std::uint64_t mib : {largeMib / 16 > 0 ? largeMib / 16 : 1, largeMib}) {
        const std::string name = "src-" + std::to_string(mib) + ".bin";
        const std::string source = root + "/" + name;
        MakeSource(source, mib);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + name;

        const double curlCpuBefore = CpuSeconds(RUSAGE_CHILDREN);
        const double curl = RunCommand("curl -s -o " + out + "/curl.bin " + url);
        const double curlCpu = CpuSeconds(RUSAGE_CHILDREN) - curlCpuBefore;
        const bool curlSame = SameFile(source, out + "/curl.bin");
        std::remove((out + "/curl.bin").c_str());

        double aria = 0;
        bool ariaSame = false;
        if (haveAria) {
            aria = RunCommand("aria2c -q -x16 -s16 -k1M --file-allocation=none --allow-overwrite=true -d " +
                              out + " -o aria.bin " + url);
            ariaSame = SameFile(source, out + "/aria.bin");
            std::remove((out + "/aria.bin").c_str());
        }

        ResetPeakRss();
        const double engineCpuBefore = CpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        double heard = 0;
        const bool done =
            EngineDownload(server.port(), name, mib << 20, out, "bench-" + std::to_string(mib), heard);
        const double engine = Seconds(start);
        const long rss = PeakRssKiB();
        const double engineCpu = CpuSeconds(RUSAGE_SELF) - engineCpuBefore;
        const bool engineSame = done && SameFile(source, out + "/" + name);
        std::remove((out + "/" + name).c_str());
        std::remove(source.c_str());

        std::printf("%6llu MiB  engine %7.2f s (complete after %.2f s)%s  curl %7.2f s%s  aria2c ",
                    static_cast<unsigned long long>(mib), engine, heard, engineSame ? "" : " (WRONG)", curl,
                    curlSame ? "" : " (WRONG)");
        if (haveAria)
            std::printf("%7.2f s%s", aria, ariaSame ? "" : " (WRONG)");
        else
            std::printf("absent");
        std::printf("  engine/curl %.2f", engine / curl);
        if (haveAria)
            std::printf("  engine/aria2c %.2f", engine / aria);
        std::printf("  peak RSS %ld MiB  cpu engine %.2f s curl %.2f s\n", rss / 1024, engineCpu, curlCpu);
    }
    return 0;
}
