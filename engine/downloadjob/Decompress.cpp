#include "engine/downloadjob/Decompress.h"

#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kUnzipChunk = 1048576;

// Every entry that is not made is logged with its name and the reason; the
// first failure is the unpacking's outcome.
class UnpackFailures {
public:
    explicit UnpackFailures(std::string archive) : m_archive(std::move(archive)) {}
    void Entry(UnpackFailure kind, const std::string& name, const std::string& why)
    {
        CTolvLog().Write(LOG_LEVEL_ERROR, "unzip: entry " + name + " of " + m_archive + " not made: " + why + "\r\n",
                         1);
        Note(kind);
    }
    // The system's text for the errno that the failed call left.
    void EntryErrno(UnpackFailure kind, const std::string& name, int error) { Entry(kind, name, std::strerror(error)); }
    void Archive(const std::string& why)
    {
        CTolvLog().Write(LOG_LEVEL_ERROR, "unzip: " + m_archive + " cannot be read: " + why + "\r\n", 1);
        Note(UnpackFailure::ArchiveUnreadable);
    }
    UnpackFailure First() const { return m_first; }

private:
    void Note(UnpackFailure kind)
    {
        if (m_first == UnpackFailure::None)
            m_first = kind;
    }
    std::string m_archive;
    UnpackFailure m_first = UnpackFailure::None;
};

// Owns the open archive.
class ZipReader {
public:
    explicit ZipReader(const std::string& path) : m_file(unzOpen64(path.c_str())) {}
    ~ZipReader()
    {
        if (m_file)
            unzClose(m_file);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    unzFile get() const { return m_file; }

private:
    unzFile m_file;
};

// Owns the entry opened for reading.
class ZipEntryReader {
public:
    explicit ZipEntryReader(unzFile file) : m_file(file), m_open(unzOpenCurrentFile(file) == UNZ_OK) {}
    ~ZipEntryReader()
    {
        if (m_open)
            unzCloseCurrentFile(m_file);
    }
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;
    bool IsOpen() const { return m_open; }
    int Read(std::vector<char>& buffer) { return unzReadCurrentFile(m_file, buffer.data(), buffer.size()); }

private:
    unzFile m_file;
    bool m_open;
};

// The entry's place below the destination with "." and ".." resolved; empty
// when it would leave the destination (or names nothing).
fs::path TargetOf(const fs::path& destination, const std::string& name)
{
    fs::path relative;
    for (const fs::path& part : fs::path(name)) {
        const std::string text = part.string();
        if (text.empty() || text == "/" || text == ".")
            continue;
        if (text == "..") {
            if (relative.empty())
                return fs::path();
            relative = relative.parent_path();
            continue;
        }
        relative /= part;
    }
    if (relative.empty())
        return fs::path();
    return destination / relative;
}

// True when some existing folder between the destination and the target is
// a link: writing there would reach outside.
bool PassesThroughLink(const fs::path& destination, const fs::path& target)
{
    fs::path walked = destination;
    const fs::path relative = target.lexically_relative(destination);
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        walked /= *part;
        boost::system::error_code error;
        const fs::file_status status = fs::symlink_status(walked, error);
        if (status.type() == fs::file_not_found)
            return false;
        if (error || fs::is_symlink(status))
            return true;
    }
    return false;
}

// The folder exists or was made with its missing parents; the reason it
// was not, in error.
bool MakeFolders(const fs::path& folder, boost::system::error_code& error)
{
    if (fs::is_directory(fs::symlink_status(folder, error)))
        return true;
    fs::create_directories(folder, error);
    return !error;
}

// The entry's bytes into a regular file at the target: false ends the
// unpacking (a read error of the archive).
bool WriteEntry(ZipEntryReader& entry, const fs::path& target, const std::string& name, UnpackFailures& failures)
{
    // No link is followed and no folder written into; a regular file that
    // is there already is replaced by the entry's bytes.
    CTolvaneFile out(target.string(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
    const CTolvaneFileCloser closer(out);
    if (!out.IsOpen() || !out.Truncate(0)) {
        failures.EntryErrno(UnpackFailure::FileNotMade, name, errno);
        return true;
    }
    std::vector<char> buffer(kUnzipChunk);
    for (;;) {
        const int read = entry.Read(buffer);
        if (read < 0) {
            failures.Archive("the data of entry " + name + " cannot be read");
            return false;
        }
        if (read == 0)
            return true;
        if (out.Write(buffer.data(), static_cast<std::uint32_t>(read)) != read) {
            // A short write leaves errno as it was: the disk is full then.
            failures.EntryErrno(UnpackFailure::WriteFailed, name, errno != 0 ? errno : ENOSPC);
            return true;
        }
    }
}

} // namespace

UnpackFailure Decompress(const std::wstring& archivePath, const std::wstring& destinationFolder)
{
    const std::string archive = WideToUtf8(archivePath);
    UnpackFailures failures(archive);
    boost::system::error_code error;
    if (!fs::exists(archive, error) || error) {
        failures.Archive(error ? error.message() : std::strerror(ENOENT));
        return failures.First();
    }
    ZipReader reader(archive);
    if (!reader.get()) {
        failures.Archive("not a ZIP archive");
        return failures.First();
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(reader.get(), &global) != UNZ_OK) {
        failures.Archive("no archive directory");
        return failures.First();
    }
    if (global.number_entry == 0)
        return failures.First();
    const fs::path destination = fs::path(WideToUtf8(destinationFolder)).lexically_normal();
    if (unzGoToFirstFile(reader.get()) != UNZ_OK) {
        failures.Archive("no first entry");
        return failures.First();
    }
    const auto unreadableEntry = [&] {
        failures.Archive("an entry's information cannot be read");
        return failures.First();
    };
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(reader.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return unreadableEntry();
        // Names of any length are read whole.
        std::vector<char> nameBuffer(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(reader.get(), &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            return unreadableEntry();
        const std::string rawName(nameBuffer.data(), info.size_filename);
        const std::string name = WideToUtf8(Utf8ToWide(rawName));
        const bool folderEntry = !name.empty() && name.back() == '/';
        const fs::path target = TargetOf(destination, name);
        const UnpackFailure notMade = folderEntry ? UnpackFailure::FolderNotMade : UnpackFailure::FileNotMade;
        if (target.empty()) {
            failures.Entry(notMade, name, "outside the destination folder");
        } else if (PassesThroughLink(destination, target)) {
            failures.Entry(notMade, name, "a link in its place");
        } else {
            const fs::file_status status = fs::symlink_status(target, error);
            if (folderEntry) {
                if (fs::exists(status) && !fs::is_directory(status))
                    failures.Entry(notMade, name, "something else in its place");
                else if (!MakeFolders(target, error))
                    failures.Entry(notMade, name, error.message());
            } else if (fs::is_directory(status) || fs::is_symlink(status) ||
                       (fs::exists(status) && !fs::is_regular_file(status))) {
                failures.Entry(notMade, name, "a link or a folder in its place");
            } else if (!MakeFolders(target.parent_path(), error)) {
                failures.Entry(UnpackFailure::FolderNotMade, name, error.message());
            } else {
                ZipEntryReader entry(reader.get());
                if (!entry.IsOpen()) {
                    failures.Archive("entry " + name + " cannot be opened");
                    return failures.First();
                }
                if (!WriteEntry(entry, target, name, failures))
                    return failures.First();
            }
        }
        if (index + 1 < global.number_entry && unzGoToNextFile(reader.get()) != UNZ_OK) {
            failures.Archive("the entry after " + name + " cannot be found");
            return failures.First();
        }
    }
    return failures.First();
}

