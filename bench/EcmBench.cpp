// One large document to the test server's document routes: the ECM upload
// job sends the file whole as one document (with its folder registration
// and authority setting first), curl -F sends the same file to the same
// route in the same run. Printed per size: each time, its ratio to curl -F,
// and the engine's peak RSS (the server is a child); the stored document is
// compared with the source.
//
//   build/bench/tolv_bench_ecm [size in MiB, default 512]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "common/settings/KeldaECMUploadInfo.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

// The ECM upload of the file into the server folder `folder`; true when the
// job completed.
bool EcmUpload(int port, const std::string& source, const std::string& folder)
{
    const std::wstring base = Utf8ToWide("http://127.0.0.1:" + std::to_string(port));
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId("bench-ecm");
    settings->SetSubDir(Utf8ToWide(folder));
    auto ecm = settings->GetKeldaECMUploadInfo();
    ecm->SetUser("bench");
    ecm->SetRegfolUrl(base + L"/ecm/regfol/b");
    ecm->SetAuthSettingUrl(base + L"/ecm/auth/b");
    const std::string parent = source.substr(0, source.rfind('/'));
    auto announced = std::make_shared<CAdditionFileInfoQueue>();
    auto folders = std::make_shared<CAdditionFileInfoQueue>();
    for (const auto& queue : {announced, folders}) {
        auto item = std::make_shared<CAdditionUploadFileInfo>(base + L"/ecm/upload/b", Utf8ToWide(source),
                                                              TRANSFER_MODE_PLAIN, false, false, "", "");
        item->SetBasePath(Utf8ToWide(parent.substr(0, parent.rfind('/'))));
        queue->Push(item);
        auto end = std::make_shared<CAdditionFileInfo>();
        end->IsTerminate(true);
        queue->Push(end);
    }
    CSlottedJob<CKeldaECMUploadManagerThread> job(settings, std::make_shared<CFileInfoList>(), announced,
                                                  folders, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    return job.Run(false, false) && job.join() && completed;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    tolv::bench::BenchFolder folder;
    const std::string state = folder.Path() + "/state";
    const std::string root = folder.Path() + "/root";
    const std::string sourceFolder = folder.Path() + "/src/docs";
    ::mkdir(state.c_str(), 0700);
    ::mkdir(root.c_str(), 0700);
    RunCommand("mkdir -p " + sourceFolder);
    tolv::bench::TestTransferServer server(folder.Path(), state, root);
    if (server.port() == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    std::printf("one document to the test server's document routes\n");
    bool allSame = true;
    int run = 0;
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = sourceFolder + "/document.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const std::string target = "run" + std::to_string(++run);
        const double curlSeconds =
            RunCommand("curl -s -o /dev/null -F path=/" + target + "-curl -F file=@" + source +
                       " http://127.0.0.1:" + std::to_string(server.port()) + "/ecm/upload/b");
        ResetPeakRss();
        const auto start = Clock::now();
        const bool completed = EcmUpload(server.port(), source, target);
        const double seconds = Seconds(start);
        const long peak = PeakRssKiB();
        const std::string stored = root + "/ecm/b/" + target + "/docs/document.bin";
        const bool same = completed && std::system(("cmp -s " + source + " " + stored).c_str()) == 0;
        allSame = allSame && same;
        std::printf("\n%llu MiB\n", static_cast<unsigned long long>(size >> 20));
        std::printf("  curl -F to the upload route   %7.2f s  1.00x\n", curlSeconds);
        std::printf("  ECM upload job                %7.2f s  %5.2fx curl -F  peak RSS %ld KiB%s\n", seconds,
                    seconds / curlSeconds, peak, same ? "" : "  (STORED DOCUMENT DIFFERS)");
        std::remove(stored.c_str());
        std::remove((root + "/ecm/b/" + target + "-curl/document.bin").c_str());
        std::remove(source.c_str());
    }
    return allSame ? 0 : 1;
}
