// Copy and cut of a list of files and folders into one destination folder,
// the work of the "copyFiles" and "cutFiles" commands of both programs. The
// whole list is worked through on the caller's thread; the reply counts what
// was done and lists one error entry per failed item.

#include "common/file/FileListCopy.h"

#include "common/file/FolderHandle.h"
#include "common/json/JsonWriter.h"
#include "common/system/FileCheck.h"
#include "common/system/PathChecks.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using ErrorCode = boost::system::error_code;

std::string Joined(const std::string& folder, const std::string& name)
{
    return AppendPathToString(folder, name);
}

// A trailing "/" goes when another "/" comes before it; a bare name gets one.
std::string NormalisedItem(std::string item)
{
    if (item.empty())
        return item;
    const std::string::size_type slash = item.find('/');
    if (slash == std::string::npos)
        return item + "/";
    if (item.back() == '/' && slash != item.size() - 1)
        item.pop_back();
    return item;
}

std::string LastElement(const std::string& item)
{
    return fs::path(item).filename().string();
}

// True when the destination folder is the item or lies inside it: the walk
// would meet what it has just written.
bool DestinationInsideItem(const std::string& item, const std::string& dest)
{
    ErrorCode error;
    const fs::path itemPath = fs::canonical(item, error);
    if (error)
        return false;
    fs::path destPath = fs::canonical(dest, error);
    if (error)
        return false;
    for (; !destPath.empty(); destPath = destPath.parent_path()) {
        if (destPath == itemPath)
            return true;
        if (destPath == destPath.root_path())
            break;
    }
    return false;
}

// One entry of a folder tree: its path and its folder relative to the item.
struct TreeEntry {
    fs::path path;
    std::string rel;
};

// The item's tree, depth first, a folder before its contents, links to
// folders not entered. False when the walk could not go on.
bool ListTree(const fs::path& item, std::vector<TreeEntry>& entries)
{
    ErrorCode error;
    fs::recursive_directory_iterator walk(item, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    // The names of the folders between the item and the entry, by the walk's
    // depth: no need to ask the disk how the entry relates to the item.
    std::vector<std::string> folders;
    while (!error && walk != end) {
        folders.resize(static_cast<std::size_t>(walk.depth()));
        std::string rel;
        for (const std::string& folder : folders)
            rel += (rel.empty() ? "" : "/") + folder;
        entries.push_back({walk->path(), std::move(rel)});
        folders.push_back(walk->path().filename().string()); // for what lies inside it
        walk.increment(error);
    }
    return !error;
}

class ReplyBuilder {
public:
    ReplyBuilder() : m_info(rapidjson::kArrayType), m_errors(rapidjson::kArrayType) {}

    rapidjson::Document::AllocatorType& Allocator() { return m_document.GetAllocator(); }
    rapidjson::Value Text(const std::string& text) { return rapidjson::Value(text.c_str(), Allocator()); }

    void AddFileInfo(const std::string& name, std::uint64_t size)
    {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("name", Text(name), Allocator());
        entry.AddMember("size", size, Allocator());
        entry.AddMember("isFolder", false, Allocator());
        m_info.PushBack(entry, Allocator());
    }
    void AddFolderInfo(const std::string& name)
    {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("name", Text(name), Allocator());
        entry.AddMember("isFolder", true, Allocator());
        m_info.PushBack(entry, Allocator());
    }
    void AddItemError(const std::string& item, const std::string& dest, const char* errorType)
    {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("src", Text(item), Allocator());
        entry.AddMember("dest", Text(dest), Allocator());
        entry.AddMember("errorType", rapidjson::StringRef(errorType), Allocator());
        Fail(entry);
    }
    void AddDestError(const std::string& dest, const char* errorType)
    {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("dest", Text(dest), Allocator());
        entry.AddMember("errorType", rapidjson::StringRef(errorType), Allocator());
        Fail(entry);
    }

    // {"value","succeededFileCount","totalFileCount"[,"info"][,"error"]}.
    std::string CountReply(bool withInfo)
    {
        m_document.SetObject();
        m_document.AddMember("value", m_ok, Allocator());
        m_document.AddMember("succeededFileCount", succeeded, Allocator());
        m_document.AddMember("totalFileCount", total, Allocator());
        if (withInfo)
            m_document.AddMember("info", m_info, Allocator());
        if (!m_ok)
            m_document.AddMember("error", m_errors, Allocator());
        return WriteJson(m_document);
    }

    std::uint64_t succeeded = 0;
    std::uint64_t total = 0;

private:
    void Fail(rapidjson::Value& entry)
    {
        m_errors.PushBack(entry, Allocator());
        m_ok = false;
    }

    rapidjson::Document m_document;
    rapidjson::Value m_info;
    rapidjson::Value m_errors;
    bool m_ok = true;
};

// One item's error entry: only the first error of an item is reported.
class ItemErrors {
public:
    ItemErrors(ReplyBuilder& reply, const std::string& item, const std::string& dest)
        : m_reply(reply), m_item(item), m_dest(dest)
    {
    }
    void Add(const char* errorType)
    {
        if (!m_reported)
            m_reply.AddItemError(m_item, m_dest, errorType);
        m_reported = true;
    }

private:
    ReplyBuilder& m_reply;
    const std::string& m_item;
    const std::string& m_dest;
    bool m_reported = false;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when the close reported an error (data not written).
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

ErrorCode LastError()
{
    return ErrorCode(errno, boost::system::system_category());
}

// The bytes of one open file into another: in the kernel where it can, else
// through a buffer.
bool CopyBytes(int in, int out, ErrorCode& error)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            error = LastError();
            return false;
        }
        break; // not between these files: copy what is left by hand
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                error = LastError();
                return false;
            }
            done += put;
        }
    }
}

