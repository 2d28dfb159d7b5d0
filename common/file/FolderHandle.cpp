#include "common/file/FolderHandle.h"

#include <algorithm>

#include "common/log/TolvLog.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A rename or mount beneath the folder while openat2 resolves makes it ask
// for another try.
constexpr int kResolveAttempts = 8;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY;

// The steps of a path, "." and empty steps left out; false for a ".." step.
bool SplitSteps(const std::string& path, std::vector<std::string>& steps)
{
    steps.clear();
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(start, end - start);
        if (step == "..")
            return false;
        if (!step.empty() && step != ".")
            steps.push_back(step);
        start = end + 1;
    }
    return true;
}

// The steps of a name; false (EXDEV) for an absolute name or a ".." step.
bool SplitName(const std::string& name, std::vector<std::string>& steps)
{
    steps.clear();
    if ((!name.empty() && name[0] == '/') || !SplitSteps(name, steps)) {
        errno = EXDEV;
        return false;
    }
    return true;
}

std::string JoinSteps(const std::vector<std::string>& steps, std::size_t count)
{
    std::string joined;
    for (std::size_t i = 0; i < count; ++i)
        joined += (i ? "/" : "") + steps[i];
    return joined.empty() ? std::string(".") : joined;
}

// Closes a descriptor when the scope ends.
class DescriptorCloser {
public:
    explicit DescriptorCloser(int fd = -1) : m_fd(fd) {}
    ~DescriptorCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// ELOOP when the step under the folder is a link (what O_NOFOLLOW with
// O_DIRECTORY or O_PATH reports otherwise), the error as it was otherwise.
void NameLinkError(int folder, const std::string& step)
{
    const int error = errno;
    struct stat status {};
    errno = ::fstatat(folder, step.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)
                ? ELOOP
                : error;
}

// The walk for kernels without openat2: every step opened by itself,
// O_NOFOLLOW, so that no link is ever followed.
int WalkBeneath(int folder, const std::vector<std::string>& steps, int flags, mode_t mode)
{
    DescriptorCloser current;
    int at = folder;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const int next = ::openat(at, steps[i].c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            NameLinkError(at, steps[i]);
            return -1;
        }
        current.Reset(next);
        at = next;
    }
    const std::string last = steps.empty() ? std::string(".") : steps.back();
    DescriptorCloser opened(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (opened.Get() < 0) {
        NameLinkError(at, last);
        return -1;
    }
    // O_PATH with O_NOFOLLOW opens a link itself.
    struct stat status {};
    if (::fstat(opened.Get(), &status) == 0 && S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return opened.Release();
}

int ResolveBeneath(int folder, const std::vector<std::string>& steps, int flags, mode_t mode)
{
    const std::string joined = JoinSteps(steps, steps.size());
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE holds O_DIRECTORY's bit: a folder opened is no file made.
    const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = makes ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, joined.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if (errno == ENOSYS)
            return WalkBeneath(folder, steps, flags, mode);
        if (errno != EAGAIN)
            return -1;
    }
    return -1;
}

// Logs a refused name; errno stays what the refusal set.
void LogRefusal(const std::string& folder, const std::string& name)
{
    const int error = errno;
    if (error == ELOOP || error == EXDEV)
        LogErrorLine("refused beneath " + folder + ": " + name +
                     (error == ELOOP ? " passes through a link" : " leaves the folder"));
    errno = error;
}

// Runs the operation with the user's rights; EPERM when they cannot be
// taken.
template <typename Operation, typename Result>
Result AsUser(const std::optional<LocalUser>& user, Operation operation, Result failure)
{
    Result result = failure;
    int error = EPERM;
    {
        CScopedFileUser fileUser(user);
        if (fileUser.Ok()) {
            result = operation();
            error = errno;
        }
    }
    // The identity given back may not touch what the operation reported.
    errno = error;
    return result;
}

// The mode bits left out of what is made for the user.
mode_t CreationMaskOf(const std::optional<LocalUser>& user)
{
    return user ? user->CreationMask() : 0;
}

} // namespace

bool MakeFolderPath(const std::string& path, mode_t mode)
{
    struct stat status {};
    const auto isFolder = [&] { return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode); };
    if (path.empty() || isFolder())
        return !path.empty();
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), mode);
    ::mkdir(path.c_str(), mode);
    return isFolder();
}

bool OpenFileAsUser(const std::string& path, int flags, const std::optional<LocalUser>& user,
                    CTolvaneFile& file)
{
    const int fd = AsUser(
        user, [&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666 & ~CreationMaskOf(user)); }, -1);
    file.Adopt(fd, path);
    return fd >= 0;
}

