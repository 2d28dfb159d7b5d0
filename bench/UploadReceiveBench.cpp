// Receiving through "/upload": the upload engine sends a file on 16 sessions
// into the agent's local server (run in this process), against the same
// upload to the test transfer server, curl -T of the whole file to it, and
// dd of the file (the disk floor). One run each, printed as seconds and as
// ratios to curl -T; the peak RSS of this process (the receiving agent and
// the sending engine) is printed for two file sizes.
//
//   build/bench/tolv_bench_upload_receive [size in MiB, default 1024]
#include "agent/startup/AgentRoutes.h"
#include "bench/BenchSupport.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SlotJobOwner.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSessions = 16;
// The default 1024 MiB file makes 64 slices of this size, and the quarter-size 256 MiB file makes
// 16, one for each session.
constexpr std::int64_t kSliceSize = 16ll * 1024 * 1024;

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

// One upload job of the engine; false when it did not complete.
bool EngineUpload(const std::wstring& url, const std::string& source, std::uint64_t size,
                  const std::string& name, const std::string& resumeFolder)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(name);
    settings->SetServerInfoUrl(url);
    settings->SetUploadSliceSize(kSliceSize);
    settings->SetUploadSessionCount(kSessions);
    settings->SetAutoSetting(false);
    settings->SetResumeInfoPath(Utf8ToWide(resumeFolder));
    auto list = std::make_shared<CFileInfoList>();
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(url);
    file->SetFilePath(Utf8ToWide(source));
    file->SetFileName(Utf8ToWide(name));
    file->SetFileSize(size);
    list->InsertFileInfo(file);
    // The list is marked finished once its one file is in it, and before the job is built from it.
    list->IsFinishAdditionFile(true);
    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    // The order of the && matters: completed is read only after join() has returned, and a Run()
    // that fails skips the join and gives false.
    return job.Run(false, false) && job.join() && completed;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number parses as 0, and both passes then use empty files.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // mkdtemp writes the real name over the X characters, so this must be a writable array and not
    // a pointer to a literal.
    char folderTemplate[] = "/tmp/tolv-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string dest = folder + "/dest";
    ::mkdir(dest.c_str(), 0700);
    ::setenv("TOLVANE_CONFIG_DIR", folder.c_str(), 1);
    // Has to be on disk, with the environment variable set, before Parse() runs below.
    std::ofstream(folder + "/tolvagent.conf") << R"({"tolvagent_path": ")" << folder << R"(", "dest_path": ")"
                                              << dest << R"(", "logPath": ")" << folder << R"(/log"})";
    // A self-signed certificate and its key joined in one PEM file. server.conf names no
    // certificate, so the file takes the default name, tolvagent.pem in the agent path. The &&
    // keeps cat from running when openssl failed.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + folder +
               "/k.pem -out " + folder + "/c.pem >/dev/null 2>&1 && cat " + folder + "/c.pem " + folder +
               "/k.pem > " + folder + "/tolvagent.pem");
    // Kept in a variable because the upload URL needs it too; the TLS port is only written to the
    // file.
    const int port = tolv::test::ClosedLoopbackPort();
    // Both ports are written as JSON strings: 40001 and 40002 would give {"listening_ports":
    // "40001", "ssl_port": "40002"}.
    std::ofstream(folder + "/server.conf") << R"({"listening_ports": ")" << port << R"(", "ssl_port": ")"
                                           << tolv::test::ClosedLoopbackPort() << R"("})";
    CTolvagentConfig::Instance()->Parse();
    if (!StartAgentLocalServer(folder + "/server.conf")) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    const std::string testServer = std::string(TOLV_TEST_SERVER);

    std::printf("upload receive, upload engine on %d sessions, slices of %llu MiB\n", kSessions,
                static_cast<unsigned long long>(kSliceSize >> 20));
    // Multiplying before dividing keeps small sizes alive: an argument of 1 gives 262144 and
    // 1048576 bytes, not 0 and 1048576.
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = folder + "/source.bin";
        // Random content lets cmp notice a slice written at the wrong offset, which a file of
        // equal bytes would hide.
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        // Reset for each size, so that the second figure does not carry the peak of the first; the
        // value read next is the level the upload starts from.
        ResetPeakRss();
        const long baseRss = PeakRssKiB();
        const auto start = Clock::now();
        const bool sent = EngineUpload(Utf8ToWide("http://127.0.0.1:" + std::to_string(port) + "/upload"),
                                       source, size, "received.bin", folder);
        const double agentSeconds = Seconds(start);
        const long peakRss = PeakRssKiB();
        // cmp also fails when the file is missing, so an upload that never arrived counts as
        // different. It runs after the clock and the peak were read and affects neither.
        const bool same = std::system(("cmp -s " + source + " " + dest + "/received.bin").c_str()) == 0;

        // The test transfer server: the same sender, and curl -T.
        const std::string serverOut = folder + "/server.out";
        // This process already runs the local server, so the child does nothing but open, dup2 and
        // execl before it is replaced.
        const pid_t server = ::fork();
        if (server == 0) {
            const int out = ::open(serverOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::execl(testServer.c_str(), testServer.c_str(), "--port", "0", "--root", dest.c_str(), nullptr);
            // Reached only when execl failed; _exit leaves the exit handlers and stdio buffers
            // copied from the parent alone.
            _exit(127);
        }
        int serverPort = 0;
        // Waits at most 100 times 50 ms, 5 s, for the server to print its port. The file is
        // reopened and read from the start each round, so a line that was not there yet is found
        // later: "http 40123" sets 40123.
        for (int i = 0; i < 100 && serverPort == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(serverOut);
            std::string word;
            while (in >> word) {
                if (word == "http")
                    in >> serverPort;
            }
        }
        // Started after the wait for the port, so the server's startup is not timed.
        const auto serverStart = Clock::now();
        const bool serverSent =
            EngineUpload(Utf8ToWide("http://127.0.0.1:" + std::to_string(serverPort) + "/up/bench"), source,
                         size, "server.bin", folder);
        const double serverSeconds = Seconds(serverStart);
        // The divisor of every ratio below. It needs the same server, so it runs before the
        // SIGTERM.
        const double curlSeconds = RunCommand("curl -s -o /dev/null -T " + source +
                                              " http://127.0.0.1:" + std::to_string(serverPort) + "/put.bin");
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        // Writes into the same temporary folder tree as the uploads, so all of them use one file
        // system.
        const double ddSeconds =
            RunCommand("dd if=" + source + " of=" + folder + "/dd.bin bs=1M status=none");

        // A clean line needs both a completed job and equal bytes. The size is rounded down to
        // whole MiB, so 262144 bytes print as 0 MiB.
        std::printf("\n%llu MiB%s\n", static_cast<unsigned long long>(size >> 20),
                    sent && same ? "" : "  (RECEIVED FILE DIFFERS)");
        // For example, 3.00 s against 2.00 s for curl prints 1.50x.
        std::printf("  upload engine to the agent   %7.2f s  %5.2fx curl -T\n", agentSeconds,
                    agentSeconds / curlSeconds);
        std::printf("  upload engine to the server  %7.2f s  %5.2fx curl -T%s\n", serverSeconds,
                    serverSeconds / curlSeconds, serverSent ? "" : "  (not completed)");
        std::printf("  curl -T to the test server   %7.2f s  1.00x\n", curlSeconds);
        std::printf("  dd (disk floor)              %7.2f s  %5.2fx curl -T\n", ddSeconds,
                    ddSeconds / curlSeconds);
        std::printf("  agent peak RSS while receiving: %ld KiB (before: %ld KiB)\n", peakRss, baseRss);
        std::remove((dest + "/received.bin").c_str());
        std::remove((folder + "/dd.bin").c_str());
        std::remove(source.c_str());
    }
    // Stops the server before the folder with its configuration and destination is deleted.
    FreeAgentLocalServer();
    std::system(("rm -rf " + folder).c_str());
    return 0;
}