// The destination folder, held open: every file and folder a copy or a move
// makes in it is reached beneath it, with the rights the calling thread has,
// never through a link planted there. A step that would pass one is refused
// (ELOOP) and changes nothing, so whoever else may write the folder cannot
// lead the work outside it. Names are relative to the folder.
class Destination {
public:
    explicit Destination(const std::string& path) : m_path(path), m_folder(CFolderHandle::Open(path)) {}

    const std::string& Path() const { return m_path; }
    std::string Beneath(const std::string& name) const { return Joined(m_path, name); }

    // Whether an entry of any kind (a link too) has the name.
    bool Has(const std::string& name, ErrorCode& error) const
    {
        if (m_folder.Exists(name))
            return true;
        if (errno != 0)
            error = LastError();
        return false;
    }
    // The name and its missing folders, as folders. Like the file system
    // calls, these set the error and clear it on success.
    bool MakeFolders(const std::string& name, ErrorCode& error) const
    {
        error.clear();
        if (m_folder.MakeFolders(name))
            return true;
        error = LastError();
        return false;
    }
    // Whether the name is the source itself (the entry, never what a link
    // there points to).
    bool IsSource(const fs::path& source, const std::string& name, ErrorCode& error) const
    {
        struct stat there {};
        struct stat own {};
        if (!m_folder.Status(name, there)) {
            if (errno != ENOENT)
                error = LastError();
            return false;
        }
        const auto same = [&there](const struct stat& status) {
            return status.st_dev == there.st_dev && status.st_ino == there.st_ino;
        };
        // A source named through a link in the destination is that link.
        if (::lstat(source.c_str(), &own) == 0 && same(own))
            return true;
        if (::stat(source.c_str(), &own) != 0) {
            error = LastError();
            return false;
        }
        return same(own);
    }
    // Copies the content, replacing what is at the name, with the source's
    // permission bits for a new file. The source itself under the name is
    // never truncated. The data is left to the system to write out, as a
    // file manager's copy does; waiting for the disk on every file made
    // lists of small files many times slower.
    bool CopyIn(const fs::path& source, const std::string& name, ErrorCode& error) const
    {
        if (IsSource(source, name, error)) {
            error = boost::system::errc::make_error_code(boost::system::errc::file_exists);
            return false;
        }
        if (error)
            return false;
        FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
            error = LastError();
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            error = boost::system::errc::make_error_code(boost::system::errc::operation_not_permitted);
            return false;
        }
        CTolvaneFile opened;
        m_folder.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, opened, info.st_mode & 07777);
        FileDescriptor out(opened.Descriptor());
        if (out.get() < 0) {
            error = LastError();
            return false;
        }
        if (!CopyBytes(in.get(), out.get(), error))
            return false;
        if (!out.Close()) {
            error = LastError();
            return false;
        }
        return true;
    }
    // The size of the file at the name, looked at beneath the folder.
    std::uintmax_t SizeOf(const std::string& name, ErrorCode& error) const
    {
        error.clear();
        struct stat status {};
        if (!m_folder.Status(name, status)) {
            error = LastError();
            return 0;
        }
        return static_cast<std::uintmax_t>(status.st_size);
    }
    // rename(2) of the source to the name.
    bool MoveIn(const fs::path& source, const std::string& name, ErrorCode& error) const
    {
        error.clear();
        if (m_folder.MoveIn(source.string(), name))
            return true;
        error = LastError();
        return false;
    }

