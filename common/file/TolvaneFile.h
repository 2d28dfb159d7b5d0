#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Thin handle over one POSIX file descriptor. Failures are reported by return
// values only (false, -1 or an empty string); errno is left as the failed
// system call set it.
//
// The handle is a plain value: copies share the descriptor and its file
// position, and neither copying nor destroying closes it. The holder that owns
// the open file calls Close once.
class CTolvaneFile {
public:
    CTolvaneFile();
    // Open with the given open(2) flags, always close-on-exec; on failure the handle stays closed
    // with the path stored.
    CTolvaneFile(const std::string& path, int flags);
    CTolvaneFile(const std::wstring& path, int flags);

    // path is UTF-8 bytes, opened unchanged; the stored wide path drops
    // ill-formed bytes. Does not close a descriptor already held. A created
    // file gets the mode (umask still applies); by default no execute bits,
    // as created files are data, never programs.
    bool Open(const std::string& path, int flags, mode_t mode = 0666);
    bool Open(const std::wstring& path, int flags, mode_t mode = 0666);
    // Takes over a descriptor opened elsewhere (-1: stays closed), as Open
    // would have opened path.
    bool Adopt(int fd, const std::string& path);
    bool IsOpen() const;
    // The descriptor (-1 when closed), for calls that read through it; the
    // handle still owns it.
    int Descriptor() const { return m_fd; }

    // One read(2): count read, 0 at end of file, -1 on failure.
    std::int32_t Read(void* buffer, std::uint32_t size);
    // One write(2): count written (may be short), -1 on failure, 0 for size 0.
    std::int32_t Write(const void* buffer, std::uint32_t size);
    // Writes the whole buffer, looping over short writes; false on failure.
    bool WriteAll(const void* buffer, std::uint64_t size);
    // Writes the whole text, looping over partial writes.
    bool Write(const std::string& text);
    bool Write(const std::wstring& text); // encoded as UTF-8

    // The size of the open file when it is a regular file; false otherwise.
    bool RegularFileSize(std::uint64_t& size) const;

    // The whole buffer at the offset with pwrite(2), retrying short writes;
    // the file position is left alone, so writers at different offsets need
    // no lock between them.
    bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t size);
    // pread(2) until size bytes or the end of the file: the count, -1 on failure.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);

    // lseek: the new position, or -1.
    std::int64_t Seek(std::uint64_t offset, int whence);
    // Sets the size and leaves the position at length.
    bool Truncate(std::uint64_t length);
    // Gives the first length bytes their blocks on disk now, leaving the
    // size as it is (fallocate, FALLOC_FL_KEEP_SIZE); false where the
    // filesystem cannot.
    bool Preallocate(std::uint64_t length);
    // A failed close keeps the descriptor so the holder may try again.
    bool Close();

    // The rest of the file from the current position.
    std::string ReadToString();
    std::wstring ReadToWstring();

    std::wstring GetFilePath() const;

private:
    std::int32_t m_fd = -1;
    // The path as the caller gave it: a file opened by its UTF-8 bytes is
    // converted only when its wide path is asked for, which few callers do,
    // while the readers of many small files open one file each.
    std::string m_utf8Path;
    std::wstring m_widePath;
    bool m_wideGiven = false;
};

// Closes a handle when the scope that opened it ends, whichever way it ends.
class CTolvaneFileCloser {
public:
    explicit CTolvaneFileCloser(CTolvaneFile& file) : m_file(file) {}
    ~CTolvaneFileCloser() { m_file.Close(); }
    CTolvaneFileCloser(const CTolvaneFileCloser&) = delete;
    CTolvaneFileCloser& operator=(const CTolvaneFileCloser&) = delete;

private:
    CTolvaneFile& m_file;
};

// The whole content of the file at the UTF-8 path, read through a
// close-on-exec descriptor; false, with the content empty, when it cannot be
// opened or read.
bool ReadFileContent(const std::string& path, std::string& content);
