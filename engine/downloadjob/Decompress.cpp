#include "engine/downloadjob/Decompress.h"

#include "common/file/FolderHandle.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kUnzipChunk = 1048576;

// Every entry that is not made is logged with its name and the reason, in
// one line for the archive however many there are; the first failure is the
// unpacking's outcome.
class UnpackFailures {
public:
    explicit UnpackFailures(std::string archive)
        : m_archive(std::move(archive)), m_entries(L"entries of " + Utf8ToWide(m_archive) + L" not made",
                                                   [](const std::wstring& line) { LogErrorLine(line); })
    {
    }
    void Entry(UnpackFailure kind, const std::string& name, const std::string& why)
    {
        m_entries.Add(
            Utf8ToWide("unzip: entry " + LogExcerpt(name) + " of " + m_archive + " not made: " + why));
        Note(kind);
    }
    // The system's text for the errno that the failed call left.
    void EntryErrno(UnpackFailure kind, const std::string& name, int error)
    {
        Entry(kind, name, std::strerror(error));
    }
    void Archive(const std::string& why)
    {
        LogErrorLine("unzip: " + m_archive + " cannot be read: " + why);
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
    CEntryRejections m_entries;
    UnpackFailure m_first = UnpackFailure::None;
};

// The archive's reader opens a copy of a descriptor that is open already,
// never a path.
voidpf OpenDescriptorCopy(voidpf opaque, const void*, int)
{
    const int copy = ::fcntl(*static_cast<int*>(opaque), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    FILE* stream = ::fdopen(copy, "rb");
    if (stream == nullptr)
        ::close(copy);
    return stream;
}

// Owns the open archive, read from the descriptor.
class ZipReader {
public:
    explicit ZipReader(int descriptor) : m_descriptor(descriptor)
    {
        zlib_filefunc64_def functions;
        fill_fopen64_filefunc(&functions);
        functions.zopen64_file = OpenDescriptorCopy;
        functions.opaque = &m_descriptor;
        m_file = unzOpen2_64("", &functions);
    }
    ~ZipReader()
    {
        if (m_file)
            unzClose(m_file);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    unzFile get() const { return m_file; }

private:
    int m_descriptor;
    unzFile m_file = nullptr;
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

// The entry's name below the destination with "." and ".." resolved;
// empty when it would leave the destination (or names nothing).
std::string TargetOf(const std::string& name)
{
    fs::path relative;
    for (const fs::path& part : fs::path(name)) {
        const std::string text = part.string();
        if (text.empty() || text == "/" || text == ".")
            continue;
        if (text == "..") {
            if (relative.empty())
                return std::string();
            relative = relative.parent_path();
            continue;
        }
        relative /= part;
    }
    return relative.string();
}

std::string ParentEntryOf(const std::string& name)
{
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Why a name beneath the destination was refused: a link on the way (never
// followed), or the system's text.
std::string RefusalOf(int error)
{
    return error == ELOOP ? std::string("a link in its place") : std::string(std::strerror(error));
}

// The entry's bytes into a regular file at the target: false ends the
// unpacking (a read error of the archive).
bool WriteEntry(ZipEntryReader& entry, const CFolderHandle& destination, const std::string& target,
                const std::string& name, UnpackFailures& failures)
{
    // No link is followed and no folder written into; a regular file that
    // is there already is replaced by the entry's bytes.
    CTolvaneFile out;
    destination.OpenFile(target, O_RDWR | O_CREAT, out);
    const CTolvaneFileCloser closer(out);
    if (!out.IsOpen() || !out.Truncate(0)) {
        failures.Entry(UnpackFailure::FileNotMade, name, RefusalOf(errno));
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

// The archive: beneath the destination when it lies there (a downloaded
// file), else by its path; with the user's rights either way.
bool OpenArchive(const CFolderHandle& destination, const std::string& archive, CTolvaneFile& file)
{
    std::string name;
    if (CFolderHandle::RelativeName(destination.Path(), archive, name))
        return destination.OpenFile(name, O_RDONLY, file);
    return OpenFileAsUser(archive, O_RDONLY, destination.User(), file);
}

} // namespace

UnpackFailure Decompress(const std::wstring& archivePath, const std::wstring& destinationFolder,
                         const std::optional<LocalUser>& user)
{
    const std::string archive = WideToUtf8(archivePath);
    UnpackFailures failures(archive);
    const CFolderHandle destination =
        CFolderHandle::Open(fs::path(WideToUtf8(destinationFolder)).lexically_normal().string(), user);
    if (!destination.IsOpen()) {
        failures.EntryErrno(UnpackFailure::FolderNotMade, destination.Path(), errno);
        return failures.First();
    }
    CTolvaneFile archiveFile;
    if (!OpenArchive(destination, archive, archiveFile)) {
        failures.Archive(std::strerror(errno));
        return failures.First();
    }
    const CTolvaneFileCloser closeArchive(archiveFile);
    ZipReader reader(archiveFile.Descriptor());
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
        if (unzGetCurrentFileInfo64(reader.get(), &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return unreadableEntry();
        const std::string rawName(nameBuffer.data(), info.size_filename);
        const std::string name = WideToUtf8(Utf8ToWide(rawName));
        const bool folderEntry = !name.empty() && name.back() == '/';
        const std::string target = TargetOf(name);
        const UnpackFailure notMade = folderEntry ? UnpackFailure::FolderNotMade : UnpackFailure::FileNotMade;
        struct stat status {};
        const bool present = !target.empty() && destination.Status(target, status);
        // Only a link on the way is refused here; a file on the way
        // (ENOTDIR) leaves the entry's folder unmade, reported below.
        const int statusError = present ? 0 : errno;
        if (target.empty()) {
            failures.Entry(notMade, name, "outside the destination folder");
        } else if (statusError == ELOOP) {
            failures.Entry(notMade, name, "a link in its place");
        } else if (folderEntry) {
            if (present && !S_ISDIR(status.st_mode))
                failures.Entry(notMade, name, "something else in its place");
            else if (!destination.MakeFolders(target))
                failures.Entry(notMade, name, RefusalOf(errno));
        } else if (present && !S_ISREG(status.st_mode)) {
            failures.Entry(notMade, name, "a link or a folder in its place");
        } else if (!destination.MakeFolders(ParentEntryOf(target))) {
            failures.Entry(UnpackFailure::FolderNotMade, name, RefusalOf(errno));
        } else {
            ZipEntryReader entry(reader.get());
            if (!entry.IsOpen()) {
                failures.Archive("entry " + name + " cannot be opened");
                return failures.First();
            }
            if (!WriteEntry(entry, destination, target, name, failures))
                return failures.First();
        }
        if (index + 1 < global.number_entry && unzGoToNextFile(reader.get()) != UNZ_OK) {
            failures.Archive("the entry after " + name + " cannot be found");
            return failures.First();
        }
    }
    return failures.First();
}