private:
    const std::string& m_path;
    CFolderHandle m_folder;
};

class CopyRun {
public:
    CopyRun(ReplyBuilder& reply, const std::string& dest, bool overwrite)
        : m_reply(reply), m_dest(dest), m_overwrite(overwrite)
    {
    }

    void CopyFile(const std::string& item)
    {
        ItemErrors errors(m_reply, item, m_dest.Path());
        ++m_reply.total;
        std::string name = LastElement(item);
        ErrorCode error;
        if (m_dest.Beneath(name) == item) {
            const std::string::size_type dot = name.rfind('.');
            const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
            name = stem + " - Copy" + extension;
            for (int n = 2; m_dest.Has(name, error) && !error; ++n)
                name = stem + " - Copy (" + std::to_string(n) + ")" + extension;
            if (error)
                return errors.Add("permission error src");
        }
        const bool targetExists = m_dest.Has(name, error);
        if (!error && (!targetExists || m_overwrite))
            m_dest.CopyIn(item, name, error);
        if (error)
            return errors.Add("permission error src");
        const std::uintmax_t size = m_dest.SizeOf(name, error);
        if (error)
            return errors.Add("permission error src");
        m_reply.AddFileInfo(name, size);
        ++m_reply.succeeded;
    }

    void CopyFolder(const std::string& item)
    {
        ItemErrors errors(m_reply, item, m_dest.Path());
        if (DestinationInsideItem(item, m_dest.Path()))
            return errors.Add("permission error src");
        std::string name = LastElement(item);
        ErrorCode error;
        if (m_dest.Beneath(name) == item) {
            const std::string base = name + " - Copy";
            name = base;
            for (int n = 2; m_dest.Has(name, error) && !error; ++n)
                name = base + " (" + std::to_string(n) + ")";
            if (error)
                return errors.Add("permission error src");
        }
        if (m_dest.Has(name, error)) {
            m_reply.AddFolderInfo(name);
            if (!m_overwrite)
                return; // its contents stay as they are; the next item follows
        } else if (error) {
            return errors.Add("permission error src");
        } else {
            if (!m_dest.MakeFolders(name, error))
                return errors.Add("permission error src");
            m_reply.AddFolderInfo(name);
        }
        if (IsEmptyFolder(item, error) && !error) {
            ++m_reply.total;
            ++m_reply.succeeded;
            return;
        }
        std::vector<TreeEntry> entries;
        const bool listed = ListTree(item, entries);
        for (const TreeEntry& entry : entries)
            CopyEntry(entry, name, errors);
        if (!listed || error)
            errors.Add("permission error src");
    }

private:
    // target: the item's name in the destination.
    void CopyEntry(const TreeEntry& entry, const std::string& target, ItemErrors& errors)
    {
        ErrorCode error;
        const std::string name = entry.path.filename().string();
        const std::string base = Joined(target, entry.rel);
        if (PathIsFolder(entry.path, error)) {
            const bool empty = IsEmptyFolder(entry.path, error);
            if (empty)
                ++m_reply.total;
            const std::string folderTarget = Joined(base, name);
            if (!error && !m_dest.Has(folderTarget, error) && !error) {
                const bool created = m_dest.MakeFolders(folderTarget, error);
                if (created && empty)
                    ++m_reply.succeeded;
            }
        } else if (!error) {
            ++m_reply.total;
            if (!m_dest.Has(base, error) && !error)
                m_dest.MakeFolders(base, error);
            const std::string fileTarget = Joined(base, name);
            if (!error) {
                const bool targetExists = m_dest.Has(fileTarget, error);
                if (!error && (!targetExists || m_overwrite))
                    m_dest.CopyIn(entry.path, fileTarget, error);
                if (!error)
                    ++m_reply.succeeded;
            }
        }
        if (error)
            errors.Add("permission error src");
    }

