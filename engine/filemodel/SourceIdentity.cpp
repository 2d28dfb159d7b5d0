/*
 * Turns a stat result into the size and version marks of an upload's source, and compares or
 * completes such marks. Both looks go through LookOf, so a path and an open descriptor are judged
 * alike.
 */
#include "engine/filemodel/SourceIdentity.h"

#include <sys/stat.h>

namespace {

std::int64_t Nanoseconds(const struct timespec& time)
{
    // Two seconds and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

bool Differ(std::int64_t kept, std::int64_t seen)
{
    // Any negative value counts as unknown, so -1 against 42 is no difference, while 41 against 42
    // is.
    return kept >= 0 && seen >= 0 && kept != seen;
}

void FillPart(std::int64_t& kept, std::int64_t seen)
{
    if (kept < 0)
        kept = seen;
}

SourceLook LookOf(bool statted, const struct stat& status)
{
    SourceLook look;
    // A failed stat or a folder leaves found false and the identity all unknown, which Differs
    // from nothing.
    if (!statted || S_ISDIR(status.st_mode))
        return look;
    look.found = true;
    look.regular = S_ISREG(status.st_mode);
    look.size = static_cast<std::uint64_t>(status.st_size);
    look.identity = SourceIdentity::Of(status);
    return look;
}

} // namespace

SourceIdentity SourceIdentity::Of(const struct stat& status)
{
    SourceIdentity identity;
    identity.modificationTime = Nanoseconds(status.st_mtim);
    identity.changeTime = Nanoseconds(status.st_ctim);
    // Kept as the stored integer; an inode past its range reads as none.
    identity.inode = static_cast<std::int64_t>(status.st_ino);
    return identity;
}

bool SourceIdentity::Differs(const SourceIdentity& seen) const
{
    return Differ(modificationTime, seen.modificationTime) || Differ(changeTime, seen.changeTime) ||
           Differ(inode, seen.inode);
}

void SourceIdentity::Fill(const SourceIdentity& seen)
{
    FillPart(modificationTime, seen.modificationTime);
    FillPart(changeTime, seen.changeTime);
    FillPart(inode, seen.inode);
}

SourceLook LookAtSource(const std::string& path)
{
    struct stat status {};
    return LookOf(::stat(path.c_str(), &status) == 0, status);
}

SourceLook LookAtSource(int fd)
{
    struct stat status {};
    // A negative descriptor short-circuits before fstat and reads as not found.
    return LookOf(fd >= 0 && ::fstat(fd, &status) == 0, status);
}
