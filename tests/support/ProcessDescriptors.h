#pragma once

// What a running process holds open, read from outside through /proc: its
// descriptors, their close-on-exec flag and whether two processes share an
// open file (the kernel's kcmp).

#include <string>
#include <sys/types.h>
#include <vector>

namespace tolv::test {

// The descriptor numbers the process holds, in ascending order.
std::vector<int> OpenDescriptors(pid_t pid);

// What the descriptor names ("socket:[1234]", a path, ...).
std::string DescriptorTarget(pid_t pid, int fd);

// Whether the process itself holds a TCP socket listening on the port: a
// connection that is taken says only that some process listens there.
bool ProcessListensOn(pid_t pid, int port);

// The paths below the folder that the process holds open (a deleted one
// with its " (deleted)"), in descriptor order.
std::vector<std::string> FilesOpenBelow(pid_t pid, const std::string& folder);

// The descriptors above the standard streams that an exec would pass on (no
// O_CLOEXEC in their "flags:" line), each as "fd -> target". With a
// starter, those that are the same open file as one of the starter's are
// left out: the process did not open them itself (a test's own descriptors
// that its programs inherit).
std::vector<std::string> DescriptorsPassedOnByExec(pid_t pid, pid_t starter = 0);

// The descriptors above the standard streams of the first process that are
// the same open file as any descriptor of the second, each as
// "fd -> target".
std::vector<std::string> DescriptorsSharedWith(pid_t holder, pid_t other);

// The processes whose parent is the process.
std::vector<pid_t> ChildrenOf(pid_t parent);

// The child of the process that appears within a bound (against a hang
// only) and is not among the known ones; -1 when none does.
pid_t NewChildOf(pid_t parent, const std::vector<pid_t>& known);

// The lines joined for a test's message.
std::string JoinLines(const std::vector<std::string>& lines);

} // namespace tolv::test