    ReplyBuilder& m_reply;
    const Destination m_dest;
    bool m_overwrite;
};

class CutRun {
public:
    CutRun(ReplyBuilder& reply, const std::string& dest) : m_reply(reply), m_dest(dest) {}

    void MoveFile(const std::string& item)
    {
        ItemErrors errors(m_reply, item, m_dest.Path());
        ++m_reply.total;
        ErrorCode error;
        if (!m_dest.MoveIn(item, LastElement(item), error))
            return errors.Add("permission error src");
        ++m_reply.succeeded;
    }

    void MoveFolder(const std::string& item)
    {
        ItemErrors errors(m_reply, item, m_dest.Path());
        if (DestinationInsideItem(item, m_dest.Path()))
            return errors.Add("permission error src");
        const std::string target = LastElement(item);
        ErrorCode error;
        ErrorCode sameError;
        if (m_dest.IsSource(item, target, sameError) && !sameError) {
            // Already where it is to go: the walk below would report its own
            // files as in the way and remove its empty folders.
            return CountInPlace(item, errors);
        }
        if (IsEmptyFolder(item, error) && !error) {
            ++m_reply.total;
            if (!m_dest.MoveIn(item, target, error))
                return errors.Add("permission error src");
            ++m_reply.succeeded;
            return;
        }
        if (!m_dest.MakeFolders(target, error))
            return errors.Add("permission error src");
        std::vector<TreeEntry> entries;
        const bool listed = ListTree(item, entries);
        const fs::path itemFolder(item);
        fs::path marked;
        for (const TreeEntry& entry : entries) {
            RemoveEmptyUpward(marked, itemFolder);
            marked.clear();
            MoveEntry(entry, target, errors, marked);
            RemoveEmptyUpward(entry.path.parent_path(), itemFolder);
        }
        RemoveEmptyUpward(marked, itemFolder);
        if (!listed)
            errors.Add("permission error src");
        if (IsEmptyFolder(item, error) && !error)
            fs::remove(item, error);
    }

private:
    // Counts the files and empty folders of a folder left in place as moved.
    void CountInPlace(const std::string& item, ItemErrors& errors)
    {
        ErrorCode error;
        if (IsEmptyFolder(item, error) && !error) {
            ++m_reply.total;
            ++m_reply.succeeded;
            return;
        }
        std::vector<TreeEntry> entries;
        const bool listed = ListTree(item, entries);
        for (const TreeEntry& entry : entries) {
            ErrorCode entryError;
            const bool folder = PathIsFolder(entry.path, entryError);
            if (!entryError && (!folder || (IsEmptyFolder(entry.path, entryError) && !entryError))) {
                ++m_reply.total;
                ++m_reply.succeeded;
            }
        }
        if (!listed || error)
            errors.Add("permission error src");
    }

