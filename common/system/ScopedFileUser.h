#pragma once

// Acting on files with a local user's rights on the calling thread only.
//
// Linux keeps credentials per thread; the raw system calls below change only
// the calling thread's file-system user, group and supplementary groups (the
// C library's setgroups and setuid wrappers would change every thread of
// the process, so they are not used). While the file-system user is not
// root the kernel also drops the thread's file capabilities (overriding
// access checks, owning any file), so every open, create, rename and remove
// is checked as the user would be, and what is created belongs to the user.
// The destructor restores the identity the thread had.
//
// The process's own files (logs, stores) are written with the process's
// identity even on a thread that acts for a user: CScopedProcessFiles lends
// the thread its own identity back for their open.

#include "common/system/LocalUser.h"

#include <optional>
#include <sys/types.h>
#include <vector>

class CScopedFileUser {
public:
    // No user, or one who acts as the process, changes nothing. The user
    // outlives the object.
    explicit CScopedFileUser(const LocalUser* user);
    explicit CScopedFileUser(const std::optional<LocalUser>& user) : CScopedFileUser(user ? &*user : nullptr)
    {
    }
    ~CScopedFileUser();
    CScopedFileUser(const CScopedFileUser&) = delete;
    CScopedFileUser& operator=(const CScopedFileUser&) = delete;

    // False when the identity had to change and could not (logged): nothing
    // may then be done for the user, as it would be done with the process's
    // rights.
    bool Ok() const { return m_ok; }

private:
    void Restore();

    bool m_ok = true;
    bool m_switched = false;
    uid_t m_savedUid = 0;
    gid_t m_savedGid = 0;
    std::vector<gid_t> m_savedGroups;
    const LocalUser* m_outerUser = nullptr;
};

// The user the calling thread acts for now (its innermost CScopedFileUser),
// or null: a helper thread doing part of the caller's file work takes the
// same user.
const LocalUser* ThreadFileUser();

// The identity the thread had before it began to act for a user, while the
// object lives; the user's again after. Changes nothing on a thread that
// acts for nobody.
class CScopedProcessFiles {
public:
    CScopedProcessFiles();
    ~CScopedProcessFiles();
    CScopedProcessFiles(const CScopedProcessFiles&) = delete;
    CScopedProcessFiles& operator=(const CScopedProcessFiles&) = delete;

private:
    const LocalUser* m_user = nullptr;
};
