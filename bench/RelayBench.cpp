// Forwarding through "/viatransfer": one file sent by curl as a single
// attachFile slice through the agent's local server (run in this process)
// to the test transfer server, and fetched back with one getFileSlice whose
// pre-signed URL names the file there; against curl straight to the test
// server both ways. One run each, printed as seconds and as ratios; the
// peak RSS of this process (the agent alone: the clients are curl) for two
// slice sizes shows whether memory stays flat in slice size.
//
//   build/bench/tolv_bench_relay [size in MiB, default 1024]
#include "agent/startup/AgentRoutes.h"
#include "bench/BenchSupport.h"
#include "engine/config/TolvagentConfig.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tolv::bench::Clock;
using tolv::bench::PeakRssKiB;
using tolv::bench::ResetPeakRss;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

std::string FileFields(const std::string& action, const std::string& destination, std::uint64_t size)
{
    std::string fields =
        " -F _action=" + action +
        " -F _transferId=bench -F _orig_filename=f.bin -F _filesize=" + std::to_string(size) +
        " -F _start_offset=0 -F _orig_start_offset=0 -F _end_offset=" + std::to_string(size - 1) +
        " -F _clientpath=f.bin";
    if (!destination.empty())
        fields += " -F '_destination=" + destination + "'";
    return fields;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    tolv::bench::BenchFolder bench;
    const std::string folder = bench.Path();
    const std::string root = folder + "/root";
    ::mkdir(root.c_str(), 0700);
    ::setenv("TOLVANE_CONFIG_DIR", folder.c_str(), 1);
    std::ofstream(folder + "/tolvagent.conf") << R"({"tolvagent_path": ")" << folder << R"(", "dest_path": ")"
                                              << folder << R"(/dest", "logPath": ")" << folder << R"(/log"})";
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + folder +
               "/k.pem -out " + folder + "/c.pem >/dev/null 2>&1 && cat " + folder + "/c.pem " + folder +
               "/k.pem > " + folder + "/tolvagent.pem");
    const int port = tolv::test::ClosedLoopbackPort();
    std::ofstream(folder + "/server.conf") << R"({"listening_ports": ")" << port << R"(", "ssl_port": ")"
                                           << tolv::test::ClosedLoopbackPort() << R"("})";
    CTolvagentConfig::Instance()->Parse();
    if (!StartAgentLocalServer(folder + "/server.conf")) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    const std::string serverOut = folder + "/server.out";
    const pid_t server = ::fork();
    if (server == 0) {
        const int out = ::open(serverOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::execl(TOLV_TEST_SERVER, TOLV_TEST_SERVER, "--port", "0", "--root", root.c_str(), nullptr);
        _exit(127);
    }
    int serverPort = 0;
    for (int i = 0; i < 100 && serverPort == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(serverOut);
        std::string word;
        while (in >> word)
            if (word == "http")
                in >> serverPort;
    }
    const std::string agent = "http://127.0.0.1:" + std::to_string(port) + "/viatransfer";
    const std::string destination = "http://127.0.0.1:" + std::to_string(serverPort) + "/up/bench";

    std::printf("relay forwarding, one slice per transfer, curl as the client\n");
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = root + "/source.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const std::string curl = "curl -s -o /dev/null";

        ResetPeakRss();
        const long baseRss = PeakRssKiB();
        RunCommand(curl + FileFields("getFileInfo", destination, size) + " " + agent);
        const double upRelay = RunCommand(curl + FileFields("attachFile", destination, size) + " -F _file=@" +
                                          source + " " + agent);
        const long upPeak = PeakRssKiB();
        const double upDirect = RunCommand(curl + FileFields("attachFile", "", size) + " -F _file=@" +
                                           source + " " + destination);

        ResetPeakRss();
        const std::string presign =
            "http://127.0.0.1:" + std::to_string(serverPort) + "/presign/source.bin?presign.origin=same";
        const std::string fetched = folder + "/fetched.bin";
        const double downRelay =
            RunCommand("curl -s -o " + fetched +
                       " -F _action=getFileSlice -F _startOffset=0 -F "
                       "_endOffset=" +
                       std::to_string(size - 1) + " -F '_destination=" + presign + "' " + agent);
        const long downPeak = PeakRssKiB();
        const bool same = std::system(("cmp -s " + source + " " + fetched).c_str()) == 0;
        const double downDirect = RunCommand(
            "curl -s -o " + fetched + " http://127.0.0.1:" + std::to_string(serverPort) + "/source.bin");

        std::printf("\n%llu MiB%s\n", static_cast<unsigned long long>(size >> 20),
                    same ? "" : "  (FETCHED FILE DIFFERS)");
        std::printf("  up   through the agent %7.2f s   straight %7.2f s   %5.2fx\n", upRelay, upDirect,
                    upRelay / upDirect);
        std::printf("  down through the agent %7.2f s   straight %7.2f s   %5.2fx\n", downRelay, downDirect,
                    downRelay / downDirect);
        std::printf("  agent peak RSS: up %ld KiB, down %ld KiB (before: %ld KiB)\n", upPeak, downPeak,
                    baseRss);
        std::remove(source.c_str());
        std::remove(fetched.c_str());
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    FreeAgentLocalServer();
    return 0;
}
