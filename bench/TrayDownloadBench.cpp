// A page download that the tray runs itself, through its transfer manager and
// page download job (settings, file list, stored rows, page state polls), on
// 16 sessions from the test transfer server on loopback, against curl (one
// stream, to a file) and aria2c -x16 -s16 fetching the same file from the
// same server in the same run. Printed per file size: each time, the tray's
// ratios to both, and the tray side's peak RSS (the server is a child), so
// that two sizes show whether memory follows the file's size. Each output is
// compared with the source.
//
// Then the unpacking of a downloaded archive (the page download's Decompress)
// against unzip, on an archive of several large entries made by zip; both
// results are compared with the sources.
//
//   build/bench/tolv_bench_tray_download [size in MiB, default 1024]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/Decompress.h"
#include "engine/records/TransferInfoType.h"
#include "tray/app/TrayProcess.h"
#include "tray/jobs/TrayDownloadJobs.h"
#include "tray/transfer/TransferManager.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr int kSessions = 16;
constexpr long long kSliceSize = 1ll * 1024 * 1024;

// A file of that many MiB whose 1 MiB blocks differ (nothing to compress).
void MakeSource(const std::string& path, std::uint64_t mib, std::uint32_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = seed;
    for (std::uint64_t i = 0; i < mib; ++i) {
        for (char& c : block) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool SameFile(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// The page's poll: the state word, empty when there is no answer.
std::wstring PollState(CTransferManager& manager, const std::string& id)
{
    std::string reply;
    manager.GetWebpageDownloadTransferState(id, reply);
    WDocument document;
    WDocument state;
    if (reply.empty() || !ParseJson(document, Utf8ToWide(reply)) || !document.IsObject() ||
        !ParseJson(state, JsonValueToWideString(JsonMember(document, L"transferStateString"), L"")) ||
        !state.IsObject())
        return std::wstring();
    return JsonValueToWideString(JsonMember(state, L"transferState"), L"");
}

// True once the job is Complete; false when it ended otherwise.
bool TrayPageDownload(CTransferManager& manager, int port, const std::string& id, const std::string& name,
                      std::uint64_t size, const std::string& folder)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string params =
        "{\"serverInfoUrl\":\"" + base + "/info\",\"downloadPath\":\"" + folder +
        "\",\"sliceSize\":" + std::to_string(kSliceSize) + ",\"sessionCount\":" + std::to_string(kSessions) +
        ",\"browserCheckTime\":0,\"resumeType\":\"overwrite\",\"files\":[{\"downloadUrl\":\"" + base + "/" +
        name + "\",\"printFileName\":\"" + name + "\",\"fileSize\":" + std::to_string(size) + "}]}";
    if (!manager.StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id, Utf8ToWide(params), false, 0, "", "",
                               false))
        return false;
    for (;;) {
        const std::wstring word = PollState(manager, id);
        if (word == L"Complete")
            return true;
        if (word == L"Cancel" || word == L"Error")
            return false;
        // A page polls now and then; so does the bench.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void DownloadRuns(CTransferManager& manager, int port, const std::string& root, const std::string& out,
                  std::uint64_t largeMib)
{
    const bool haveAria = std::system("command -v aria2c > /dev/null") == 0;
    std::printf(
        "tray page download from the test transfer server on 127.0.0.1, %d sessions, slices of %lld MiB\n",
        kSessions, kSliceSize >> 20);
    int run = 0;
    for (const std::uint64_t mib : {largeMib / 16 > 0 ? largeMib / 16 : 1, largeMib}) {
        const std::string name = "src-" + std::to_string(mib) + ".bin";
        const std::string source = root + "/" + name;
        MakeSource(source, mib, 12345);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;

        const double curl = RunCommand("curl -s -o " + out + "/curl.bin " + url);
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
        const long before = PeakRssKiB();
        const auto start = Clock::now();
        const bool done =
            TrayPageDownload(manager, port, "tray-bench-" + std::to_string(++run), name, mib << 20, out);
        const double tray = Seconds(start);
        const long peak = PeakRssKiB();
        const bool traySame = done && SameFile(source, out + "/" + name);
        std::remove((out + "/" + name).c_str());
        std::remove(source.c_str());

        std::printf("%6llu MiB  tray %7.2f s%s  curl %7.2f s%s  aria2c ",
                    static_cast<unsigned long long>(mib), tray, traySame ? "" : " (WRONG)", curl,
                    curlSame ? "" : " (WRONG)");
        if (haveAria)
            std::printf("%7.2f s%s", aria, ariaSame ? "" : " (WRONG)");
        else
            std::printf("absent");
        std::printf("  tray/curl %.2f", tray / curl);
        if (haveAria)
            std::printf("  tray/aria2c %.2f", tray / aria);
        std::printf("  peak RSS %ld MiB (before %ld MiB)\n", peak / 1024, before / 1024);
    }
}

void UnpackRuns(const std::string& folder, std::uint64_t mib)
{
    constexpr int kEntries = 8;
    const std::string sources = folder + "/entries";
    ::mkdir(sources.c_str(), 0700);
    std::string names;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "entry-" + std::to_string(i) + ".bin";
        MakeSource(sources + "/" + name, mib / kEntries > 0 ? mib / kEntries : 1, 777u + i);
        names += " " + name;
    }
    // A text entry as well, which deflate does shrink.
    RunCommand("cd " + sources + " && seq 1 20000000 > numbers.txt");
    names += " numbers.txt";
    const std::string archive = folder + "/archive.zip";
    RunCommand("cd " + sources + " && zip -q -1 " + archive + names);
    struct stat status {};
    ::stat(archive.c_str(), &status);

    const std::string byUnzip = folder + "/unzip";
    const double unzip = RunCommand("unzip -q -o " + archive + " -d " + byUnzip);
    const bool unzipSame =
        std::system(("diff -r -q " + sources + " " + byUnzip + " > /dev/null").c_str()) == 0;
    RunCommand("rm -rf " + byUnzip);

    const std::string byTray = folder + "/tray";
    ::mkdir(byTray.c_str(), 0700);
    ResetPeakRss();
    const auto start = Clock::now();
    Decompress(Utf8ToWide(archive), Utf8ToWide(byTray));
    const double tray = Seconds(start);
    const long peak = PeakRssKiB();
    const bool traySame = std::system(("diff -r -q " + sources + " " + byTray + " > /dev/null").c_str()) == 0;
    RunCommand("rm -rf " + byTray + " " + sources + " " + archive);

    std::printf("\nunpacking an archive of %d entries of %llu MiB and a text entry, %lld MiB in all\n",
                kEntries, static_cast<unsigned long long>(mib / kEntries),
                static_cast<long long>(status.st_size >> 20));
    std::printf("  Decompress %7.2f s%s  unzip %7.2f s%s  Decompress/unzip %.2f  peak RSS %ld MiB\n", tray,
                traySame ? "" : " (WRONG)", unzip, unzipSame ? "" : " (WRONG)", tray / unzip, peak / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    tolv::bench::BenchFolder folder;
    const std::string root = folder.Path() + "/root";
    const std::string out = folder.Path() + "/out";
    const std::string data = folder.Path() + "/data";
    ::mkdir(root.c_str(), 0700);
    ::mkdir(out.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);
    {
        tolv::bench::TestTransferServer server(folder.Path(), folder.Path() + "/state", root);
        if (server.port() == 0) {
            std::fprintf(stderr, "the test server did not start\n");
            return 1;
        }
        TrayLaunchValues launch;
        launch.agentFolder = Utf8ToWide(folder.Path());
        launch.databaseFolder = Utf8ToWide(data);
        launch.httpPort = server.port();
        CTrayProcess::Instance()->SetLaunchValues(launch);
        CTransferInfoDBManager::Instance()->SetSqlitePath(data);
        CTransferInfoDBManager::Instance()->CreateTable();
        CTransferManager::SetJobFactory(MakeTrayDownloadJob);
        std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        if (!manager) {
            std::fprintf(stderr, "no transfer manager\n");
            return 1;
        }
        DownloadRuns(*manager, server.port(), root, out, mib);
        manager->CancelAllWebpageDownloadThread();
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferManager::SetJobFactory(nullptr);
        CTransferInfoDBManager::FreeInstance();
        CTrayProcess::FreeInstance();
    }
    UnpackRuns(folder.Path(), mib);
    return 0;
}
