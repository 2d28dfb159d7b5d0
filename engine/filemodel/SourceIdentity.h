#pragma once

// Which version of an upload's source a look at it found. Beside the size,
// its modification time, its inode's change time and its inode: a rewrite
// of the same size moves the change time even where the modification time
// is put back (as copy tools do, which cannot put the change time back),
// and a file put in its place is another inode. A part not known (-1, as
// rows stored before it was kept read) is not compared.

#include <cstdint>
#include <string>

struct stat;

struct SourceIdentity {
    // Nanoseconds since the epoch.
    std::int64_t modificationTime = -1;
    std::int64_t changeTime = -1;
    std::int64_t inode = -1;

    static SourceIdentity Of(const struct stat& status);
    // Whether the version seen is another one: a part known to both differs.
    bool Differs(const SourceIdentity& seen) const;
    // Takes the parts not known here from the version seen.
    void Fill(const SourceIdentity& seen);
};

// A look at a source: whether anything but a folder was found (and whether
// a regular file), and its size and identity then.
struct SourceLook {
    bool found = false;
    bool regular = false;
    std::uint64_t size = 0;
    SourceIdentity identity;
};

// At the path (following links), or at the open descriptor.
SourceLook LookAtSource(const std::string& path);
SourceLook LookAtSource(int fd);
