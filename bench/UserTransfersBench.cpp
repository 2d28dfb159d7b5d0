// One local user's many page downloads against the agent program (run as
// root): the most threads and descriptors the agent held while they ran,
// the descriptors it still held 5 s after the last one ended (no page read
// any end), and the seconds until all had landed. The reference, in the
// same run, is the same user's 8 downloads; the ratios are of the row to
// it. The downloads come from uid 65534 over "/webpage" (a child process
// that became that user), each a 100 KB file the test transfer server sends
// at 64 KiB/s over 2 sessions.
//
//   build/tests/tolv_bench_user_transfers [downloads, default 300] [agent program]
//     agent program: another build's tolvagent (the figures before a change)
#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"
#include "tests/support/PercentEncoding.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolv::bench::Clock;
using tolv::test::FormPercentEncoded;

// Used as the user id and as the group id.
constexpr uid_t kNobody = 65534;
// The served file, the fileSize in each request and the size landed() waits for all use this value
// and must agree. One stream at 65536 bytes a second needs about 1.5 s for it, long enough for
// many 10 ms samples.
constexpr std::size_t kServedSize = 100000;
// Ends the wait in Run() when some download never lands.
constexpr int kBoundSeconds = 600;

// Counts names that do not start with a dot, which leaves out "." and "..". A folder that cannot
// be opened, such as that of a process that has ended, counts as 0.
std::size_t EntriesOf(const std::string& folder)
{
    std::size_t count = 0;
    if (DIR* open = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(open))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(open);
    }
    return count;
}

