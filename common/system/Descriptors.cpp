#include "common/system/Descriptors.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFirstInherited = 3;

// close_range(2) over [first, last]; false when the kernel has none.
bool CloseRange(unsigned int first, unsigned int last)
{
    if (first > last)
        return true;
#ifdef SYS_close_range
    return ::syscall(SYS_close_range, first, last, 0) == 0;
#else
    return false;
#endif
}

// The decimal descriptor number a directory entry names; -1 for others.
int EntryNumber(const char* name)
{
    if (name[0] == '\0')
        return -1;
    long value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 100000000)
            return -1;
        value = value * 10 + (*c - '0');
    }
    return static_cast<int>(value);
}

// Calls act with every descriptor above the standard streams that
// /proc/self/fd lists (but the listing's own), read with getdents64 into a
// buffer on the stack: no allocation, so that a child between fork and exec
// may use it. False without /proc.
template <typename Act> bool ForEachListedDescriptor(Act act)
{
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = buffer + offset;
            std::uint16_t length = 0;
            __builtin_memcpy(&length, record + 16, sizeof length);
            const int fd = EntryNumber(record + 19);
            if (fd >= kFirstInherited && fd != folder)
                act(fd);
            offset += length;
        }
    }
    ::close(folder);
    return true;
}

} // namespace

bool SetCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return false;
    return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void MarkDescriptorsCloseOnExec()
{
    ForEachListedDescriptor([](int fd) { SetCloseOnExec(fd); });
}

void CloseInheritedDescriptors(int keep)
{
    const int saved = errno;
    const unsigned int first = kFirstInherited;
    const unsigned int last = ~0U;
    bool closed;
    if (keep >= kFirstInherited) {
        const unsigned int kept = static_cast<unsigned int>(keep);
        closed = CloseRange(first, kept - 1) && CloseRange(kept + 1, last);
    } else {
        closed = CloseRange(first, last);
    }
    if (!closed && !ForEachListedDescriptor([keep](int fd) {
            if (fd != keep)
                ::close(fd);
        })) {
        // Neither close_range nor /proc: every number up to the limit.
        struct rlimit limit {};
        const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? limit.rlim_cur
                               : 65536;
        for (rlim_t fd = kFirstInherited; fd < end; ++fd)
            if (static_cast<int>(fd) != keep)
                ::close(static_cast<int>(fd));
    }
    errno = saved;
}
