#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// The lock that makes the agent one per machine: an exclusive lock on a file
// in the agent folder, taken by "start" before it forks and held by the
// daemon for its whole life. The lock goes with the last descriptor of its
// open file, so it ends with the daemon however the daemon ends; a start that
// cannot take it is refused as a second agent. The descriptor is not passed
// to programs the agent launches.
class CAgentInstanceLock {
public:
    // Opens (creating, owner-only) the lock file and tries the lock without
    // waiting; taken, the file is emptied of the holder an earlier agent
    // recorded.
    explicit CAgentInstanceLock(const std::string& path);
    ~CAgentInstanceLock();
    CAgentInstanceLock(const CAgentInstanceLock&) = delete;
    CAgentInstanceLock& operator=(const CAgentInstanceLock&) = delete;

    bool IsHeld() const { return m_held; }
    // Another process holds the lock: an agent runs. False also when the lock
    // file could not be opened (logged); the start then goes on unguarded, as
    // the daemon reports the unusable agent folder itself.
    bool IsHeldByAnother() const { return m_heldByAnother; }
    // Records the holder's process id in the lock file, for the refusal
    // message of a later start.
    bool RecordHolder(pid_t pid);

private:
    int m_fd = -1;
    bool m_held = false;
    bool m_heldByAnother = false;
};
