#pragma once

// A local account as the kernel checks file access for it: user id, primary
// group and supplementary groups, looked up in the system's user and group
// databases.

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

struct LocalUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, the primary one included

    // Root and the process's own user act with the process's own rights.
    bool ActsAsProcess() const;
};

// The account of the user id; empty (logged) when the user database has no
// entry for it.
std::optional<LocalUser> LookUpLocalUser(uid_t uid);

// The user a stored request acts for: none for a negative id (the process's
// own rights); the account of the id, or, when it has none any more, the id
// alone with the overflow group and no other (the least it may act with).
std::optional<LocalUser> RequesterFileUser(std::int64_t uid);
