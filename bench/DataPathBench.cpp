// The data path as a user runs it, each case against its reference in the
// same run, printed as one table: case, our seconds, the reference's seconds,
// their ratio, the ratio of processor time (user + system) and our peak
// resident memory.
//
// Page cases drive the agent program over its page WebSocket ("download" /
// "upload", the state polled to the end, page defaults, database on); engine
// cases run the upload engines in this process. The test transfer server of
// this machine serves and receives; curl -T puts to its "/store" route,
// which writes the body to disk as the upload routes do.
//
//   build/bench/tolv_bench_datapath [--quick] [--big] [--busy N] [--rounds N] [case name fragments...]
//     case names: download rss parallel slices sessions aes-down files
//     small-down small-up upload aes-up merge job memory ("small" runs
//     both small-file cases, "aes" both encrypted ones)
//     --quick:    256 MiB instead of 1 GiB and a tenth of the small files
//     --big:      also the peak memory of a 4 GiB page download
//     --busy N:   N processes keep a processor each busy while the cases
//                 run, for the figures of a loaded machine
//     --rounds N: the cases N times over; the summary gives each case's
//                 medians and the range of its ratio, as a short case
//                 moves from one run to the next with the machine, and
//                 the first round's peak memory
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"
#include "bench/TestServerRuns.h"
#include "tests/support/TlsWebsocketClient.h"

namespace {

using tolv::bench::Clock;
using tolv::bench::ProcessCpuSeconds;
using tolv::bench::RunCommand;
using tolv::bench::Seconds;

constexpr std::uint64_t kMiB = 1024 * 1024;

double ChildCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    double seconds = 0;
    double cpu = 0;
};

// Writes back what earlier runs left dirty, so no run pays for the
// writeback of the one before it (a 1 GiB run leaves seconds of it).
void SettleDisk()
{
    ::sync();
}

// A shell command's time and the processor time of what it started.
Measured Reference(const std::string& command)
{
    SettleDisk();
    const double cpu = ChildCpuSeconds();
    Measured measured;
    measured.seconds = RunCommand(command);
    measured.cpu = ChildCpuSeconds() - cpu;
    return measured;
}

struct Row {
    std::string name;
    std::string reference;
    Measured ours;
    Measured theirs;
    long peakKiB = -1;
    std::string goal;
    std::string note;

    double Ratio() const { return theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0; }
    double CpuRatio() const { return theirs.cpu > 0 ? ours.cpu / theirs.cpu : 0; }
};

std::vector<Row> g_rows;

void PrintLine(const Row& row, double ratio, double cpuRatio, const std::string& note)
{
    std::printf("%-52s %8.2f s %-28s %8.2f s %6.2fx %6.2fx %9.1f MiB  %-22s %s\n", row.name.c_str(),
                row.ours.seconds, row.reference.c_str(), row.theirs.seconds, ratio, cpuRatio,
                row.peakKiB < 0 ? 0.0 : row.peakKiB / 1024.0, row.goal.c_str(), note.c_str());
    std::fflush(stdout);
}

