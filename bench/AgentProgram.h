#pragma once

// The agent program as a daemon of a benchmark, in a configuration folder of
// its own (TOLVANE_CONFIG_DIR), with raw HTTP clients on 127.0.0.x and its
// memory read from /proc. Needs TOLV_AGENT_PROGRAM (the program's path).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/UserSockets.h"

namespace tolv::bench {

// One TCP connection to 127.0.0.1, from the given loopback address.
class BenchConnection {
public:
    BenchConnection(int port, const char* from = "127.0.0.1")
        : BenchConnection(port, tolv::test::UserSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
                          from)
    {
    }
    // Over a socket another local user made: the connection is that user's.
    BenchConnection(int port, tolv::test::UserSocket made, const char* from = "127.0.0.1")
    {
        m_fd = made.Release();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~BenchConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BenchConnection(const BenchConnection&) = delete;
    BenchConnection& operator=(const BenchConnection&) = delete;

    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (m_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return m_fd >= 0;
    }
    // Sends what the socket takes now, without waiting; false once the
    // connection is gone.
    bool SendWithoutWaiting(const std::string& bytes)
    {
        if (m_fd < 0)
            return false;
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    // The status line of the answer, "" when none came within the bound.
    std::string StatusLine(int boundMilliseconds)
    {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMilliseconds);
        while (data.find("\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd wait{m_fd, POLLIN, 0};
            if (m_fd < 0 || left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0)
                return std::string();
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::string();
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data.substr(0, data.find("\r\n"));
    }

private:
    int m_fd = -1;
};

class AgentProgram {
public:
    // serverConf: extra members of "server.conf" (e.g. the worker count).
    // ownsProcessFolder: the folder is this process's configuration folder
    // too, for the engine jobs a benchmark runs in process; a second agent
    // of a benchmark leaves it as it is. program: another build of the agent
    // program than this one's.
    AgentProgram(const std::string& root, const std::string& serverConf, bool ownsProcessFolder = true,
                 const std::string& program = TOLV_AGENT_PROGRAM)
        : m_root(root), m_program(program)
    {
        if (ownsProcessFolder)
            ::setenv("TOLVANE_CONFIG_DIR", root.c_str(), 1);
        m_httpPort = tolv::test::ClosedLoopbackPort();
        do {
            m_httpsPort = tolv::test::ClosedLoopbackPort();
        } while (m_httpsPort == m_httpPort);
        int& wsPort = m_wsPort;
        do {
            wsPort = tolv::test::ClosedLoopbackPort();
        } while (wsPort == m_httpPort || wsPort == m_httpsPort);
        std::system(("mkdir -p '" + root + "/agent' '" + root + "/receive'").c_str());
        std::ofstream(root + "/tolvagent.conf")
            << R"({"tolvagent_path": ")" << root << R"(/agent", "logPath": ")" << root
            << R"(/log", "dest_path": ")" << root << R"(/receive"})";
        std::ofstream(root + "/agent/server.conf")
            << R"({"listening_ports": ")" << m_httpPort << R"(", "ssl_port": ")" << m_httpsPort
            << R"(", "websocket_server_port": )" << wsPort << (serverConf.empty() ? "" : ", " + serverConf)
            << "}";
        tolv::test::MakeSelfSignedPem(root + "/agent/tolvagent.pem");
    }
    ~AgentProgram() { Stop(); }
    AgentProgram(const AgentProgram&) = delete;
    AgentProgram& operator=(const AgentProgram&) = delete;

    // Starts the daemon, under that descriptor limit unless 0; its pid once
    // its local server runs, else 0.
    int Start(unsigned descriptorLimit = 0)
    {
        const std::string limit = descriptorLimit == 0
                                      ? std::string()
                                      : "prlimit --nofile=" + std::to_string(descriptorLimit) + ":" +
                                            std::to_string(descriptorLimit) + " -- ";
        std::system(Command("start", limit).c_str());
        for (int i = 0; i < 400; ++i) {
            std::ifstream pidFile(m_root + "/agent/tolvagent.pid");
            int pid = 0;
            if (pidFile >> pid && pid > 0) {
                m_pid = pid;
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    void Stop()
    {
        std::system(Command("stop").c_str());
        m_pid = 0;
    }
    int httpPort() const { return m_httpPort; }
    int wsPort() const { return m_wsPort; }
    int pid() const { return m_pid; }

    // A "Vm..." value of the daemon's /proc status in KiB (-1 when unknown).
    long StatusKiB(const char* field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        const std::string prefix = std::string(field) + ":";
        while (std::getline(status, line)) {
            if (line.rfind(prefix, 0) == 0)
                return std::atol(line.c_str() + prefix.size());
        }
        return -1;
    }
    // Sets the running daemon's descriptor limit (the soft one, so that it
    // can be raised again); false when prlimit failed.
    bool SetDescriptorLimit(unsigned limit) const
    {
        return std::system(
                   ("prlimit --pid " + std::to_string(m_pid) + " --nofile=" + std::to_string(limit) + ":")
                       .c_str()) == 0;
    }
    // Starts the daemon's peak resident memory anew from what is resident now.
    void ResetPeak() const { std::ofstream("/proc/" + std::to_string(m_pid) + "/clear_refs") << "5"; }

private:
    // The program's command in its own folder: a benchmark may run two.
    // runner: a command that runs the program (e.g. prlimit), or empty.
    std::string Command(const char* verb, const std::string& runner = std::string()) const
    {
        return "TOLVANE_CONFIG_DIR='" + m_root + "' " + runner + m_program + " " + verb + " >/dev/null";
    }

    std::string m_root;
    std::string m_program;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    int m_wsPort = 0;
    int m_pid = 0;
};

} // namespace tolv::bench