    // target: the item's name in the destination.
    void MoveEntry(const TreeEntry& entry, const std::string& target, ItemErrors& errors, fs::path& marked)
    {
        ErrorCode error;
        const std::string name = entry.path.filename().string();
        const std::string base = Joined(target, entry.rel);
        if (PathIsFolder(entry.path, error)) {
            const bool empty = IsEmptyFolder(entry.path, error);
            if (empty)
                ++m_reply.total;
            const std::string folderTarget = Joined(base, name);
            if (!error && !m_dest.Has(folderTarget, error) && !error)
                m_dest.MakeFolders(folderTarget, error);
            if (!error && empty) {
                marked = entry.path;
                ++m_reply.succeeded;
            }
        } else if (!error) {
            ++m_reply.total;
            if (!m_dest.Has(base, error) && !error)
                m_dest.MakeFolders(base, error);
            const std::string fileTarget = Joined(base, name);
            if (!error && m_dest.Has(fileTarget, error)) {
                return errors.Add("exist same file"); // the entry stays where it is
            }
            if (!error)
                m_dest.MoveIn(entry.path, fileTarget, error);
            if (!error)
                ++m_reply.succeeded;
        }
        if (error)
            errors.Add("permission error src");
    }

    // Removes the folder, then its parents, while they are empty and are not
    // the item's folder itself.
    static void RemoveEmptyUpward(fs::path folder, const fs::path& itemFolder)
    {
        ErrorCode error;
        for (; !folder.empty() && folder != itemFolder && folder.string().size() > itemFolder.string().size();
             folder = folder.parent_path()) {
            if (!IsEmptyFolder(folder, error) || error || !fs::remove(folder, error) || error)
                return;
        }
    }

    ReplyBuilder& m_reply;
    const Destination m_dest;
};

// The item list of a command; null when "value" is no array.
const WValue* ItemList(const WValue& param)
{
    const WValue& items = JsonMember(param, L"value");
    return items.IsArray() ? &items : nullptr;
}

// The item list, once the destination is known to exist; otherwise the
// destination's error is in the reply and there is nothing to do.
const WValue* ItemsForExistingDest(const WValue& param, const std::string& dest, ReplyBuilder& reply)
{
    ErrorCode error;
    const bool destExists = PathExists(dest, error);
    if (error) {
        reply.AddDestError(dest, "permission error dest");
        return nullptr;
    }
    if (!destExists) {
        reply.AddDestError(dest, "not exist dest");
        return nullptr;
    }
    return ItemList(param);
}

// Hands each item that exists to visit (path, is a folder); a missing or
// unreadable item gets its error entry.
template <typename Visit>
void ForEachExistingItem(const WValue& items, const std::string& dest, ReplyBuilder& reply, Visit visit)
{
    ErrorCode error;
    for (const WValue& value : items.GetArray()) {
        const std::string item = NormalisedItem(JsonValueToString(value, std::string()));
        const bool exists = !item.empty() && PathExists(item, error);
        if (!exists || error) {
            reply.AddItemError(item, dest, error ? "permission error src" : "not exist src");
            error.clear();
        } else {
            const bool folder = PathIsFolder(item, error);
            visit(item, folder);
        }
    }
}

} // namespace

std::string CopyFileList(const WValue& param)
{
    const std::string dest = JsonValueToString(JsonMember(param, L"dest"), std::string());
    const bool overwrite = JsonValueToBool(JsonMember(param, L"overwrite"), false);
    ReplyBuilder reply;
    if (const WValue* items = ItemsForExistingDest(param, dest, reply)) {
        CopyRun run(reply, dest, overwrite);
        ForEachExistingItem(*items, dest, reply, [&run](const std::string& item, bool folder) {
            if (folder)
                run.CopyFolder(item);
            else
                run.CopyFile(item);
        });
    }
    return reply.CountReply(true);
}

std::string CutFileList(const WValue& param)
{
    const std::string dest = JsonValueToString(JsonMember(param, L"dest"), std::string());
    ReplyBuilder reply;
    if (const WValue* items = ItemsForExistingDest(param, dest, reply)) {
        CutRun run(reply, dest);
        ForEachExistingItem(*items, dest, reply, [&run](const std::string& item, bool folder) {
            if (folder)
                run.MoveFolder(item);
            else
                run.MoveFile(item);
        });
    }
    return reply.CountReply(false);
}