void Print(const Row& row)
{
    PrintLine(row, row.Ratio(), row.CpuRatio(), row.note);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line per case over every round: the median times and ratios, the
// ratio's range and each note once. The peak is the first round's: the agent
// keeps its finished page jobs, so a later round starts from more memory.
void PrintMedians(const std::vector<Row>& rows)
{
    std::vector<std::vector<const Row*>> cases;
    for (const Row& row : rows) {
        const auto same = std::find_if(cases.begin(), cases.end(), [&](const std::vector<const Row*>& runs) {
            return runs.front()->name == row.name && runs.front()->reference == row.reference;
        });
        if (same == cases.end())
            cases.push_back({&row});
        else
            same->push_back(&row);
    }
    for (const auto& runs : cases) {
        std::vector<double> ours, theirs, ratios, cpuRatios;
        Row line = *runs.front();
        std::vector<std::string> notes;
        for (const Row* run : runs) {
            ours.push_back(run->ours.seconds);
            theirs.push_back(run->theirs.seconds);
            ratios.push_back(run->Ratio());
            cpuRatios.push_back(run->CpuRatio());
            if (!run->note.empty() && std::find(notes.begin(), notes.end(), run->note) == notes.end())
                notes.push_back(run->note);
        }
        line.ours.seconds = Median(ours);
        line.theirs.seconds = Median(theirs);
        char range[64];
        const double lowest = *std::min_element(ratios.begin(), ratios.end());
        const double highest = *std::max_element(ratios.begin(), ratios.end());
        if (highest > 0)
            std::snprintf(range, sizeof range, "ratio %.2f-%.2fx in %zu runs", lowest, highest, runs.size());
        else
            std::snprintf(range, sizeof range, "%zu runs", runs.size());
        std::string note = range;
        for (const std::string& text : notes)
            note += "; " + text;
        PrintLine(line, Median(ratios), Median(cpuRatios), note);
    }
}

void Add(Row row)
{
    Print(row);
    g_rows.push_back(std::move(row));
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool Final(const std::string& state)
{
    return state.empty() || state == "Complete" || state == "Cancel" || state == "Error";
}

class PageClient {
public:
    explicit PageClient(int port) : m_ws(false)
    {
        for (int i = 0; i < 200 && !m_connected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_connected = m_ws.Connect(port);
        }
    }
    bool Connected() const { return m_connected; }
    std::string Ask(const std::string& message, std::chrono::milliseconds bound = std::chrono::seconds(60))
    {
        // A read past its bound closes the client's socket: the connection
        // is lost from then on, and no poll is to wait for it.
        if (!m_ws.Send(message)) {
            m_connected = false;
            return std::string();
        }
        const tolv::test::WebsocketMessage reply = m_ws.Read(bound);
        return reply.ok ? reply.data : std::string();
    }
    bool Started(const std::string& reply) { return reply.find(R"("success":true)") != std::string::npos; }
    // The state reply's "transferState"; empty when the job is gone, "?"
    // when no answer came.
    std::string State(const std::string& verb, const std::string& id)
    {
        const std::string reply =
            Ask(R"({"uuid":"s","action":")" + verb + R"(","transferID":")" + id + R"("})",
                std::chrono::seconds(10));
        if (reply.empty())
            return "?";
        return tolv::bench::ReplyState(reply);
    }
    // Polls until every job is final, or the connection is lost (the jobs
    // not final then show "lost"); the last state of each, and the polls
    // that got no answer.
    std::vector<std::string> Wait(const std::string& verb, const std::vector<std::string>& ids,
                                  int& unanswered)
    {
        std::vector<std::string> last(ids.size());
        std::vector<bool> done(ids.size(), false);
        for (bool all = false; !all;) {
            all = true;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (done[i])
                    continue;
                const std::string now = m_connected ? State(verb, ids[i]) : "?";
                if (!m_connected) {
                    last[i] = "lost";
                    continue;
                }
                if (now == "?") {
                    ++unanswered;
                    all = false;
                    continue;
                }
                if (Final(now)) {
                    done[i] = true;
                    if (!now.empty())
                        last[i] = now;
                } else {
                    last[i] = now;
                    all = false;
                }
            }
            if (!m_connected)
                break;
            if (!all)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return last;
    }

private:
    tolv::test::TlsWebsocketClient m_ws;
    bool m_connected = false;
};

std::uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

double WallSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Calls visit with the status of each regular file of the folder.
void EachFile(const std::string& folder, const std::function<bool(const struct stat&)>& visit)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && !visit(info))
            break;
    }
    ::closedir(dir);
}

