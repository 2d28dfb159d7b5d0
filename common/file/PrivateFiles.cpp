#include "common/file/PrivateFiles.h"

#include "common/file/FolderHandle.h"
#include "common/system/ScopedFileUser.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The mode the open entry keeps, when it is a folder or a regular file.
void Tighten(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return;
    const mode_t most = S_ISDIR(status.st_mode)   ? kPrivateFolderMode
                        : S_ISREG(status.st_mode) ? kPrivateFileMode
                                                  : 0;
    const mode_t mode = status.st_mode & 07777;
    if (most != 0 && (mode & ~most) != 0)
        ::fchmod(fd, mode & most);
}

// Opened for its mode only: a folder or a regular file, never through a
// link, never waiting on a pipe.
constexpr int kModeOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// What stands under a folder's name.
enum class NamedEntry {
    Own,     // a folder of the process's user
    Foreign, // another user's entry, or a link
    Failed,  // nothing could be made, or a file of the process's own
};

// The process's own folder of that name beneath the parent, made when
// missing and tightened; closed when something else stands there.
CFolderHandle OwnFolderAt(const CFolderHandle& parent, const std::string& name, NamedEntry& entry)
{
    entry = NamedEntry::Failed;
    // A second look when another made the name between the first and the make.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CFolderHandle folder = parent.OpenFolder(name);
        if (folder.IsOpen()) {
            struct stat status {};
            if (!folder.Status("", status))
                return CFolderHandle();
            if (status.st_uid != ::geteuid()) {
                entry = NamedEntry::Foreign;
                return CFolderHandle();
            }
            CTolvaneFile readable;
            if (folder.OpenFile(".", O_RDONLY | O_DIRECTORY, readable)) {
                Tighten(readable.Descriptor());
                readable.Close();
            }
            entry = NamedEntry::Own;
            return folder;
        }
        const int error = errno;
        if (error == ENOENT) {
            if (parent.MakeFolder(name, kPrivateFolderMode) || errno == EEXIST)
                continue;
            return CFolderHandle();
        }
        struct stat status {};
        if (error == ELOOP || (parent.Status(name, status) && status.st_uid != ::geteuid()))
            entry = NamedEntry::Foreign;
        errno = error;
        return CFolderHandle();
    }
    return CFolderHandle();
}

// Six characters no one can name ahead.
std::string RandomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace

CFolderHandle OpenOwnPrivateFolder(const CFolderHandle& parent, const std::string& name)
{
    CScopedProcessFiles processFiles;
    NamedEntry entry = NamedEntry::Failed;
    CFolderHandle folder = OwnFolderAt(parent, name, entry);
    if (entry != NamedEntry::Foreign)
        return folder;
    const std::string mine = name + "-" + std::to_string(::geteuid());
    folder = OwnFolderAt(parent, mine, entry);
    if (entry != NamedEntry::Foreign)
        return folder;
    constexpr int kFreshAttempts = 16;
    for (int attempt = 0; attempt < kFreshAttempts; ++attempt) {
        const std::string suffix = RandomSuffix();
        if (suffix.empty())
            break;
        const std::string fresh = mine + "-" + suffix;
        if (!parent.MakeFolder(fresh, kPrivateFolderMode)) {
            if (errno == EEXIST)
                continue;
            return CFolderHandle();
        }
        folder = OwnFolderAt(parent, fresh, entry);
        return entry == NamedEntry::Own ? std::move(folder) : CFolderHandle();
    }
    errno = EEXIST;
    return CFolderHandle();
}

bool MakePrivateFolders(const std::string& path)
{
    CScopedProcessFiles processFiles;
    return MakeFolderPath(path, kPrivateFolderMode);
}

void MakePrivate(const std::string& path)
{
    CScopedProcessFiles processFiles;
    // A folder is reached as any configured path, links on the way followed;
    // a file only when it is no link itself.
    int fd = ::open(path.c_str(), (kModeOpenFlags & ~O_NOFOLLOW) | O_DIRECTORY | O_CLOEXEC);
    const bool folder = fd >= 0;
    struct stat status {};
    if (!folder && errno == ENOTDIR && ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        fd = ::open(path.c_str(), kModeOpenFlags | O_CLOEXEC);
    if (fd < 0)
        return;
    Tighten(fd);
    ::close(fd);
    if (!folder)
        return;
    const CFolderHandle root = CFolderHandle::Open(path);
    if (!root.IsOpen())
        return;
    std::vector<std::string> folders = {""};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> entries;
        if (!root.List(folder, entries))
            continue;
        for (const std::string& entry : entries) {
            const std::string name = folder.empty() ? entry : folder + "/" + entry;
            struct stat status {};
            if (!root.Status(name, status) || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)))
                continue;
            CTolvaneFile file;
            if (!root.OpenFile(name, kModeOpenFlags, file))
                continue;
            Tighten(file.Descriptor());
            file.Close();
            if (S_ISDIR(status.st_mode))
                folders.push_back(name);
        }
    }
}
