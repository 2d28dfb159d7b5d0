/*
 * Reads /proc to tell which descriptors a process holds, what they point to and which children it
 * has. OpenDescriptors and DescriptorTarget are the base the other descriptor queries build on,
 * and kcmp tells whether two processes share an open file. The processes keep running meanwhile,
 * so a descriptor may close between being listed and being looked at; such entries read as
 * "(gone)" or as flags of -1.
 */
#include "tests/support/ProcessDescriptors.h"
#include "common/system/PeerSocketOwner.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tolv::test {

namespace {

// Descriptors 0, 1 and 2 are stdin, stdout and stderr, which a child normally shares with its
// starter, so the leak checks skip them.
constexpr int kFirstAboveStandardStreams = 3;

std::string ProcFolder(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

std::string Described(pid_t pid, int fd)
{
    return std::to_string(fd) + " -> " + DescriptorTarget(pid, fd);
}

// The octal "flags:" of the descriptor's fdinfo; -1 when it cannot be read
// (the descriptor has been closed meanwhile).
long OpenFlags(pid_t pid, int fd)
{
    std::istringstream lines(ReadWholeFile(ProcFolder(pid) + "/fdinfo/" + std::to_string(fd)));
    for (std::string line; std::getline(lines, line);) {
        // The six characters of "flags:" are skipped, strtol passes over the blank after them, and
        // base 8 matches how the kernel prints the value.
        if (line.rfind("flags:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 8);
    }
    return -1;
}

} // namespace

std::vector<int> OpenDescriptors(pid_t pid)
{
    std::vector<int> fds;
    DIR* folder = ::opendir((ProcFolder(pid) + "/fd").c_str());
    if (folder == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Keeps the numeric entries, which drops "." and "..".
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            fds.push_back(std::stoi(name));
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string DescriptorTarget(pid_t pid, int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink((ProcFolder(pid) + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    return length < 0 ? std::string("(gone)") : std::string(target, static_cast<std::size_t>(length));
}

bool ProcessListensOn(pid_t pid, int port)
{
    const std::optional<std::uint64_t> inode = ListeningSocketInode(static_cast<std::uint16_t>(port));
    if (!inode)
        return false;
    // The link of a socket descriptor reads "socket:[inode]", so inode 4711 is looked for as
    // "socket:[4711]".
    const std::string socket = "socket:[" + std::to_string(*inode) + "]";
    for (int fd : OpenDescriptors(pid))
        if (DescriptorTarget(pid, fd) == socket)
            return true;
    return false;
}

std::vector<std::string> FilesOpenBelow(pid_t pid, const std::string& folder)
{
    std::vector<std::string> open;
    for (int fd : OpenDescriptors(pid)) {
        std::string target = DescriptorTarget(pid, fd);
        // The added slash keeps a folder /tmp/a from matching /tmp/ab/file.
        if (target.rfind(folder + "/", 0) == 0)
            open.push_back(std::move(target));
    }
    return open;
}

std::vector<std::string> DescriptorsPassedOnByExec(pid_t pid, pid_t starter)
{
    std::vector<std::string> passed;
    // A starter of 0 or less means none is given, and then no descriptor counts as inherited.
    const std::vector<int> startersOwn = starter > 0 ? OpenDescriptors(starter) : std::vector<int>();
    for (int fd : OpenDescriptors(pid)) {
        if (fd < kFirstAboveStandardStreams)
            continue;
        const long flags = OpenFlags(pid, fd);
        // Close-on-exec descriptors do not survive an exec, and flags of -1 mean the descriptor
        // has closed meanwhile.
        if (flags < 0 || (flags & O_CLOEXEC) != 0)
            continue;
        // kcmp gives 0 only when both descriptors refer to the same open file description, so a
        // separate open of the same path does not count as inherited. A failed call gives -1,
        // which leaves the descriptor in the result.
        const bool inherited = std::any_of(startersOwn.begin(), startersOwn.end(), [&](int starterFd) {
            return ::syscall(SYS_kcmp, pid, starter, KCMP_FILE, fd, starterFd) == 0;
        });
        if (!inherited)
            passed.push_back(Described(pid, fd));
    }
    return passed;
}

std::vector<std::string> DescriptorsSharedWith(pid_t holder, pid_t other)
{
    std::vector<std::string> shared;
    const std::vector<int> others = OpenDescriptors(other);
    for (int fd : OpenDescriptors(holder)) {
        if (fd < kFirstAboveStandardStreams)
            continue;
        // The other's standard streams are compared too; only the holder's are skipped. The break
        // lists a holder's descriptor once even if the other has duplicates of it.
        for (int otherFd : others) {
            if (::syscall(SYS_kcmp, holder, other, KCMP_FILE, fd, otherFd) == 0) {
                shared.push_back(Described(holder, fd) + " (the other's " + std::to_string(otherFd) + ")");
                break;
            }
        }
    }
    return shared;
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const std::string stat = ReadWholeFile("/proc/" + name + "/stat");
        // The last bracket ends the name: in "12 (a) b) S 7" the rest is " S 7", giving state S
        // and parent 7.
        const std::string::size_type close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        // State Z is a child that has ended but has not been waited for, so it is not listed.
        if (fields >> state >> ppid && ppid == parent && state != "Z")
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    if (proc)
        ::closedir(proc);
    return children;
}

pid_t NewChildOf(pid_t parent, const std::vector<pid_t>& known)
{
    // Stays -1 when no new child turns up in time. The known list has to be taken before the child
    // is started, or the child would be passed over as already known.
    pid_t found = -1;
    WaitUntil(
        [&] {
            for (pid_t child : ChildrenOf(parent)) {
                if (std::find(known.begin(), known.end(), child) == known.end()) {
                    found = child;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    return found;
}

// Each line ends in a newline, the last one too; an empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

} // namespace tolv::test
