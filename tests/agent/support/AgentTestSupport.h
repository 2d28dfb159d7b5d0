#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

struct ssl_ctx_st;

namespace tolv::test {

// Path of the built agent program: under TOLV_BINARY_DIR when set, else in
// the build tree of the running test program.
std::string AgentBinaryPath();

struct ProgramResult {
    int exitCode = -1;  // exit status, or -1 when it did not exit normally
    std::string output; // standard output and standard error together
};

// Runs the program with the arguments, feeds it the input and collects its
// output until every holder of the output pipe has closed it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = std::string());

// True while the process exists and is not a zombie.
bool IsProcessAlive(pid_t pid);

// Everything written to the error logs under a log root ("" when none).
std::string ErrorLogUnder(const std::string& logRoot);

// prlimit(1) as PATH finds it; empty when it is nowhere.
std::string PrlimitProgram();
// A running process's soft descriptor limit ("Max open files"); 0 when
// it cannot be read.
unsigned SoftDescriptorLimitOf(pid_t pid);
// Sets a running process's soft descriptor limit with prlimit(1): what it
// opens from then on counts against it. False when prlimit failed.
bool SetSoftDescriptorLimit(pid_t pid, unsigned limit);

// A port held busy on all IPv4 addresses (listening) while the object lives.
class BusyPort {
public:
    explicit BusyPort(int port);
    ~BusyPort();
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

class OtherHost;

// A small blocking HTTP server on 127.0.0.1 (or on another machine) that
// stands in for the agent's local server. With a PEM file (certificate and
// key) it speaks TLS.
class LocalTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LocalTestServer(Handler handler, const std::string& pemPath = std::string());
    // Plain HTTP at the other machine's address.
    LocalTestServer(Handler handler, const OtherHost& host);
    ~LocalTestServer();
    LocalTestServer(const LocalTestServer&) = delete;
    LocalTestServer& operator=(const LocalTestServer&) = delete;

    int port() const { return server_->port(); }
    std::vector<Request> requests();

private:
    void HandleConnection(int fd);

    Handler handler_;
    std::string pemPath_;
    struct SslContextFree {
        void operator()(ssl_ctx_st* context) const;
    };
    std::unique_ptr<ssl_ctx_st, SslContextFree> sslContext_;
    std::mutex requestsMutex_;
    std::vector<Request> requests_;
    // Last: its thread is joined before the members above go away.
    std::unique_ptr<LoopbackServer> server_;
};

// The value of one field of a multipart form body.
std::string MultipartField(const std::string& body, const std::string& name);

} // namespace tolv::test
