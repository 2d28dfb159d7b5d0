// Receiving through "/upload": a file sent on 16 sessions of attachFile
// slices into the agent's local server (run in this process), against the
// same sender to the test transfer server, curl -T of the whole file to it,
// and dd of the file (the disk floor). One run each, printed as seconds and
// as ratios to curl -T; the peak RSS of this process (the receiving agent)
// is printed for two file sizes.
//
//   build/bench/tolv_bench_upload_receive [size in MiB, default 1024]
#include "agent/config/TolvagentConfig.h"
#include "agent/localserver/MongooseServer.h"
#include "tests/support/ChildProcess.h"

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
constexpr std::uint64_t kSliceSize = 16ull * 1024 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// One multipart POST to /upload whose "_file" part is a range of the file,
// streamed from disk; the reply body.
std::string PostSlice(int port, const std::vector<std::pair<std::string, std::string>>& fields, int sourceFd,
                      std::uint64_t start, std::uint64_t length)
{
    std::string head;
    for (const auto& field : fields)
        head += "--bb\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" + field.second + "\r\n";
    if (length > 0)
        head += "--bb\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = length > 0 ? "\r\n--bb--\r\n" : "--bb--\r\n";
    const std::uint64_t total = head.size() + length + tail.size();
    const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                                "boundary=bb\r\nConnection: close\r\nContent-Length: " + std::to_string(total) +
                                "\r\n\r\n" + head;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SendAll(fd, request.data(), request.size())) {
        std::vector<char> buffer(256 * 1024);
        std::uint64_t done = 0;
        bool ok = true;
        while (ok && done < length) {
            const ssize_t got = ::pread(sourceFd, buffer.data(), std::min<std::uint64_t>(buffer.size(), length - done),
                                        static_cast<off_t>(start + done));
            ok = got > 0 && SendAll(fd, buffer.data(), static_cast<std::size_t>(got));
            done += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        }
        if (ok && SendAll(fd, tail.data(), tail.size())) {
            char chunk[4096];
            ssize_t got;
            while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                reply.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    const std::string::size_type body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The whole file on 16 sessions; false when a slice was refused.
bool SendFile(int port, const std::string& source, std::uint64_t size, const std::string& savePath)
{
    const int fd = ::open(source.c_str(), O_RDONLY);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.emplace_back([&] {
            for (;;) {
                const std::uint64_t start = next.fetch_add(kSliceSize);
                if (start >= size)
                    return;
                const std::uint64_t length = std::min(kSliceSize, size - start);
                const std::string reply = PostSlice(
                    port, {{"_action", "attachFile"}, {"_serverpath", savePath}, {"_start_offset", std::to_string(start)},
                           {"_end_offset", std::to_string(start + length - 1)}, {"_orig_start_offset", std::to_string(start)},
                           {"_filesize", std::to_string(size)}},
                    fd, start, length);
                if (reply.find("<file_code>0") == std::string::npos)
                    failed = true;
            }
        });
    }
    for (std::thread& session : sessions)
        session.join();
    ::close(fd);
    return !failed;
}

long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Run(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    char folderTemplate[] = "/tmp/tolv-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string dest = folder + "/dest";
    ::mkdir(dest.c_str(), 0700);
    ::setenv("TOLVANE_CONFIG_DIR", folder.c_str(), 1);
    std::ofstream(folder + "/tolvagent.conf") << R"({"tolvagent_path": ")" << folder << R"(", "dest_path": ")" << dest
                                              << R"(", "logPath": ")" << folder << R"(/log"})";
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + folder + "/k.pem -out " +
        folder + "/c.pem >/dev/null 2>&1 && cat " + folder + "/c.pem " + folder + "/k.pem > " + folder + "/tolvagent.pem");
    const int port = tolv::test::ClosedLoopbackPort();
    std::ofstream(folder + "/server.conf") << R"({"listening_ports": ")" << port << R"(", "ssl_port": ")" << tolv::test::ClosedLoopbackPort()
                                           << R"("})";
    CTolvagentConfig::Instance()->Parse();
    if (!CMongooseServer::Instance()->Start(folder + "/server.conf")) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    const std::string testServer = std::string(TOLV_TEST_SERVER);

    std::printf("upload receive, %d sessions, slices of %llu MiB\n", kSessions,
                static_cast<unsigned long long>(kSliceSize >> 20));
    for (const std::uint64_t size : {mib * 1024 * 1024 / 4, mib * 1024 * 1024}) {
        const std::string source = folder + "/source.bin";
        Run("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        ResetPeakRss();
        const long baseRss = PeakRssKiB();
        const auto start = Clock::now();
        const bool sent = SendFile(port, source, size, dest + "/received.bin");
        const double agentSeconds = Seconds(start);
        const long peakRss = PeakRssKiB();
        const bool same = std::system(("cmp -s " + source + " " + dest + "/received.bin").c_str()) == 0;

        // The test transfer server: the same sender, and curl -T.
        const std::string serverOut = folder + "/server.out";
        const pid_t server = ::fork();
        if (server == 0) {
            const int out = ::open(serverOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::execl(testServer.c_str(), testServer.c_str(), "--port", "0", "--root", dest.c_str(), nullptr);
            _exit(127);
        }
        int serverPort = 0;
        for (int i = 0; i < 100 && serverPort == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(serverOut);
            std::string word;
            while (in >> word) {
                if (word == "http")
                    in >> serverPort;
            }
        }
        const auto serverStart = Clock::now();
        SendFile(serverPort, source, size, "/ignored");
        const double serverSeconds = Seconds(serverStart);
        const double curlSeconds = Run("curl -s -o /dev/null -T " + source + " http://127.0.0.1:" +
                                       std::to_string(serverPort) + "/put.bin");
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        const double ddSeconds = Run("dd if=" + source + " of=" + folder + "/dd.bin bs=1M status=none");

        std::printf("\n%llu MiB%s\n", static_cast<unsigned long long>(size >> 20),
                    sent && same ? "" : "  (RECEIVED FILE DIFFERS)");
        std::printf("  agent /upload, 16 sessions   %7.2f s  %5.2fx curl -T\n", agentSeconds, agentSeconds / curlSeconds);
        std::printf("  test server, same sender     %7.2f s  %5.2fx curl -T\n", serverSeconds, serverSeconds / curlSeconds);
        std::printf("  curl -T to the test server   %7.2f s  1.00x\n", curlSeconds);
        std::printf("  dd (disk floor)              %7.2f s  %5.2fx curl -T\n", ddSeconds, ddSeconds / curlSeconds);
        std::printf("  agent peak RSS while receiving: %ld KiB (before: %ld KiB)\n", peakRss, baseRss);
        std::remove((dest + "/received.bin").c_str());
        std::remove((folder + "/dd.bin").c_str());
        std::remove(source.c_str());
    }
    CMongooseServer::FreeInstance();
    std::system(("rm -rf " + folder).c_str());
    return 0;
}
