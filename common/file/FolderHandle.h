#pragma once

// A folder held open by its descriptor, and every file and folder beneath it
// opened, created, renamed or removed relative to that descriptor, refusing
// a symbolic link at any step (the last one included) and any ".." step:
// nothing planted inside the folder can lead an operation outside it, and a
// refused name changes nothing anywhere.
//
// The kernel resolves the names (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS); where it lacks openat2 the names are walked step by
// step with O_NOFOLLOW. A refused link fails with ELOOP, a ".." step or an
// absolute name with EXDEV.
//
// A handle opened for a local user does all of this, its own open included,
// with that user's rights on the calling thread (CScopedFileUser): what the
// user may not do fails with the kernel's answer (EACCES), and what is
// created belongs to the user and takes the modes the user's own process
// would have given it (LocalUser::CreationMask: its umask, and never write
// for group or others).
//
// Names are UTF-8, relative to the folder, steps separated by "/"; empty and
// "." steps are skipped. Failures return false (or a closed handle) with
// errno set; refused links are logged here, other failures by the caller.

#include "common/file/TolvaneFile.h"
#include "common/system/LocalUser.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// open(2) of a path a local user named (links followed, as for any path of
// theirs) with that user's rights on the calling thread; none: the
// process's own. O_CLOEXEC is always added.
bool OpenFileAsUser(const std::string& path, int flags, const std::optional<LocalUser>& user,
                    CTolvaneFile& file);
bool OpenFileAsUser(const std::wstring& path, int flags, const std::optional<LocalUser>& user,
                    CTolvaneFile& file);

// Every missing folder of the path, made with the mode (less the process's
// umask), links on the way followed as for any path its user names; folders
// already there stay as they are. True when the path is a folder
// afterwards.
bool MakeFolderPath(const std::string& path, mode_t mode);

// An absolute path without empty, "." or ".." steps and without a final "/":
// normalising it changes nothing, and it lies below such a folder exactly
// when it begins with the folder's text and a "/".
bool IsPlainAbsolutePath(std::string_view path);

// Whether folder (a final "/" aside) and path are both plain, so that their
// texts decide: below then tells whether path lies strictly below folder,
// and relative is its name there when it does.
bool ComparePlainPaths(std::string_view folder, std::string_view path, bool& below, std::string& relative);

class CFolderHandle {
public:
    CFolderHandle() = default;
    ~CFolderHandle();
    CFolderHandle(CFolderHandle&& other) noexcept;
    CFolderHandle& operator=(CFolderHandle&& other) noexcept;
    CFolderHandle(const CFolderHandle&) = delete;
    CFolderHandle& operator=(const CFolderHandle&) = delete;

    // The folder at path (links on the way to it followed, as for any path
    // its user names); closed when it is missing or no folder.
    static CFolderHandle Open(const std::string& path, const std::optional<LocalUser>& user = std::nullopt);
    // The same, making the folder and its missing parents first.
    static CFolderHandle OpenOrMake(const std::string& path,
                                    const std::optional<LocalUser>& user = std::nullopt);

    // The name of path relative to folder when path lies strictly below it
    // (compared step by step after "." steps and repeated "/" are dropped;
    // a ".." step never lies below; plain paths by their text); false
    // otherwise.
    static bool RelativeName(const std::string& folder, const std::string& path, std::string& relative);

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    const std::optional<LocalUser>& User() const { return m_user; }
    // What the handle and the folders opened from it make from now on is the
    // process's user's alone: files at most 0600, folders 0700.
    void KeepPrivate() { m_creationMask |= 077; }

    // open(2) of the name with the flags (O_CLOEXEC always added) and the
    // mode for a created file, less the handle's creation mask; the
    // descriptor is the caller's to close (through the file handle).
    bool OpenFile(const std::string& name, int flags, CTolvaneFile& file, mode_t mode = 0666) const;
    // The folder of that name as a handle of the same user.
    CFolderHandle OpenFolder(const std::string& name) const;
    // Every missing folder of the name, step by step, with the mode less
    // the handle's creation mask; true when the whole name is a folder
    // afterwards.
    bool MakeFolders(const std::string& name, mode_t mode = 0777) const;
    // One new folder of that name: false (EEXIST) when the name is taken,
    // whatever by.
    bool MakeFolder(const std::string& name, mode_t mode) const;
    // rename(2) of one name to another beneath the folder; what the new name
    // held is replaced (a link there is replaced itself, never followed).
    bool Rename(const std::string& from, const std::string& to) const;
    // rename(2) of a path outside the folder (links on the way to it
    // followed, as for any path its user names) to a name beneath it; what
    // the name held is replaced as by Rename.
    bool MoveIn(const std::string& path, const std::string& name) const;
    // renameat2(RENAME_EXCHANGE) of two names beneath the folder: both must
    // exist, and each takes the other's entry (a link is swapped itself).
    bool Exchange(const std::string& first, const std::string& second) const;
    // link(2) of the open file under a new name beneath the folder; the name
    // must be free (EEXIST otherwise, a link there included), as for a create
    // with O_EXCL.
    bool Link(const CTolvaneFile& file, const std::string& name) const;
    // A file, a link or an empty folder of that name; a link is removed
    // itself.
    bool Remove(const std::string& name) const;
    // The status of the entry itself (a link is reported as a link).
    bool Status(const std::string& name, struct stat& status) const;
    // Whether an entry of the name exists (also a link); false with errno
    // when that cannot be told.
    bool Exists(const std::string& name) const;
    // The entries of the folder of that name ("" for this one), without "."
    // and "..".
    bool List(const std::string& name, std::vector<std::string>& entries) const;

private:
    CFolderHandle(int fd, std::string path, std::optional<LocalUser> user, mode_t creationMask);
    // The parent folder of the name's last step, and that step; the handle
    // itself (fd -1 in parent) when the name has one step.
    int OpenParent(const std::string& name, std::string& leaf) const;
    // operation(folder descriptor, last step) with the user's rights, in the
    // name's parent folder beneath this one; false when that cannot be opened.
    template <typename Operation> bool AtLeaf(const std::string& name, Operation operation) const;
    int OpenBeneath(const std::string& name, int flags, mode_t mode) const;
    // renameat2 with the flags, both names beneath the folder.
    bool RenameBeneath(const std::string& from, const std::string& to, unsigned int flags) const;
    void Close();

    int m_fd = -1;
    std::string m_path;
    std::optional<LocalUser> m_user;
    // The mode bits left out of what is made beneath the folder.
    mode_t m_creationMask = 0;
};
