#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// True when a process other than the caller runs the program file as the
// user: its executable (the process table's "exe") is the same file as
// programPath (symbolic links followed), and the user id is its real and
// effective one. A process's name or command line counts for nothing: any
// user can start a program under any name. False when the program file or
// the table cannot be read.
bool IsOtherProcessRunning(const std::string& programPath, uid_t user,
                           const std::string& procFolder = "/proc");

// The file name of the executable at the path (as the process table's "exe"
// names it, links followed); empty when it cannot be read. Another build or
// installation of a program is another file of the same name.
std::string ProgramNameAt(const std::string& executable);

// Whether the process of a table entry ("/proc/self", "/proc/<pid>") holds
// the socket of that inode among its descriptors ("socket:[inode]"); empty
// when its descriptors cannot be read.
std::optional<bool> HoldsSocket(const std::string& processEntry, std::uint64_t inode);

// Whether a process whose executable has the program's file name holds the
// socket of that inode ("socket:[inode]" among its descriptors); this
// process counts as well. Only the processes whose entries the caller may
// follow are looked at (all of them for root). A process counted by its
// program's name is only ever refused something: a user who names a
// program of theirs so gains nothing.
bool ProgramProcessHoldsSocket(const std::string& programName, std::uint64_t inode,
                               const std::string& procFolder = "/proc");

// The umask ("Umask:" of its status) of a process that holds the socket of
// that inode among its descriptors: the modes the socket's sender would
// make its own files with. Looked for among the processes of the socket's
// owner and root's (a process that others may not inspect is listed as
// root's); never this process. Empty when none is found, or its status
// names none.
std::optional<mode_t> SocketHolderUmask(std::uint64_t inode, uid_t owner);
