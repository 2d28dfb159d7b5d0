// A page upload that the tray runs itself, through its transfer manager and
// page upload job (settings, file list, stored rows, page state polls), on
// 16 sessions against the test transfer server, and curl -T sending the
// same file to the server's PUT route in the same run. Printed per file
// size: each time, its ratio to curl -T, and the tray side's peak RSS (the
// server is a child). The assembled file is compared with the source.
//
// curl's PUT goes to an unsigned storage route, which the server takes into
// /dev/null, while the job's slices are written to the server's state
// folder: the ratio is on the job's side of fair.
//
//   build/bench/tolv_bench_tray_upload [size in MiB, default 1024]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferInfoType.h"
#include "tests/server/UploadRecord.h"
#include "tray/app/TrayProcess.h"
#include "tray/jobs/TrayUploadJobs.h"
#include "tray/transfer/TransferManager.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr int kSessions = 16;
constexpr long long kSliceSize = 16ll * 1024 * 1024;

// The page's poll: the state answer's document, empty when there is none.
bool Poll(CTransferManager& manager, const std::string& id, WDocument& state)
{
    std::string reply;
    manager.GetWebpageUploadTransferState(id, reply);
    WDocument document;
    if (reply.empty() || !ParseJson(document, Utf8ToWide(reply)) || !document.IsObject())
        return false;
    return ParseJson(state, JsonValueToWideString(JsonMember(document, L"transferStateString"), L"")) &&
           state.IsObject();
}

// The uploaded file's id once the job is Complete; empty when it ended
// otherwise.
std::string TrayPageUpload(CTransferManager& manager, int port, const std::string& id,
                           const std::string& source)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string params = "{\"transferServer\":\"" + base + "/up/files\",\"serverInfoUrl\":\"" + base +
                               "/up/info\",\"sliceSize\":" + std::to_string(kSliceSize) +
                               ",\"sessionCount\":" + std::to_string(kSessions) +
                               ",\"browserCheckTime\":0,\"files\":[{\"filePath\":\"" + source + "\"}]}";
    if (!manager.StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id, Utf8ToWide(params), false, 0, "", "",
                               false))
        return std::string();
    for (;;) {
        WDocument state;
        if (Poll(manager, id, state)) {
            const std::wstring word = JsonValueToWideString(JsonMember(state, L"transferState"), L"");
            if (word == L"Complete") {
                const WValue& files = JsonMember(state, L"files");
                if (files.IsArray() && !files.Empty())
                    return WideToUtf8(JsonValueToWideString(JsonMember(files[0], L"fileID"), L""));
                return std::string();
            }
            if (word == L"Cancel" || word == L"Error")
                return std::string();
        }
        // A page polls now and then; so does the bench.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    tolv::bench::BenchFolder folder;
    const std::string state = folder.Path() + "/state";
    const std::string data = folder.Path() + "/data";
    ::mkdir(state.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);
    tolv::bench::TestTransferServer server(folder.Path(), state);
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
    CTransferManager::SetJobFactory(MakeTrayUploadJob);
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager) {
        std::fprintf(stderr, "no transfer manager\n");
        return 1;
    }
    std::printf("tray page upload to the test transfer server, %d sessions, slices of %lld MiB\n", kSessions,
                kSliceSize >> 20);
    int run = 0;
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = folder.Path() + "/source.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const double curlSeconds = RunCommand("curl -s -o /dev/null -T " + source + " http://127.0.0.1:" +
                                              std::to_string(server.port()) + "/put/62656e6368/66696c65/0");
        std::printf("\n%llu MiB\n", static_cast<unsigned long long>(size >> 20));
        std::printf("  curl -T to the PUT route      %7.2f s  1.00x\n", curlSeconds);
        const std::string transferId = "tray-bench-" + std::to_string(++run);
        ResetPeakRss();
        const long before = PeakRssKiB();
        const auto start = Clock::now();
        const std::string fileId = TrayPageUpload(*manager, server.port(), transferId, source);
        const double seconds = Seconds(start);
        const long peak = PeakRssKiB();
        const std::string output = tolv::testserver::OutputPath(state, transferId, fileId);
        const bool same = !fileId.empty() && std::system(("cmp -s " + source + " " + output).c_str()) == 0;
        std::printf(
            "  tray page upload              %7.2f s  %5.2fx curl -T  peak RSS %ld KiB (before %ld KiB)%s\n",
            seconds, seconds / curlSeconds, peak, before, same ? "" : "  (ARRIVED FILE DIFFERS)");
        std::remove(output.c_str());
        std::remove(tolv::testserver::DataPath(state, transferId, fileId).c_str());
        std::remove(source.c_str());
    }
    manager.reset();
    CTransferManager::FreeInstance();
    CTransferManager::SetJobFactory(nullptr);
    CTransferInfoDBManager::FreeInstance();
    CTrayProcess::FreeInstance();
    return 0;
}
