#pragma once

// A local account as the kernel checks file access for it: user id, primary
// group and supplementary groups, looked up in the system's user and group
// databases.

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// The file-mode creation mask taken where the requesting process's own is
// not known: what is made is for the user alone.
inline constexpr mode_t kUnknownFileMask = 077;

struct LocalUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, the primary one included
    // The umask of the process that sent the user's request: what is made
    // for the user gets the mode the user's own process would have given it.
    mode_t fileMask = kUnknownFileMask;

    // Root and the process's own user act with the process's own rights.
    bool ActsAsProcess() const;
    // The mode bits that what is made for the user leaves out: the umask,
    // and always the write bits of group and others, so that a new file is
    // at most 0644 and a new folder 0755 whatever the umask allows.
    mode_t CreationMask() const { return (fileMask & 0777) | 022; }
};

// The account of the user id; empty (logged) when the user database has no
// entry for it.
std::optional<LocalUser> LookUpLocalUser(uid_t uid);

// The user a stored request acts for: none for a negative id (the process's
// own rights); the account of the id, or, when it has none any more, the id
// alone with the overflow group and no other (the least it may act with).
// Its file mask is the stored one; kUnknownFileMask for a negative one (a
// request stored without it).
std::optional<LocalUser> RequesterFileUser(std::int64_t uid, std::int64_t fileMask);