// Watches a download folder from the request on: when the first byte of a
// file is on disk, and, read at the end, when the last file was written.
class FolderWatch {
public:
    explicit FolderWatch(std::string folder) : m_folder(std::move(folder)), m_start(Clock::now())
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                bool found = false;
                EachFile(m_folder, [&](const struct stat& info) {
                    found = info.st_size > 0;
                    return !found;
                });
                if (found) {
                    m_firstByte = Seconds(m_start);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FolderWatch() { Stop(); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Seconds from the watch's start to the first byte on disk, -1 for none.
    double FirstByte()
    {
        Stop();
        return m_firstByte;
    }
    // Seconds from the last write of any file of the folder to finalSeen
    // (the wall clock when the final state came).
    double LastWriteTo(double finalSeen) const
    {
        double last = 0;
        EachFile(m_folder, [&](const struct stat& info) {
            last = std::max(last, static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
            return true;
        });
        return last > 0 ? finalSeen - last : -1;
    }

private:
    std::string m_folder;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    double m_firstByte = -1;
    std::thread m_thread;
};

std::string HexText(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string Base64Text(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 3; ++k)
            word = (word << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(word >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// The content key of the encrypted cases, as the page and the tools take it.
const std::string kAesKey = "0123456789abcdef0123456789abcdef";
const std::string kAesIv = "fedcba9876543210";

std::string AesAdvanced()
{
    return R"(,"advanced":{"security":true,"key":")" + Base64Text(kAesKey) + R"(","iv":")" +
           Base64Text(kAesIv) + R"("})";
}

std::string OpenSslAes(const char* direction)
{
    return std::string("openssl enc ") + direction + " -aes-256-cbc -K " + HexText(kAesKey) + " -iv " +
           HexText(kAesIv);
}

// Processes that keep processors busy for the run, ended by their pids.
class BusyProcessors {
public:
    explicit BusyProcessors(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (volatile std::uint64_t n = 0;; n = n + 1) {
                }
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyProcessors()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// A file of a page download: its URL path on the server, its name, the size
// the page lists and the size it has once downloaded.
struct PageFile {
    std::string path;
    std::string name;
    std::uint64_t listed = 0;
    std::uint64_t size = 0;
};

// When a download's first byte was on disk and how long after its last
// write the page saw its final state, in seconds (-1: not seen).
struct DownloadTimes {
    double firstByte = -1;
    double lastToFinal = -1;
};

class Bench {
public:
    Bench(const std::string& root, bool quick)
        : m_root(root), m_quick(quick), m_served(root + "/served"), m_target(root + "/target"),
          m_state(root + "/state"), m_agent(root, R"("num_threads": "8")")
    {
        for (const std::string& made : {m_served, m_target, m_state, root + "/small", root + "/members"})
            boost::filesystem::create_directories(made);
    }

    bool Start()
    {
        // No case here compares an arrived upload with its source.
        m_server = std::make_unique<tolv::bench::TestTransferServer>(m_root, m_state, m_served, true);
        if (m_server->port() == 0)
            return false;
        m_base = "http://127.0.0.1:" + std::to_string(m_server->port());
        if (m_agent.Start() == 0)
            return false;
        m_page = std::make_unique<PageClient>(m_agent.wsPort());
        return m_page->Connected();
    }

    // Transfer ids are new in every round: the agent and the server would
    // take an id seen before for a job to resume.
    void SetRound(int round) { m_round = round; }
    std::string Id(const std::string& name) const
    {
        return m_round == 0 ? name : name + "-" + std::to_string(m_round + 1);
    }

    std::uint64_t Big() const { return m_quick ? 256 * kMiB : 1024 * kMiB; }
    std::size_t Small() const { return m_quick ? 200 : 2000; }
    std::string Mib(std::uint64_t bytes) const { return std::to_string(bytes / kMiB) + " MiB"; }

    // One page download of served files; false when it did not end whole.
    bool PageDownloads(const std::vector<std::pair<std::string, std::uint64_t>>& files, const std::string& id,
                       const std::string& extra, Measured& measured, int& unanswered)
    {
        std::vector<PageFile> listed;
        listed.reserve(files.size());
        for (const auto& file : files)
            listed.push_back({file.first, file.first, file.second, file.second});
        return PageDownloads(m_agent, *m_page, listed, id, extra, measured, unanswered, nullptr);
    }

    bool PageDownloads(const tolv::bench::AgentProgram& agent, PageClient& page,
                       const std::vector<PageFile>& files, const std::string& id, const std::string& extra,
                       Measured& measured, int& unanswered, DownloadTimes* times)
    {
        std::string list;
        for (const PageFile& file : files)
            list += (list.empty() ? "" : ",") + std::string(R"({"downloadUrl":)") +
                    Quoted(m_base + "/" + file.path) + R"(,"printFileName":)" + Quoted(file.name) +
                    R"(,"fileSize":)" + std::to_string(file.listed) + "}";
        const std::string folder = m_target + "/" + id;
        boost::filesystem::create_directories(folder);
        SettleDisk();
        const double cpu = ProcessCpuSeconds(agent.pid());
        const auto start = Clock::now();
        std::unique_ptr<FolderWatch> watch;
        if (times)
            watch = std::make_unique<FolderWatch>(folder);
        if (!page.Started(page.Ask(R"({"uuid":"d","action":"download","mode":"NVD","transferID":")" + id +
                                   R"(","downloadPath":)" + Quoted(folder) + extra +
                                   R"(,"resumeType":"overwrite","files":[)" + list + "]}"))) {
            // Refused at once: no time to tell.
            measured.seconds = -1;
            return false;
        }
        const std::vector<std::string> last = page.Wait("downloadState", {id}, unanswered);
        measured.seconds = Seconds(start);
        measured.cpu = ProcessCpuSeconds(agent.pid()) - cpu;
        if (times) {
            const double finalSeen = WallSeconds();
            times->firstByte = watch->FirstByte();
            times->lastToFinal = watch->LastWriteTo(finalSeen);
        }
        bool whole = last[0].empty() || last[0] == "Complete";
        for (const PageFile& file : files)
            whole = whole && FileSize(folder + "/" + file.name) == file.size;
        boost::filesystem::remove_all(folder);
        return whole;
    }

    void PageDownload(std::uint64_t size, const std::string& name, bool withReference,
                      const std::string& goal)
    {
        const std::string file = "big-" + std::to_string(size / kMiB) + ".bin";
        tolv::bench::WritePatternFile(m_served + "/" + file, size);
        RunCommand("cat " + m_served + "/" + file + " > /dev/null");
        Row row{name, "curl -o", {}, {}, -1, goal, ""};
        if (withReference)
            row.theirs = Reference("curl -s -o " + m_target + "/curl.bin " + m_base + "/" + file);
        boost::filesystem::remove(m_target + "/curl.bin");
        m_agent.ResetPeak();
        int unanswered = 0;
        if (!PageDownloads({{file, size}}, Id("one-" + std::to_string(size / kMiB)), "", row.ours,
                           unanswered))
            row.note = "DID NOT ARRIVE WHOLE";
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        if (!withReference)
            row.reference = "-";
        Add(row);
        boost::filesystem::remove(m_served + "/" + file);
    }

    void ParallelDownloads()
    {
        constexpr int kParallel = 4;
        const std::uint64_t size = Big();
        const std::string file = "par.bin";
        tolv::bench::WritePatternFile(m_served + "/" + file, size);
        Row row{"4 page downloads of " + Mib(size) + " at once",
                "4 parallel curl -o",
                {},
                {},
                -1,
                "<=1.0x, <=256 MiB",
                ""};
        std::string curls;
        for (int i = 0; i < kParallel; ++i)
            curls +=
                "curl -s -o " + m_target + "/c" + std::to_string(i) + ".bin " + m_base + "/" + file + " & ";
        row.theirs = Reference("{ " + curls + "wait; }");
        for (int i = 0; i < kParallel; ++i)
            boost::filesystem::remove(m_target + "/c" + std::to_string(i) + ".bin");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = m_agent.StatusKiB("VmRSS");
        m_agent.ResetPeak();
        SettleDisk();
        const double cpu = ProcessCpuSeconds(m_agent.pid());
        const auto start = Clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < kParallel; ++i) {
            ids.push_back(Id("par-" + std::to_string(i)));
            boost::filesystem::create_directories(m_target + "/" + ids.back());
            m_page->Ask(R"({"uuid":"d","action":"download","mode":"NVD","transferID":")" + ids.back() +
                        R"(","downloadPath":)" + Quoted(m_target + "/" + ids.back()) +
                        R"(,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                        Quoted(m_base + "/" + file) + R"(,"printFileName":"p.bin","fileSize":)" +
                        std::to_string(size) + "}]}");
        }
        int unanswered = 0;
        m_page->Wait("downloadState", ids, unanswered);
        row.ours.seconds = Seconds(start);
        row.ours.cpu = ProcessCpuSeconds(m_agent.pid()) - cpu;
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        bool whole = true;
        for (const std::string& id : ids) {
            whole = whole && FileSize(m_target + "/" + id + "/p.bin") == size;
            boost::filesystem::remove_all(m_target + "/" + id);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long after = m_agent.StatusKiB("VmRSS");
        row.note = "RSS before " + std::to_string(before / 1024) + " after " + std::to_string(after / 1024) +
                   " MiB, " + std::to_string(unanswered) + " polls unanswered" + (whole ? "" : ", NOT WHOLE");
        Add(row);
        boost::filesystem::remove(m_served + "/" + file);
    }

    void SliceSizes()
    {
        const std::uint64_t size = Big();
        const std::string file = "slices.bin";
        tolv::bench::WritePatternFile(m_served + "/" + file, size);
        Row row{
            Mib(size) + " page download, 256 KiB slices", "same with 1 MiB slices", {}, {}, -1, "<=1.3x", ""};
        int unanswered = 0;
        bool whole =
            PageDownloads({{file, size}}, Id("s1m"), R"(,"sliceSize":1048576)", row.theirs, unanswered);
        m_agent.ResetPeak();
        whole = PageDownloads({{file, size}}, Id("s256k"), R"(,"sliceSize":262144)", row.ours, unanswered) &&
                whole;
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        row.note = whole ? "" : "NOT WHOLE";
        Add(row);
        boost::filesystem::remove(m_served + "/" + file);
    }

    // The peak memory of one large download on 64 sessions against 16.
    void Sessions()
    {
        const std::uint64_t size = Big();
        const std::string file = "sessions.bin";
        tolv::bench::WritePatternFile(m_served + "/" + file, size);
        RunCommand("cat " + m_served + "/" + file + " > /dev/null");
        Row row{Mib(size) + " page download on 64 sessions", "same on 16", {}, {}, -1, "peak <=64 MiB", ""};
        int unanswered = 0;
        m_agent.ResetPeak();
        bool whole =
            PageDownloads({{file, size}}, Id("sessions-16"), R"(,"sessionCount":16)", row.theirs, unanswered);
        const long peak16 = m_agent.StatusKiB("VmHWM");
        m_agent.ResetPeak();
        whole =
            PageDownloads({{file, size}}, Id("sessions-64"), R"(,"sessionCount":64)", row.ours, unanswered) &&
            whole;
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        row.note =
            "peak on 16 sessions " + std::to_string(peak16 / 1024) + " MiB" + (whole ? "" : ", NOT WHOLE");
        Add(row);
        boost::filesystem::remove(m_served + "/" + file);
    }

    // One large encrypted page download against the same download plain and
    // against curl piped to openssl.
    void AesDownload()
    {
        const std::uint64_t size = Big();
        const std::string file = "aes.bin";
        tolv::bench::WritePatternFile(m_served + "/" + file, size);
        const std::string encrypted = "enc/" + file + "?key=" + HexText(kAesKey) + "&iv=" + HexText(kAesIv);
        const std::uint64_t cipherSize = (size / 16 + 1) * 16;
        // The server makes its encrypted copy at the first request: before
        // any run is timed, and read into the page cache like the plain file.
        RunCommand("curl -s -o /dev/null -r 0-0 '" + m_base + "/" + encrypted + "'");
        RunCommand("cat " + m_served + "/" + file + " " + m_state + "/enc/* > /dev/null");
        Row plain{Mib(size) + " page download, AES", "same download plain", {}, {}, -1, "<=1.5x", ""};
        int unanswered = 0;
        bool whole = PageDownloads({{file, size}}, Id("aes-plain"), "", plain.theirs, unanswered);
        m_agent.ResetPeak();
        whole = PageDownloads(m_agent, *m_page, {{encrypted, file, cipherSize, size}}, Id("aes-down"),
                              AesAdvanced(), plain.ours, unanswered, nullptr) &&
                whole;
        plain.peakKiB = m_agent.StatusKiB("VmHWM");
        plain.note = whole ? "" : "NOT WHOLE";
        const std::string piped = m_target + "/piped.bin";
        Row pipe = plain;
        pipe.reference = "curl | openssl enc -d";
        pipe.goal = "<=0.8x";
        pipe.theirs =
            Reference("curl -s '" + m_base + "/" + encrypted + "' | " + OpenSslAes("-d") + " > " + piped);
        if (FileSize(piped) != size)
            pipe.note +=
                pipe.note.empty() ? "THE PIPE'S FILE IS NOT WHOLE" : ", THE PIPE'S FILE IS NOT WHOLE";
        boost::filesystem::remove(piped);
        Add(plain);
        Add(pipe);
        boost::filesystem::remove(m_served + "/" + file);
        boost::filesystem::remove_all(m_state + "/enc");
    }

    // The served files of the many-file cases, "k/f<i>" of 1 KiB, made once.
    void ServeKibFiles(std::size_t count)
    {
        boost::filesystem::create_directories(m_served + "/k");
        for (; m_kibFiles < count; ++m_kibFiles)
            tolv::bench::WritePatternFile(m_served + "/k/f" + std::to_string(m_kibFiles), 1024);
    }

    std::vector<PageFile> KibFiles(std::size_t count) const
    {
        std::vector<PageFile> files;
        files.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i);
            files.push_back({"k/" + name, name, 1024, 1024});
        }
        return files;
    }

    // curl fetching the files, 16 at once, at most 10,000 a run; the files
    // it wrote stay until removeCurlFiles.
    Measured CurlFetches(std::size_t count)
    {
        Measured total;
        constexpr std::size_t kPerRun = 10000;
        boost::filesystem::create_directories(m_target + "/curl-k");
        for (std::size_t first = 0; first < count; first += kPerRun) {
            std::string text;
            for (std::size_t i = first; i < std::min(count, first + kPerRun); ++i)
                text += "url = \"" + m_base + "/k/f" + std::to_string(i) + "\"\noutput = \"" + m_target +
                        "/curl-k/f" + std::to_string(i) + "\"\n";
            std::ofstream(m_root + "/curl-k.txt") << text;
            const Measured run = Reference("curl -s --no-progress-meter --parallel --parallel-max 16 -K " +
                                           m_root + "/curl-k.txt 2>/dev/null");
            total.seconds += run.seconds;
            total.cpu += run.cpu;
        }
        return total;
    }

    // Page downloads of many 1 KiB files: the time per file against curl,
    // when the first byte was on disk and how long the final state took
    // after the last file was written.
    void ManyFiles(std::size_t count)
    {
        ServeKibFiles(count);
        const std::string label = std::to_string(count) + " x 1 KiB page download";
        Row row{label, count > 10000 ? "curl --parallel 16, 10k a run" : "curl --parallel 16",
                {},    {},
                -1,    "<=2x, ms/file flat",
                ""};
        row.theirs = CurlFetches(count);
        m_agent.ResetPeak();
        int unanswered = 0;
        DownloadTimes times;
        const bool whole = PageDownloads(m_agent, *m_page, KibFiles(count), Id("k" + std::to_string(count)),
                                         "", row.ours, unanswered, &times);
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        boost::filesystem::remove_all(m_target + "/curl-k");
        char perFile[96];
        std::snprintf(perFile, sizeof perFile, "%.3f ms per file, curl %.3f", row.ours.seconds * 1000 / count,
                      row.theirs.seconds * 1000 / count);
        row.note = row.ours.seconds < 0 ? std::string("THE AGENT REFUSED THE REQUEST")
                                        : std::string(perFile) + (whole ? "" : ", NOT WHOLE");
        if (count >= 100000)
            row.goal = "<=2x, ms/file flat, <=128 MiB";
        Add(row);
        Row first{label + ": first byte on disk", "-", {times.firstByte, 0}, {}, -1, "<=1 s", ""};
        Add(first);
        Row last{label + ": last write to final state", "-", {times.lastToFinal, 0}, {}, -1, "<=1 s", ""};
        Add(last);
    }

    // The agent's memory after page downloads of many files ended, against
    // the same agent idle, in an agent of its own.
    void MemoryAfterJobs()
    {
        const std::size_t count = m_quick ? 1000 : 10000;
        const auto settle = std::chrono::seconds(m_quick ? 10 : 60);
        ServeKibFiles(count);
        tolv::bench::AgentProgram agent(m_root + "/memory", R"("num_threads": "8")", false);
        if (agent.Start() == 0)
            return;
        PageClient page(agent.wsPort());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long idle = agent.StatusKiB("VmRSS");
        Row row{"agent RSS " + std::to_string(settle.count()) + " s after a " + std::to_string(count) +
                    "-file job",
                "the idle agent",
                {},
                {},
                -1,
                "<= idle + 16 MiB",
                ""};
        std::string note = "idle " + std::to_string(idle / 1024) + " MiB";
        for (int job = 1; job <= 2 && page.Connected(); ++job) {
            int unanswered = 0;
            Measured measured;
            const bool whole = PageDownloads(agent, page, KibFiles(count), Id("mem-" + std::to_string(job)),
                                             "", measured, unanswered, nullptr);
            if (job == 1)
                row.ours = measured;
            std::this_thread::sleep_for(settle);
            const long after = agent.StatusKiB("VmRSS");
            if (job == 1)
                row.peakKiB = after;
            note += std::string(job == 1 ? ", after one job " : ", after a second ") +
                    std::to_string(after / 1024) + " MiB (+" + std::to_string((after - idle) / 1024) + ")" +
                    (whole ? "" : " NOT WHOLE");
        }
        row.note = note;
        Add(row);
        agent.Stop();
    }

    void SmallFiles(std::size_t& count, std::vector<std::string>& paths)
    {
        count = Small();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "s" + std::to_string(i) + ".bin";
            tolv::bench::WritePatternFile(m_served + "/" + name, 16 * 1024);
            paths.push_back(name);
        }
    }

    void SmallDownloads()
    {
        std::size_t count = 0;
        std::vector<std::string> names;
        SmallFiles(count, names);
        const std::string label = std::to_string(count) + " x 16 KiB";
        std::ofstream(m_root + "/aria.txt") << [&] {
            std::string text;
            for (const std::string& name : names)
                text += m_base + "/" + name + "\n";
            return text;
        }();
        std::ofstream(m_root + "/curl.txt") << [&] {
            std::string text;
            for (const std::string& name : names)
                text += "url = \"" + m_base + "/" + name + "\"\noutput = \"" + m_target + "/curl/" + name +
                        "\"\n";
            return text;
        }();
        boost::filesystem::create_directories(m_target + "/curl");
        const Measured aria = Reference("aria2c -q -j16 --allow-overwrite=true -d " + m_target + "/aria -i " +
                                        m_root + "/aria.txt");
        const Measured curl = Reference("curl -s --no-progress-meter --parallel --parallel-max 16 -K " +
                                        m_root + "/curl.txt 2>/dev/null");
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (const std::string& name : names)
            files.emplace_back(name, 16 * 1024);
        Row row{label + " page download", "aria2c -j16", {}, aria, -1, "<=0.5x", ""};
        m_agent.ResetPeak();
        int unanswered = 0;
        // The references' files go only after our run: on ext4 without a
        // journal each create passes over every file deleted in the last
        // minutes, and ours must not pay for 4,000 deleted just before it.
        if (!PageDownloads(files, Id("small-down"), "", row.ours, unanswered))
            row.note = "NOT WHOLE";
        boost::filesystem::remove_all(m_target + "/aria");
        boost::filesystem::remove_all(m_target + "/curl");
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        Add(row);
        row.reference = "curl --parallel 16";
        row.theirs = curl;
        row.goal = "<=2x, CPU <=4x";
        Add(row);
    }

    // One page upload of the files; false when it did not complete.
    bool PageUpload(const std::vector<std::string>& paths, const std::string& id, Measured& measured,
                    const std::string& extra = std::string())
    {
        std::string list;
        for (const std::string& path : paths)
            list += (list.empty() ? "" : ",") + std::string(R"({"filePath":)") + Quoted(path) + "}";
        SettleDisk();
        const double cpu = ProcessCpuSeconds(m_agent.pid());
        const auto start = Clock::now();
        if (!m_page->Started(m_page->Ask(R"({"uuid":"u","action":"upload","mode":"NVU","transferID":")" + id +
                                         R"(","lastFiles":true,"transferServer":)" +
                                         Quoted(m_base + "/up/files") + extra + R"(,"files":[)" + list +
                                         "]}")))
            return false;
        int unanswered = 0;
        const std::vector<std::string> last = m_page->Wait("uploadState", {id}, unanswered);
        measured.seconds = Seconds(start);
        measured.cpu = ProcessCpuSeconds(m_agent.pid()) - cpu;
        return last[0] == "Complete";
    }

    std::string CurlPuts(const std::vector<std::string>& paths)
    {
        std::string text;
        for (std::size_t i = 0; i < paths.size(); ++i)
            text += "upload-file = \"" + paths[i] + "\"\nurl = \"" + m_base + "/store/c" + std::to_string(i) +
                    "\"\noutput = \"/dev/null\"\n";
        std::ofstream(m_root + "/puts.txt") << text;
        return "curl -s --no-progress-meter --parallel --parallel-max 16 -K " + m_root +
               "/puts.txt 2>/dev/null";
    }

    void SmallUploads(std::size_t count, const std::string& goal)
    {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            paths.push_back(m_root + "/small/u" + std::to_string(i) + ".bin");
            tolv::bench::WritePatternFile(paths.back(), 16 * 1024);
        }
        Row row{
            std::to_string(count) + " x 16 KiB page upload", "curl --parallel 16 -T", {}, {}, -1, goal, ""};
        row.theirs = Reference(CurlPuts(paths));
        m_agent.ResetPeak();
        if (!PageUpload(paths, Id("small-up-" + std::to_string(count)), row.ours))
            row.note = "DID NOT COMPLETE";
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        Add(row);
        for (const std::string& path : paths)
            std::remove(path.c_str());
        RemoveServerUploads();
    }

    void BigUpload()
    {
        const std::uint64_t size = Big();
        const std::string source = m_root + "/up.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        Row row{Mib(size) + " page upload", "curl -T", {}, {}, -1, "<=1.1x", ""};
        // A new file on the server for both, as the page upload makes one:
        // going over the last round's file again is faster than that. The
        // source is read into the page cache before each: curl's upload
        // writes a gigabyte on the server and may push it out for ours.
        std::remove((m_state + "/store/big").c_str());
        const std::string warm = "cat " + source + " > /dev/null";
        RunCommand(warm);
        row.theirs = Reference("curl -s -o /dev/null -T " + source + " " + m_base + "/store/big");
        m_agent.ResetPeak();
        RunCommand(warm);
        if (!PageUpload({source}, Id("big-up"), row.ours))
            row.note = "DID NOT COMPLETE";
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        Add(row);
        std::remove(source.c_str());
        RemoveServerUploads();
    }

    // The server keeps each page upload in a file of its own. Left there,
    // they fill the page cache round by round, and from the fourth round on
    // the upload took three times as long as in the first rounds.
    void RemoveServerUploads()
    {
        boost::system::error_code ignored;
        for (boost::filesystem::directory_iterator held(m_state + "/files", ignored), end;
             !ignored && held != end; held.increment(ignored))
            boost::filesystem::remove_all(held->path(), ignored);
        boost::filesystem::remove_all(m_state + "/store", ignored);
    }

    // One large encrypted page upload against the same upload plain and
    // against openssl piped to curl -T.
    void AesUpload()
    {
        const std::uint64_t size = Big();
        const std::string source = m_root + "/aes-up.bin";
        RunCommand("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        const std::string warm = "cat " + source + " > /dev/null";
        Row row{Mib(size) + " page upload, AES", "same upload plain", {}, {}, -1, "<=1.5x", ""};
        RunCommand(warm);
        const bool plain = PageUpload({source}, Id("aes-up-plain"), row.theirs);
        RemoveServerUploads();
        RunCommand(warm);
        m_agent.ResetPeak();
        const bool encrypted = PageUpload({source}, Id("aes-up"), row.ours, AesAdvanced());
        row.peakKiB = m_agent.StatusKiB("VmHWM");
        row.note =
            std::string(plain ? "" : "PLAIN DID NOT COMPLETE ") + (encrypted ? "" : "AES DID NOT COMPLETE");
        RemoveServerUploads();
        RunCommand(warm);
        Row pipe = row;
        pipe.reference = "openssl enc | curl -T";
        pipe.goal = "<=0.8x";
        pipe.theirs = Reference(OpenSslAes("-e") + " -in " + source + " | curl -s -o /dev/null -T - " +
                                m_base + "/store/aes");
        Add(row);
        Add(pipe);
        RemoveServerUploads();
        std::remove(source.c_str());
    }

    void MergeUploads(std::size_t count, const std::string& goal)
    {
        constexpr std::size_t kSize = 4096;
        const std::string whole = m_root + "/whole.bin";
        RunCommand("head -c " + std::to_string(count * kSize) + " /dev/urandom > " + whole);
        std::vector<std::string> files;
        {
            std::ifstream in(whole, std::ios::binary);
            std::string bytes(kSize, '\0');
            for (std::size_t i = 0; i < count; ++i) {
                in.read(&bytes[0], static_cast<std::streamsize>(kSize));
                files.push_back(m_root + "/members/m" + std::to_string(i) + ".bin");
                std::ofstream(files.back(), std::ios::binary)
                    .write(bytes.data(), static_cast<std::streamsize>(kSize));
            }
        }
        Row row{"merge upload of " + std::to_string(count) + " x 4 KiB",
                "one file of the same bytes",
                {},
                {},
                -1,
                goal,
                ""};
        const std::string id = Id(std::to_string(count));
        SettleDisk();
        double cpu = SelfCpuSeconds();
        auto start = Clock::now();
        const bool one =
            !tolv::bench::EngineUpload(m_server->port(), "one-" + id, whole, false, m_root, 4, kMiB).empty();
        row.theirs = {Seconds(start), SelfCpuSeconds() - cpu};
        tolv::bench::ResetPeakRss();
        SettleDisk();
        cpu = SelfCpuSeconds();
        start = Clock::now();
        const bool merged =
            tolv::bench::EngineMergeUpload(m_server->port(), "merge-" + id, files, m_root, 4, kMiB);
        row.ours = {Seconds(start), SelfCpuSeconds() - cpu};
        row.peakKiB = tolv::bench::PeakRssKiB();
        row.note =
            std::string(merged ? "" : "MERGE DID NOT COMPLETE ") + (one ? "" : "ONE FILE DID NOT COMPLETE");
        Add(row);
        for (const std::string& file : files)
            std::remove(file.c_str());
        std::remove(whole.c_str());
    }

    void UploadJob()
    {
        const std::string source = m_root + "/job.bin";
        RunCommand("head -c " + std::to_string(64 * kMiB) + " /dev/urandom > " + source);
        Row row{"64 MiB upload job (engine)", "curl -T", {}, {}, -1, "<=2x", ""};
        row.theirs = Reference("curl -s -o /dev/null -T " + source + " " + m_base + "/store/job");
        tolv::bench::ResetPeakRss();
        SettleDisk();
        const double cpu = SelfCpuSeconds();
        const auto start = Clock::now();
        const bool done =
            !tolv::bench::EngineUpload(m_server->port(), Id("job"), source, false, m_root, 4, 4 * kMiB)
                 .empty();
        row.ours = {Seconds(start), SelfCpuSeconds() - cpu};
        row.peakKiB = tolv::bench::PeakRssKiB();
        row.note = done ? "" : "DID NOT COMPLETE";
        Add(row);
        std::remove(source.c_str());
    }

private:
    std::string m_root;
    bool m_quick;
    std::string m_served;
    std::string m_target;
    std::string m_state;
    tolv::bench::AgentProgram m_agent;
    std::unique_ptr<tolv::bench::TestTransferServer> m_server;
    std::unique_ptr<PageClient> m_page;
    std::string m_base;
    int m_round = 0;
    std::size_t m_kibFiles = 0;
};

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    bool big = false;
    int rounds = 1;
    int busy = 0;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--big")
            big = true;
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--busy" && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else
            wanted.push_back(arg);
    }
    auto runs = [&](const std::string& name) {
        return wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
                   return name.find(w) != std::string::npos;
               });
    };
    tolv::bench::BenchFolder folder;
    Bench bench(folder.Path(), quick);
    if (!bench.Start()) {
        std::fprintf(stderr, "the test server or the agent did not start\n");
        return 1;
    }
    const auto loadAverage = [] {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
    };
    std::printf("data path benchmarks on %ld processors, %d kept busy (load average at start: %s)\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), busy, loadAverage().c_str());
    const BusyProcessors busyProcessors(busy);
    std::printf("%-52s %10s %-28s %10s %7s %7s %13s  %-22s %s\n", "case", "ours", "reference", "theirs",
                "ratio", "CPU", "peak RSS", "goal", "note");
    for (int round = 0; round < rounds; ++round) {
        if (rounds > 1)
            std::printf("round %d of %d\n", round + 1, rounds);
        bench.SetRound(round);
        if (runs("download"))
            bench.PageDownload(bench.Big(), bench.Mib(bench.Big()) + " page download", true,
                               "<=1.0x, CPU <=1.3x");
        if (runs("rss")) {
            bench.PageDownload(64 * kMiB, "64 MiB page download (peak RSS)", false, "<=64 MiB, flat");
            if (big)
                bench.PageDownload(4096 * kMiB, "4 GiB page download (peak RSS)", false, "<=64 MiB, flat");
        }
        if (runs("parallel"))
            bench.ParallelDownloads();
        if (runs("slices"))
            bench.SliceSizes();
        if (runs("sessions"))
            bench.Sessions();
        if (runs("aes-down"))
            bench.AesDownload();
        if (runs("files"))
            for (const std::size_t count : {1000, 10000, 100000})
                bench.ManyFiles(quick ? count / 10 : count);
        if (runs("small-down"))
            bench.SmallDownloads();
        if (runs("small-up")) {
            bench.SmallUploads(bench.Small(), "<=2.5x");
            bench.SmallUploads(bench.Small() * 5, "<=2.5x, <=96 MiB");
        }
        if (runs("upload"))
            bench.BigUpload();
        if (runs("aes-up"))
            bench.AesUpload();
        if (runs("merge")) {
            bench.MergeUploads(quick ? 100 : 1000, "<=2x");
            bench.MergeUploads(quick ? 1000 : 10000, "<=3x");
        }
        if (runs("job"))
            bench.UploadJob();
        if (runs("memory"))
            bench.MemoryAfterJobs();
        std::printf("load average after round %d: %s\n", round + 1, loadAverage().c_str());
    }
    std::printf("\nsummary%s\n", rounds > 1 ? " (medians)" : "");
    if (rounds > 1)
        PrintMedians(g_rows);
    else
        for (const Row& row : g_rows)
            Print(row);
    return 0;
}