bool OpenFileAsUser(const std::wstring& path, int flags, const std::optional<LocalUser>& user,
                    CTolvaneFile& file)
{
    return OpenFileAsUser(WideToUtf8(path), flags, user, file);
}

CFolderHandle::CFolderHandle(int fd, std::string path, std::optional<LocalUser> user, mode_t creationMask)
    : m_fd(fd), m_path(std::move(path)), m_user(std::move(user)), m_creationMask(creationMask)
{
}

CFolderHandle::~CFolderHandle()
{
    Close();
}

CFolderHandle::CFolderHandle(CFolderHandle&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_user(std::move(other.m_user)),
      m_creationMask(other.m_creationMask)
{
    other.m_fd = -1;
}

CFolderHandle& CFolderHandle::operator=(CFolderHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_user = std::move(other.m_user);
        m_creationMask = other.m_creationMask;
        other.m_fd = -1;
    }
    return *this;
}

void CFolderHandle::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

CFolderHandle CFolderHandle::Open(const std::string& path, const std::optional<LocalUser>& user)
{
    const int fd = AsUser(
        user, [&] { return ::open(path.c_str(), kFolderFlags | O_CLOEXEC); }, -1);
    return CFolderHandle(fd, path, user, CreationMaskOf(user));
}

CFolderHandle CFolderHandle::OpenOrMake(const std::string& path, const std::optional<LocalUser>& user)
{
    const int fd = AsUser(
        user,
        [&] {
            // An existing folder is the answer: opened first, it costs no
            // look of its own, as a download opens it once per file. A
            // missing one is made as any path its user names.
            const int found = ::open(path.c_str(), kFolderFlags | O_CLOEXEC);
            if (found >= 0 || errno != ENOENT)
                return found;
            MakeFolderPath(path, 0777 & ~CreationMaskOf(user));
            return ::open(path.c_str(), kFolderFlags | O_CLOEXEC);
        },
        -1);
    return CFolderHandle(fd, path, user, CreationMaskOf(user));
}

bool IsPlainAbsolutePath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || (path.size() > 1 && path.back() == '/'))
        return false;
    std::size_t start = 1;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::size_t length = end - start;
        if (length == 0 || (length == 1 && path[start] == '.') ||
            (length == 2 && path[start] == '.' && path[start + 1] == '.'))
            return false;
        start = end + 1;
    }
    return true;
}

bool ComparePlainPaths(std::string_view folder, std::string_view path, bool& below, std::string& relative)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (!IsPlainAbsolutePath(folder) || !IsPlainAbsolutePath(path))
        return false;
    const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
    below = path.size() > start && path.compare(0, start - 1, folder.substr(0, start - 1)) == 0 &&
            path[start - 1] == '/';
    if (below)
        relative = std::string(path.substr(start));
    return true;
}

bool CFolderHandle::RelativeName(const std::string& folder, const std::string& path, std::string& relative)
{
    // The common case without splitting both into steps, which cost as much
    // as the file operation the name is for.
    bool below = false;
    if (ComparePlainPaths(folder, path, below, relative))
        return below;
    std::vector<std::string> base, full;
    if (folder.empty() || path.empty() || (folder[0] == '/') != (path[0] == '/') ||
        !SplitSteps(folder, base) || !SplitSteps(path, full) || full.size() <= base.size())
        return false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (base[i] != full[i])
            return false;
    }
    relative.clear();
    for (std::size_t i = base.size(); i < full.size(); ++i)
        relative += (i > base.size() ? "/" : "") + full[i];
    return true;
}

int CFolderHandle::OpenBeneath(const std::string& name, int flags, mode_t mode) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    std::vector<std::string> steps;
    if (!SplitName(name, steps)) {
        LogRefusal(m_path, name);
        return -1;
    }
    const int fd = AsUser(
        m_user, [&] { return ResolveBeneath(m_fd, steps, flags, mode); }, -1);
    if (fd < 0)
        LogRefusal(m_path, name);
    return fd;
}

int CFolderHandle::OpenParent(const std::string& name, std::string& leaf) const
{
    std::vector<std::string> steps;
    if (!SplitName(name, steps)) {
        LogRefusal(m_path, name);
        return -2;
    }
    if (steps.empty()) {
        errno = EINVAL;
        return -2;
    }
    leaf = steps.back();
    if (steps.size() == 1)
        return -1;
    steps.pop_back();
    const int fd = OpenBeneath(JoinSteps(steps, steps.size()), kFolderFlags, 0);
    return fd < 0 ? -2 : fd;
}

template <typename Operation> bool CFolderHandle::AtLeaf(const std::string& name, Operation operation) const
{
    std::string leaf;
    const int parent = OpenParent(name, leaf);
    if (parent == -2)
        return false;
    DescriptorCloser closeParent(parent);
    const int at = parent < 0 ? m_fd : parent;
    return AsUser(
        m_user, [&] { return operation(at, leaf); }, false);
}

