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
#include <string>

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
    WaitUntil([&] {
        names = ThreadNames(pid);
        return AllNamed(pid, names);
    });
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
