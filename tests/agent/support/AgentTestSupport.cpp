/*
 * Locates and runs the built agent, looks at processes through /proc, and offers a small HTTP or
 * HTTPS server that records what it is sent. The process helpers build on each other: the
 * descriptor limit is set by running prlimit through RunProgram, which collects output and exit
 * code. The server handles one request per connection: it reads the request, records it, asks the
 * test's handler for a reply and sends that. The record is shared between connections and the
 * test, so a mutex guards it.
 */
#include "tests/agent/support/AgentTestSupport.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/OtherHost.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolv::test {

std::string AgentBinaryPath()
{
    const char* binaryDir = std::getenv("TOLV_BINARY_DIR");
    if (binaryDir != nullptr && *binaryDir != '\0')
        return std::string(binaryDir) + "/bin/tolvagent.bin";
    // Without it, the build tree is the one this test program lies in:
    // <build>/tests/<test program> next to <build>/bin.
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<std::size_t>(length));
    // Takes off the program's name and then its folder: "/b/tests/t" becomes "/b/tests", then
    // "/b", which gives "/b/bin/tolvagent.bin".
    for (int level = 0; level < 2; ++level) {
        std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        path.erase(slash);
    }
    return path + "/bin/tolvagent.bin";
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input)
{
    ProgramResult result;
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which gets only the copies made
    // below. An inherited write end of its own input would keep the child from seeing the end of
    // it.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Both streams go into one pipe, so the output holds them in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);

    const pid_t pid = SpawnProgram(program, arguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    // The input is small: it fits the pipe, and closing it gives end of input.
    std::size_t done = 0;
    while (done < input.size()) {
        ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);

    char buffer[4096];
    // End of output comes only when the last copy of the write end is closed, which is why the
    // parent closed its own above. A daemon that kept its output open would hold this loop even
    // after "start" had exited.
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string PrlimitProgram()
{
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin" the first round tries "/usr/bin/prlimit" and goes on at 9; the second
    // tries "/bin/prlimit" and moves start to 14, past the size of 13, which ends the search.
    for (std::string::size_type start = 0; start <= folders.size();) {
        std::string::size_type end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/prlimit";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

unsigned SoftDescriptorLimitOf(pid_t pid)
{
    std::istringstream limits(ReadWholeFile("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    // The kernel pads the limit's name to 25 characters and adds a space, so the soft limit begins
    // at column 26 and strtoul stops at the blank after it. "unlimited" reads as 0, as does a
    // process that is gone.
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + 26, nullptr, 10));
    return 0;
}

bool SetSoftDescriptorLimit(pid_t pid, unsigned limit)
{
    // Nothing after the colon means that only the soft limit is set and the hard one stays.
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":";
    return RunProgram(PrlimitProgram(), {"--pid", std::to_string(pid), nofile}).exitCode == 0;
}

bool IsProcessAlive(pid_t pid)
{
    std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may hold spaces or ")" itself, so the last ")"
    // is looked for. In "42 (a) b) S 1" the state is the "S" two characters after it.
    std::string::size_type close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    char state = text[close + 2];
    // A zombie keeps its /proc entry until it is reaped. It must count as ended, because callers
    // wait for this to turn false before they call waitpid.
    return state != 'Z' && state != 'X';
}

BusyPort::BusyPort(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The port counts as held only when both bind and listen worked; on a port already taken held_
    // is false.
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0;
}

BusyPort::~BusyPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ErrorLogUnder(const std::string& logRoot)
{
    namespace fs = boost::filesystem;
    std::string all;
    boost::system::error_code error;
    if (!fs::exists(logRoot, error))
        return all;
    // The files come in the order the folder gives them, so the text need not be in order of time.
    // An error ends the walk and returns what was read so far.
    for (fs::recursive_directory_iterator it(logRoot, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find("ERROR") != std::string::npos)
            all += ReadWholeFile(it->path().string());
    }
    return all;
}

void LocalTestServer::SslContextFree::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

LocalTestServer::LocalTestServer(Handler handler, const std::string& pemPath)
    : handler_(std::move(handler)), pemPath_(pemPath)
{
    // An empty path means plain HTTP. Otherwise the one PEM file has to hold both the certificate
    // and its key.
    if (!pemPath_.empty()) {
        sslContext_.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate_chain_file(sslContext_.get(), pemPath_.c_str());
        SSL_CTX_use_PrivateKey_file(sslContext_.get(), pemPath_.c_str(), SSL_FILETYPE_PEM);
    }
    // Started last: connections use the TLS context set up above.
    server_ = std::make_unique<LoopbackServer>([this](int fd) { HandleConnection(fd); });
}

// Serves on a socket that the other host opened. No TLS context is made, so these connections are
// plain HTTP.
LocalTestServer::LocalTestServer(Handler handler, const OtherHost& host) : handler_(std::move(handler))
{
    int port = 0;
    const int listening = host.Listen(port);
    server_ = std::make_unique<LoopbackServer>([this](int fd) { HandleConnection(fd); }, listening, port);
}

LocalTestServer::~LocalTestServer() = default;

std::vector<LocalTestServer::Request> LocalTestServer::requests()
{
    // Returns a copy made under the lock, as a connection may be adding a request at the same
    // time.
    std::lock_guard<std::mutex> lock(requestsMutex_);
    return requests_;
}

void LocalTestServer::HandleConnection(int fd)
{
    SSL* ssl = nullptr;
    if (sslContext_) {
        ssl = SSL_new(sslContext_.get());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> int {
        return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
    };
    auto send = [&](const std::string& text) {
        if (ssl)
            SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        else
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    };

    std::string data;
    char buffer[4096];
    std::string::size_type headerEnd;
    // A read may bring part of the body along with the headers; what follows the blank line is
    // kept as its beginning. A connection that ends before the blank line is neither recorded nor
    // answered.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        int n = receive(buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (headerEnd != std::string::npos) {
        std::string head = data.substr(0, headerEnd);
        std::string body = data.substr(headerEnd + 4);
        std::size_t contentLength = 0;
        std::istringstream lines(head);
        std::string line;
        Request request;
        std::getline(lines, line);
        std::istringstream first(line);
        first >> request.method >> request.path;
        bool expectContinue = false;
        while (std::getline(lines, line)) {
            std::string lower = line;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The name is compared in lower case, as header names ignore case. 15 is the length of
            // "content-length:", and stoul skips the space after it and stops at the line's "\r".
            if (lower.rfind("content-length:", 0) == 0)
                contentLength = std::stoul(line.substr(15));
            if (lower.rfind("expect: 100-continue", 0) == 0)
                expectContinue = true;
        }
        // This has to go out before the body is read: a client that asked for it may hold the body
        // back until it comes.
        if (expectContinue)
            send("HTTP/1.1 100 Continue\r\n\r\n");
        while (body.size() < contentLength) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        request.body = body;
        {
            // Recorded before the reply, so a client that has its answer finds the request in
            // requests(). The lock is released before the handler runs, so a handler may call
            // requests() itself.
            std::lock_guard<std::mutex> lock(requestsMutex_);
            requests_.push_back(request);
        }
        Reply reply = handler_(request);
        send("HTTP/1.1 " + std::to_string(reply.status) +
             " Reply\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(reply.body.size()) +
             "\r\nConnection: close\r\n\r\n" + reply.body);
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

std::string MultipartField(const std::string& body, const std::string& name)
{
    std::string marker = "name=\"" + name + "\"";
    std::string::size_type at = body.find(marker);
    if (at == std::string::npos)
        return std::string();
    std::string::size_type start = body.find("\r\n\r\n", at);
    if (start == std::string::npos)
        return std::string();
    start += 4;
    // The value runs from the blank line after the name to the next boundary: 'name="id"', a blank
    // line, "42" and "--b" give "42". Without a boundary it runs to the end of the body. A missing
    // field and an empty one both give an empty string.
    std::string::size_type end = body.find("\r\n--", start);
    return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace tolv::test