bool CFolderHandle::OpenFile(const std::string& name, int flags, CTolvaneFile& file, mode_t mode) const
{
    const int fd = OpenBeneath(name, flags, mode & ~m_creationMask);
    file.Adopt(fd, m_path + "/" + name);
    return fd >= 0;
}

CFolderHandle CFolderHandle::OpenFolder(const std::string& name) const
{
    const int fd = OpenBeneath(name, kFolderFlags, 0);
    return CFolderHandle(fd, fd < 0 ? std::string() : m_path + "/" + name, m_user, m_creationMask);
}

bool CFolderHandle::MakeFolders(const std::string& name, mode_t mode) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    std::vector<std::string> steps;
    if (!SplitName(name, steps)) {
        LogRefusal(m_path, name);
        return false;
    }
    const bool made = AsUser(
        m_user,
        [&] {
            DescriptorCloser current;
            int at = m_fd;
            for (const std::string& step : steps) {
                if (::mkdirat(at, step.c_str(), mode & ~m_creationMask) != 0 && errno != EEXIST)
                    return false;
                const int next = ::openat(at, step.c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0) {
                    NameLinkError(at, step);
                    return false;
                }
                current.Reset(next);
                at = next;
            }
            return true;
        },
        false);
    if (!made)
        LogRefusal(m_path, name);
    return made;
}

bool CFolderHandle::MakeFolder(const std::string& name, mode_t mode) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return AtLeaf(name,
                  [&](int at, const std::string& leaf) { return ::mkdirat(at, leaf.c_str(), mode) == 0; });
}

bool CFolderHandle::Rename(const std::string& from, const std::string& to) const
{
    return RenameBeneath(from, to, 0);
}

bool CFolderHandle::Exchange(const std::string& first, const std::string& second) const
{
    return RenameBeneath(first, second, RENAME_EXCHANGE);
}

bool CFolderHandle::RenameBeneath(const std::string& from, const std::string& to, unsigned int flags) const
{
    std::string fromLeaf, toLeaf;
    const int fromParent = OpenParent(from, fromLeaf);
    if (fromParent == -2)
        return false;
    DescriptorCloser closeFrom(fromParent);
    const int toParent = OpenParent(to, toLeaf);
    if (toParent == -2)
        return false;
    DescriptorCloser closeTo(toParent);
    return AsUser(
        m_user,
        [&] {
            return ::renameat2(fromParent < 0 ? m_fd : fromParent, fromLeaf.c_str(),
                               toParent < 0 ? m_fd : toParent, toLeaf.c_str(), flags) == 0;
        },
        false);
}

bool CFolderHandle::MoveIn(const std::string& path, const std::string& name) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return AtLeaf(name, [&](int at, const std::string& leaf) {
        return ::renameat(AT_FDCWD, path.c_str(), at, leaf.c_str()) == 0;
    });
}

bool CFolderHandle::Link(const CTolvaneFile& file, const std::string& name) const
{
    if (!file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    // The file is named through its descriptor's entry in /proc, which the
    // process may follow to its own open files; linking the descriptor
    // itself (AT_EMPTY_PATH) would need a privilege.
    const std::string source = "/proc/self/fd/" + std::to_string(file.Descriptor());
    return AtLeaf(name, [&](int at, const std::string& leaf) {
        return ::linkat(AT_FDCWD, source.c_str(), at, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

bool CFolderHandle::Remove(const std::string& name) const
{
    return AtLeaf(name, [](int at, const std::string& leaf) {
        if (::unlinkat(at, leaf.c_str(), 0) == 0)
            return true;
        return (errno == EISDIR || errno == EPERM) && ::unlinkat(at, leaf.c_str(), AT_REMOVEDIR) == 0;
    });
}

bool CFolderHandle::Status(const std::string& name, struct stat& status) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    std::vector<std::string> steps;
    if (!SplitName(name, steps))
        return false;
    if (steps.empty())
        return AsUser(
            m_user, [&] { return ::fstat(m_fd, &status) == 0; }, false);
    return AtLeaf(name, [&](int at, const std::string& leaf) {
        return ::fstatat(at, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

bool CFolderHandle::Exists(const std::string& name) const
{
    struct stat status {};
    if (Status(name, status))
        return true;
    if (errno == ENOENT)
        errno = 0;
    return false;
}

bool CFolderHandle::List(const std::string& name, std::vector<std::string>& entries) const
{
    entries.clear();
    const int fd = OpenBeneath(name, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return false;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            entries.push_back(entryName);
    }
    const int error = errno;
    ::closedir(folder);
    errno = error;
    return error == 0;
}