// The most threads and descriptors of the process while it runs.
class PeakSampler {
public:
    explicit PeakSampler(int pid) : m_pid(pid)
    {
        // Started in the constructor's body, when the flag and both counters are already
        // initialised.
        m_thread = std::thread([this] {
            while (!m_stop) {
                // A separate load and store is enough for the maximum, because only this thread
                // writes the counters.
                m_threads = std::max(m_threads.load(), Threads());
                m_descriptors = std::max(m_descriptors.load(), Descriptors());
                // A peak shorter than this pause can fall between two samples.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakSampler()
    {
        // The flag must be set before the join, or the loop would never end.
        m_stop = true;
        m_thread.join();
    }
    // /proc lists one entry per thread under task and one per open descriptor under fd. These two
    // read the current state; the Peak methods return the highest sample so far.
    std::size_t Threads() const { return EntriesOf("/proc/" + std::to_string(m_pid) + "/task"); }
    std::size_t Descriptors() const { return EntriesOf("/proc/" + std::to_string(m_pid) + "/fd"); }
    std::size_t PeakThreads() const { return m_threads; }
    std::size_t PeakDescriptors() const { return m_descriptors; }

private:
    int m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_threads{0};
    std::atomic<std::size_t> m_descriptors{0};
    std::thread m_thread;
};

// The zeros are what Run() returns when it gives up early, and Ratio() accepts them.
struct Figures {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    std::size_t descriptorsAfter = 0;
    std::size_t landed = 0;
    // Covers sending the requests and waiting for the files, but not the 5 s pause after them.
    double seconds = 0;
};

// count downloads from uid 65534 into folder; true when every request was
// taken.
bool SendAsNobody(int port, const std::string& prefix, int count, const std::string& folder,
                  const std::string& url, const std::string& infoUrl)
{
    // The user change happens in a child because it cannot be undone, and the parent must stay
    // root for the next run.
    const pid_t child = ::fork();
    if (child == 0) {
        // The user id goes last: without root the process could no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        for (int i = 0; i < count; ++i) {
            // With prefix "d" the first download is d0 and its file d0.bin, the name landed()
            // looks for.
            const std::string id = prefix + std::to_string(i);
            const std::string param =
                R"({"action":"download","transferID":")" + id + R"(","mode":"web","downloadPath":")" +
                folder + R"(","serverInfoUrl":")" + infoUrl +
                R"(","sessionCount":2,"retryCount":0,"browserCheckTime":0,"files":[{"downloadUrl":")" + url +
                R"(","printFileName":")" + id + R"(.bin","fileSize":)" + std::to_string(kServedSize) + "}]}";
            // The JSON holds URLs with characters such as "=", which have to be encoded inside a
            // form field.
            const std::string body = "_action=download&_param=" + FormPercentEncoded(param);
            tolv::bench::BenchConnection connection(port);
            // The first request that is not answered with 200 ends the child with 1, and the
            // remaining ones are not sent.
            if (!connection.Send(
                    "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body) ||
                connection.StatusLine(30000).find(" 200") == std::string::npos)
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    // A failed fork, a death by signal and any exit code but 0 all give false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Each call starts its own agent on a new folder, so the counts of one run hold nothing left over
// from another.
Figures Run(const std::string& program, const tolv::test::TransferTestServer& server, int count)
{
    Figures figures;
    // Declared before the agent, so it is destroyed after it.
    const tolv::bench::BenchFolder place;
    const std::string root = place.Path();
    ::chmod(root.c_str(), 0755);
    const std::string folder = root + "/nobodys";
    ::mkdir(folder.c_str(), 0755);
    // The agent's download folder must belong to the user who asks for the files; handing it over
    // takes root.
    if (::chown(folder.c_str(), kNobody, kNobody) != 0)
        return figures;
    tolv::bench::AgentProgram agent(root + "/config", "", true, program);
    ::chmod((root + "/config").c_str(), 0755);
    if (agent.Start() == 0)
        return figures;
    // Lets the agent finish starting before the first sample.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        // The inner block ends the sampler before agent.Stop(), so it does not sample a process
        // that is gone.
        PeakSampler peaks(agent.pid());
        const auto start = Clock::now();
        if (!SendAsNobody(agent.httpPort(), "d", count, folder,
                          server.NarrowUrl("/served.bin?throttle=65536"), server.NarrowUrl("/info")))
            std::fprintf(stderr, "not every download was taken\n");
        // A file counts only at its full size, so one still being written is not taken as landed.
        const auto landed = [&] {
            std::size_t done = 0;
            for (int i = 0; i < count; ++i) {
                struct stat status {};
                const std::string path = folder + "/d" + std::to_string(i) + ".bin";
                done += ::stat(path.c_str(), &status) == 0 &&
                                static_cast<std::size_t>(status.st_size) == kServedSize
                            ? 1
                            : 0;
            }
            return done;
        };
        // The assignment in the condition keeps the last count for the table even when the time
        // bound ends the loop. The 200 ms pause is also the resolution of the measured seconds.
        while ((figures.landed = landed()) < static_cast<std::size_t>(count) &&
               Clock::now() - start < std::chrono::seconds(kBoundSeconds))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // A fresh count, not a peak. The sampler is still running, so the two peaks below include
        // the 5 s pause.
        figures.descriptorsAfter = peaks.Descriptors();
        figures.threads = peaks.PeakThreads();
        figures.descriptors = peaks.PeakDescriptors();
    }
    agent.Stop();
    return figures;
}

// A reference of 0, as after a failed run, gives 0 instead of a division by zero; 60 against 24
// gives 2.50.
double Ratio(std::size_t ours, std::size_t reference)
{
    return reference == 0 ? 0 : static_cast<double>(ours) / static_cast<double>(reference);
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: the downloads come from another local user\n");
        return 1;
    }
    // atoi gives 0 for text that is not a number, and max raises that to one download.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string program = argc > 2 ? argv[2] : TOLV_AGENT_PROGRAM;
    tolv::test::TransferTestServer server;
    if (!server.started()) {
        std::fprintf(stderr, "the test transfer server did not start\n");
        return 1;
    }
    // Written before either run, under the name that the download URL asks for.
    tolv::test::WriteWholeFile(server.root().file("served.bin"), std::string(kServedSize, 's'));
    const Figures reference = Run(program, server, 8);
    const Figures many = Run(program, server, count);
    std::printf("%-34s %9s %12s %16s %8s %9s\n", "case", "threads", "descriptors", "descriptors 5 s",
                "landed", "seconds");
    // The column widths repeat those of the header line above and have to change together with
    // them.
    const auto row = [](const std::string& name, const Figures& f) {
        std::printf("%-34s %9zu %12zu %16zu %8zu %9.1f\n", name.c_str(), f.threads, f.descriptors,
                    f.descriptorsAfter, f.landed, f.seconds);
    };
    row("8 downloads of one user (ref.)", reference);
    row(std::to_string(count) + " downloads of one user", many);
    std::printf("ratio to the reference: threads %.2f, descriptors %.2f, descriptors 5 s after %.2f\n",
                Ratio(many.threads, reference.threads), Ratio(many.descriptors, reference.descriptors),
                Ratio(many.descriptorsAfter, reference.descriptorsAfter));
    return 0;
}
