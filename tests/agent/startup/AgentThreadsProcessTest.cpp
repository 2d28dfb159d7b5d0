// The threads of the agent program as the kernel shows them: every thread
// the agent starts says its job in its name, idle and while a plain page
// download runs, and a download of files that are not encrypted starts no
// decrypt thread.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TOLV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLV_TEST_TSAN 1
#endif
#endif

namespace tolv::test {
namespace {

constexpr int kSessions = 16;
constexpr std::size_t kSliceSize = 1024 * 1024;

// The name of every thread of the process, by thread id.
std::map<int, std::string> ThreadNames(pid_t pid)
{
    std::map<int, std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks)
        return names;
    while (const dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid.empty() || tid[0] == '.')
            continue;
        std::ifstream comm(folder + "/" + tid + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names[std::stoi(tid)] = name;
    }
    closedir(tasks);
    return names;
}

std::string Listed(const std::map<int, std::string>& names)
{
    std::map<std::string, int> counts;
    for (const auto& [tid, name] : names)
        ++counts[name];
    std::string text = std::to_string(names.size()) + " threads:";
    for (const auto& [name, count] : counts)
        text += " " + name + " x" + std::to_string(count);
    return text;
}

#if defined(TOLV_TEST_TSAN)
// The path of the file mapped at the address in the process, or empty.
std::string MappedFileAt(pid_t pid, unsigned long long address)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset device inode path"
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const std::string::size_type dash = range.find('-');
        if (dash == std::string::npos)
            continue;
        const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address < end)
            return path;
    }
    return std::string();
}
#endif

// The thread sanitizer's runtime runs threads of its own, which keep the
// program's name. One is told by where it waits: in a system call made from
// the runtime's own library (its instruction pointer, as the kernel shows
// it, lies there), not from the C library as the program's threads' calls
// are. A thread of it that is between two waits is not told apart; the wait
// for settled names asks again. Without the sanitizer no thread is excused.
bool IsSanitizerThread(pid_t pid, int tid)
{
#if defined(TOLV_TEST_TSAN)
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    // "<number> <six arguments> <stack pointer> <instruction pointer>" while
    // in a system call; "running" or "-1 <sp> <ip>" otherwise.
    std::vector<std::string> fields;
    for (std::string field; syscall >> field;)
        fields.push_back(field);
    if (fields.size() != 9)
        return false;
    const std::string library = MappedFileAt(pid, std::stoull(fields[8], nullptr, 16));
    const std::string fileName = library.substr(library.rfind('/') + 1);
    return fileName.compare(0, 7, "libtsan") == 0;
#else
    (void)pid;
    (void)tid;
    return false;
#endif
}

// The threads whose names are checked: all but the sanitizer's.
std::map<int, std::string> ProgramThreadNames(pid_t pid, int& sanitizerThreads)
{
    std::map<int, std::string> names = ThreadNames(pid);
    sanitizerThreads = 0;
    for (auto entry = names.begin(); entry != names.end();) {
        if (entry->first != pid && IsSanitizerThread(pid, entry->first)) {
            ++sanitizerThreads;
            entry = names.erase(entry);
        } else {
            ++entry;
        }
    }
    return names;
}

bool AllNamed(pid_t pid, const std::map<int, std::string>& names)
{
    if (names.count(pid) != 1)
        return false;
    for (const auto& [tid, name] : names)
        if (tid != pid && name == names.at(pid))
            return false;
    return true;
}

// A thread names itself as it starts, so one just started still carries the
// program's name for a moment: the names are read once none does (a thread
// that never names itself is still there when the wait gives up).
std::map<int, std::string> SettledThreadNames(pid_t pid)
{
    std::map<int, std::string> names;
    int sanitizerThreads = 0;
    WaitUntil([&] {
        names = ProgramThreadNames(pid, sanitizerThreads);
        return AllNamed(pid, names);
    });
    if (sanitizerThreads > 0)
        std::cout << "left out: " << sanitizerThreads << " thread(s) of the thread sanitizer" << std::endl;
    return names;
}

// Every thread but the first carries a name of its own: a thread left
// unnamed keeps the program's name, which the first one has.
void ExpectAllNamed(pid_t pid, const std::map<int, std::string>& names)
{
    ASSERT_EQ(names.count(pid), 1u);
    const std::string program = names.at(pid);
    for (const auto& [tid, name] : names) {
        if (tid != pid) {
            EXPECT_NE(name, program) << "thread " << tid << " has no name of its own; " << Listed(names);
        }
    }
}

TEST(AgentThreadsProcessTest, EveryThreadIsNamedAndAPlainDownloadStartsNoDecryptThread)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    const std::string name = "plain.bin";
    const std::string served = server.root().file(name);
    const std::size_t fileSize = kSessions * kSliceSize;
    WriteWholeFile(served, "");
    boost::filesystem::resize_file(served, fileSize); // sparse: zeros, no disk

    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;

    const std::map<int, std::string> idle = SettledThreadNames(agent.pid());
    std::cout << "idle agent: " << Listed(idle) << std::endl;
    ExpectAllNamed(agent.pid(), idle);

    TlsWebsocketClient ws(false);
    ASSERT_TRUE(ws.Connect(agent.wsPort()));
    // Slow enough that every session is still receiving when the names are
    // read once the server has seen a request of each.
    const std::string url = server.NarrowUrl("/" + name + "?throttle=262144");
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":"threads","mode":"NVD","downloadPath":")" +
        local.path() + R"(","sliceSize":)" + std::to_string(kSliceSize) + R"(,"sessionCount":)" +
        std::to_string(kSessions) + R"(,"resumeType":"overwrite","resume":true,"files":[{"downloadUrl":")" +
        url + R"(","printFileName":")" + name + R"(","fileSize":)" + std::to_string(fileSize) + "}]}";
    ASSERT_TRUE(ws.Send(start));
    ASSERT_TRUE(ws.Read(std::chrono::seconds(60)).ok);
    server.WaitForRecords(kSessions);

    const std::map<int, std::string> downloading = SettledThreadNames(agent.pid());
    std::cout << "agent during a plain download: " << Listed(downloading) << std::endl;
    ExpectAllNamed(agent.pid(), downloading);
    for (const auto& [tid, threadName] : downloading)
        EXPECT_EQ(threadName.find("decrypt"), std::string::npos)
            << "thread " << tid << "; " << Listed(downloading);
}

} // namespace
} // namespace tolv::test
