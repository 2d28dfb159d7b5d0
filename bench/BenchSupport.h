#pragma once

// What the benchmarks share: a steady clock reading, pattern files and a
// folder of their own.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <unistd.h>

namespace tolv::bench {

using Clock = std::chrono::steady_clock;

// A file of that many bytes of a fixed, poorly compressible pattern.
inline void WritePatternFile(const boost::filesystem::path& path, std::uint64_t bytes)
{
    static const std::vector<char> block = [] {
        std::vector<char> bytes(1 << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        return bytes;
    }();
    std::ofstream out(path.string(), std::ios::binary);
    while (bytes > 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(part));
        bytes -= part;
    }
}

// The "transferState" of a state reply, empty for none. The job's document
// travels as a string (quotes escaped); while its start is queued the state
// is a plain member ("Ready"). Read without a regular expression: the last
// reply carries every file's result, and a regex search through it took
// the poller longer than the agent took to answer.
inline std::string ReplyState(const std::string& reply)
{
    static const std::string name = "transferState";
    for (std::size_t at = reply.find(name); at != std::string::npos; at = reply.find(name, at + 1)) {
        std::size_t next = at + name.size();
        const auto take = [&](char c) {
            if (next < reply.size() && reply[next] == c)
                ++next;
        };
        const auto expect = [&](char c) {
            if (next >= reply.size() || reply[next] != c)
                return false;
            ++next;
            return true;
        };
        take('\\');
        if (!expect('"') || !expect(':'))
            continue;
        take('\\');
        if (!expect('"'))
            continue;
        std::size_t end = next;
        while (end < reply.size() &&
               (std::isalnum(static_cast<unsigned char>(reply[end])) || reply[end] == '_'))
            ++end;
        if (end > next)
            return reply.substr(next, end - next);
    }
    return std::string();
}

// Processor seconds a process has taken so far (all its threads).
inline double ProcessCpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::string::size_type close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::atof(field.c_str());
        if (i == 15) {
            system = std::atof(field.c_str());
            break;
        }
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A benchmark of the agent program: "--agent PROGRAM" runs another build of
// it (an earlier one, to compare) in place of the built one, and a number
// replaces the count it measures.
struct AgentBenchArguments {
    std::string program;
    int count;
};

inline AgentBenchArguments ReadAgentBenchArguments(int argc, char** argv, const std::string& program,
                                                   int count)
{
    AgentBenchArguments arguments{program, count};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--agent" && i + 1 < argc)
            arguments.program = argv[++i];
        else
            arguments.count = std::max(1, std::atoi(argv[i]));
    }
    return arguments;
}

inline double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The peak resident memory of this process in KiB (-1 when unknown), and
// its reset to what is resident now.
inline long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

inline void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs a shell command; the seconds it took.
inline double RunCommand(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

// A folder of its own under the system's temporary folder, removed at the end.
class BenchFolder {
public:
    BenchFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("tolv-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~BenchFolder()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(m_path, error);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string Path() const { return m_path.string(); }

private:
    boost::filesystem::path m_path;
};

} // namespace tolv::bench
