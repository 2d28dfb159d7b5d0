/*
 * Plays a document store over two areas below root_: listings read the tree's folder under files,
 * while uploads and registered folders are written to the tree's folder under ecm. A document
 * upload passes through twice: SinkFor counts the request and opens the target while the form
 * streams in, then Answer hands the finished request to UploadSide, which takes the ordinal back
 * from the sink. Requests without such a sink are counted when they are answered. These ordinals
 * choose the scripted behaviour and the listing that fails, and become document ids, so a request
 * must be counted exactly once.
 */
#include "tests/server/EcmModel.h"
#include "tests/support/JsonQuote.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tolv::testserver {

using tolv::test::JsonQuoted;

namespace {

ServerReply JsonReply(const std::string& body)
{
    ServerReply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body.text = body;
    return reply;
}

// The entries of a folder by name: sub-folders or regular files.
std::vector<std::string> Entries(const std::string& folder, bool folders)
{
    // A folder that can't be opened gives the same empty list as an empty folder, so a listing of
    // an unknown folder id still succeeds, with no entries.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // stat follows symbolic links: a link to a folder is listed as a folder, and a link whose
        // target is gone is skipped.
        if (::stat((folder + "/" + name).c_str(), &info) != 0)
            continue;
        if (folders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir has no defined order; sorting keeps the pages that Files cuts from separate scans
    // consistent with each other.
    std::sort(names.begin(), names.end());
    return names;
}

// "root" is the tree; other ids are the path below it. Nothing leaves it.
bool PathOf(const std::string& id, std::string& path)
{
    if (id == "root") {
        path.clear();
        return true;
    }
    // Refuses two dots anywhere in the id, even inside a name such as a..b, which is stricter than
    // FolderOf.
    if (id.empty() || id.find("..") != std::string::npos || id.front() == '/')
        return false;
    path = id;
    return true;
}

// Creates the path and its missing parents: for a/b/c it makes a, then a/b, then the whole. The
// search starts at the second character, so a leading slash never yields an empty parent. Results
// for the parents are ignored because a parent that failed makes the last mkdir fail too; a path
// that already exists counts as success.
bool MakeFolders(const std::string& path)
{
    std::string::size_type at = 0;
    while ((at = path.find('/', at + 1)) != std::string::npos)
        ::mkdir(path.substr(0, at).c_str(), 0755);
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The bytes of a document's file part, as they stream in.
class DocumentSink : public BodySink {
public:
    // An empty path opens nothing: the sink then discards the bytes but still carries the ordinal.
    // An existing document of the same name is truncated.
    DocumentSink(const std::string& path, std::int64_t dropAfter, std::int64_t ordinal)
        : fd_(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
          dropAfter_(dropAfter), ordinal_(ordinal)
    {
    }
    ~DocumentSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The sink owns its descriptor; a copy would close it a second time.
    DocumentSink(const DocumentSink&) = delete;
    DocumentSink& operator=(const DocumentSink&) = delete;

    bool Write(const char* data, std::size_t size) override
    {
        // Cuts the block to what the limit leaves: with dropAfter 10 and 8 bytes written, a block
        // of 5 shrinks to 2. The unsigned subtraction can't wrap, since written_ never passes the
        // limit.
        if (dropAfter_ >= 0)
            size = static_cast<std::size_t>(
                std::min<std::uint64_t>(size, static_cast<std::uint64_t>(dropAfter_) - written_));
        // write may take only part of a block, so the loop goes on with the rest.
        while (size > 0 && fd_ >= 0) {
            const ssize_t put = ::write(fd_, data, size);
            if (put <= 0)
                return false;
            written_ += static_cast<std::uint64_t>(put);
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        // Turns false with the block that reaches the limit, not with the one after it.
        return dropAfter_ < 0 || written_ < static_cast<std::uint64_t>(dropAfter_);
    }
    // Nothing is removed or renamed at the end, so a document cut short stays on disk with the
    // bytes that arrived.
    void Finish(bool) override {}
    std::int64_t ordinal() const { return ordinal_; }

private:
    int fd_;
    std::int64_t dropAfter_;
    std::int64_t ordinal_;
    std::uint64_t written_ = 0;
};

// The replies of other shapes, by name.
std::string ShapedReply(const std::string& name, const std::string& verb, const std::string& id)
{
    // The named shapes come before the verb's own success reply, so an empty or unknown name falls
    // through to that success. For auth the status sits inside data, for the other verbs at the
    // top level.
    if (name == "fail")
        return verb == "auth" ? "{\"data\":{\"status\":\"FAIL\"}}"
                              : "{\"status\":\"FAIL\",\"message\":\"refused\"}";
    if (name == "lower")
        return "{\"status\":\"success\",\"data\":{\"status\":\"success\"}}";
    if (name == "nodata" || name == "topstatus")
        return "{\"status\":\"SUCCESS\"}";
    if (name == "emptydoc")
        return "{\"status\":\"SUCCESS\",\"data\":{\"document\":[{\"docId\":\"\"}]}}";
    if (name == "emptyarray")
        return "{\"status\":\"SUCCESS\",\"data\":{\"document\":[]}}";
    if (name == "docobject")
        return "{\"status\":\"SUCCESS\",\"data\":{\"document\":{\"docId\":\"\"}}}";
    if (name == "numberdoc")
        return "{\"status\":\"SUCCESS\",\"data\":{\"document\":[{\"docId\":17}]}}";
    if (name == "emptyid")
        return "{\"status\":\"SUCCESS\",\"data\":{\"folderId\":\"\"}}";
    if (name == "notjson")
        return "<html>server error page</html>";
    if (verb == "regfol")
        return "{\"status\":\"SUCCESS\",\"data\":{\"folderId\":" + JsonQuoted(id) + "}}";
    if (verb == "auth")
        return "{\"data\":{\"status\":\"SUCCESS\"}}";
    return "{\"status\":\"SUCCESS\",\"data\":{\"document\":[{\"docId\":" + JsonQuoted(id) + "}]}}";
}

} // namespace

// Gives the folder that uploads and registrations write to, or an empty string as refusal, which
// callers must check. Leading slashes are dropped, so /a/b and a/b name the same folder. Wrapping
// the path in slashes makes the test match only a whole segment of two dots: a/../b is refused,
// a..b is accepted.
std::string EcmModel::FolderOf(const std::string& tree, const std::string& path) const
{
    std::string below = path;
    while (!below.empty() && below.front() == '/')
        below.erase(0, 1);
    if (tree.find("..") != std::string::npos || ("/" + below + "/").find("/../") != std::string::npos)
        return std::string();
    return root_ + "/ecm/" + tree + (below.empty() ? "" : "/" + below);
}

// Runs before the request is answered. Null means that the request isn't a document upload; it is
// then not counted here but in UploadSide.
std::shared_ptr<BodySink> EcmModel::SinkFor(const ServerRequest& head,
                                            const std::vector<FormPart>& partsBefore, const FormPart* data)
{
    const std::vector<std::string> segments = PathSegments(head.path);
    if (data == nullptr || data->name != "file" || segments.size() < 3 || segments[0] != "ecm" ||
        segments[1] != "upload" || head.method != "POST")
        return nullptr;
    // A redirect's answer takes no document.
    const std::int64_t hop = segments.size() > 3 ? std::atoll(segments[3].c_str()) : 0;
    const std::int64_t hops = head.QueryNumber("upload.hops", 0);
    std::string path;
    // Only parts ahead of the file part are known at this point, so the form must send path first.
    // Without it the document lands in the tree's own folder; of several, the last one wins.
    for (const FormPart& part : partsBefore)
        if (part.name == "path")
            path = part.value;
    const std::int64_t ordinal = Count("upload");
    const VerbScript script(head, "upload", ordinal);
    std::string file;
    const std::string folder = FolderOf(segments[2], path);
    // MakeFolders stands last in the chain so that a redirected or refused upload leaves no
    // folders behind. In those cases file stays empty, yet a sink is still returned because
    // UploadSide needs its ordinal.
    if (hop >= hops && !folder.empty() && data->filename.find('/') == std::string::npos &&
        data->filename != ".." && MakeFolders(folder))
        file = folder + "/" + data->filename;
    return std::make_shared<DocumentSink>(file, script.Number("dropAfter", -1), ordinal);
}

ServerReply EcmModel::UploadSide(const ServerRequest& request, const std::string& verb,
                                 const std::string& tree, const std::vector<std::string>& segments)
{
    const auto* sink = dynamic_cast<const DocumentSink*>(request.sink.get());
    // Counting again here would give one upload two ordinals, and its script and document id would
    // no longer match what the sink used.
    const std::int64_t ordinal = sink ? sink->ordinal() : Count(verb);
    const VerbScript script(request, verb, ordinal);
    ServerReply reply = JsonReply(std::string());
    reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
    reply.holdName = script.Get("hold");
    // A body cut off by dropAfter also gets no reply.
    reply.noReply = script.Get("noreply") == "1" || script.Has("dropAfter");
    const std::int64_t hop = segments.size() > 3 ? std::atoll(segments[3].c_str()) : 0;
    // The fourth path segment holds the redirects already followed. With upload.hops=2, a request
    // to /ecm/upload/t is sent on to /ecm/upload/t/1, then to /ecm/upload/t/2, which is answered.
    // The query is carried along, as the next hop reads the same options from it. Each hop is a
    // request with its own ordinal, so if these are the first uploads the document id is 3.
    if (hop < script.Number("hops", 0)) {
        const std::string::size_type question = request.target.find('?');
        reply.status = 302;
        reply.reason = "Found";
        reply.headers.emplace_back(
            "Location", "http://" + request.Header("Host") + "/ecm/" + verb + "/" + tree + "/" +
                            std::to_string(hop + 1) +
                            (question == std::string::npos ? "" : request.target.substr(question)));
        reply.body.text = "moved";
        return reply;
    }
    std::string id = std::to_string(ordinal);
    // Registering returns the path as the caller sent it as folder id, where the other verbs use
    // the ordinal. A refused path is answered at once, before the scripted reply, body and status
    // are looked at.
    if (verb == "regfol") {
        const std::string folder = FolderOf(tree, request.Field("path"));
        if (folder.empty() || !MakeFolders(folder))
            return JsonReply("{\"status\":\"FAIL\",\"message\":\"bad path\"}");
        id = request.Field("path");
    }
    reply.body.text = ShapedReply(script.Get("reply"), verb, id);
    // The overrides are independent: body replaces the shaped text, while status changes only the
    // code and reason and keeps whatever text was chosen.
    if (script.Has("body"))
        reply.body.text = script.Get("body");
    if (script.Has("status")) {
        reply.status = static_cast<int>(script.Number("status", 200));
        reply.reason = "Scripted";
    }
    if (script.Has("location"))
        reply.headers.emplace_back("Location", script.Get("location"));
    return reply;
}

std::int64_t EcmModel::Count(const std::string& what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The new value is returned while the lock is held, so concurrent requests for the same name
    // get different numbers.
    return ++counts_[what];
}

ServerReply EcmModel::Answer(const ServerRequest& request)
{
    const std::vector<std::string> segments = PathSegments(request.path);
    // Only the upload verbs may have a fourth segment, the hop number; folders and files need
    // exactly three.
    if ((segments.size() == 3 || segments.size() == 4) &&
        (segments[1] == "regfol" || segments[1] == "auth" || segments[1] == "upload") &&
        segments[2].find("..") == std::string::npos)
        return UploadSide(request, segments[1], segments[2], segments);
    if (segments.size() != 3 || segments[2].find("..") != std::string::npos)
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"no such route\"}");
    if (segments[1] == "folders")
        return Folders(request, segments[2]);
    if (segments[1] == "files")
        return Files(request, segments[2]);
    return JsonReply("{\"status\":\"FAIL\",\"message\":\"no such route\"}");
}

ServerReply EcmModel::Folders(const ServerRequest& request, const std::string& tree)
{
    // Counted per tree and before the failure check, so the refused request uses up its number:
    // with folders.failAt=2 the second listing of a tree fails and a retry, being the third, goes
    // through.
    const std::int64_t ordinal = Count("folders " + tree);
    std::string path;
    const std::string id = request.Field("folder");
    if (ordinal == request.QueryNumber("folders.failAt", -1) || !PathOf(id, path))
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"folder list refused\"}");
    // Only the top listing is refused; the folders below it can still be listed by their ids.
    if (id == "root" && request.Query("topHidden") == "1")
        return JsonReply(
            "{\"status\":\"FAIL\",\"message\":" +
            JsonQuoted(
                "\xEC\xA1\xB0\xED\x9A\x8C \xEA\xB0\x80\xEB\x8A\xA5\xED\x95\x9C \xED\x8F\xB4\xEB\x8D\x94"
                "\xEA\xB0\x80 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.\n") +
            "}");
    const std::string base = request.Query("base", "/base");
    const std::string folder = root_ + "/files/" + tree + (path.empty() ? "" : "/" + path);
    std::string list;
    for (const std::string& name : Entries(folder, true)) {
        const std::string below = path.empty() ? name : path + "/" + name;
        if (!list.empty())
            list += ",";
        // folderId is the path below the tree without base, the form PathOf accepts when the
        // client asks for that folder next. childrenCount takes another scan and counts
        // sub-folders only, not files.
        list += "{\"folderPath\":" + JsonQuoted(base + "/" + below) + ",\"name\":" + JsonQuoted(name) +
                ",\"folderId\":" + JsonQuoted(below) +
                ",\"childrenCount\":" + std::to_string(Entries(folder + "/" + name, true).size()) + "}";
    }
    return JsonReply("{\"status\":\"SUCCESS\",\"data\":{\"folders\":[" + list + "]}}");
}

ServerReply EcmModel::Files(const ServerRequest& request, const std::string& tree)
{
    const std::int64_t ordinal = Count("files " + tree);
    std::string path;
    const std::string id = request.Field("folder");
    if (ordinal == request.QueryNumber("files.failAt", -1) || !PathOf(id, path))
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"file page refused\"}");
    // Text that isn't a number converts to 0 and is raised to 1, so an empty pgsz means one file
    // per page and an empty pgno the first page.
    const std::int64_t size = std::max<std::int64_t>(1, std::atoll(request.Field("pgsz").c_str()));
    const std::int64_t number = std::max<std::int64_t>(1, std::atoll(request.Field("pgno").c_str()));
    const std::string folder = root_ + "/files/" + tree + (path.empty() ? "" : "/" + path);
    std::vector<std::string> names = Entries(folder, false);
    const std::string host = request.Header("Host");
    const std::string user = request.Field("user");
    std::string list;
    const auto add = [&](const std::string& name, const std::string& url, std::uint64_t bytes) {
        if (!list.empty())
            list += ",";
        list += "{\"downloadUrl\":" + JsonQuoted(url) + ",\"name\":" + JsonQuoted(name) +
                ",\"fileId\":" + JsonQuoted(tree + "/" + (path.empty() ? name : path + "/" + name)) +
                ",\"contentSize\":" + std::to_string(bytes) + "}";
    };
    // Pages count from 1: pgno 3 with pgsz 10 covers indexes 20 to 29. A page past the end is an
    // empty list with SUCCESS.
    const std::size_t from = static_cast<std::size_t>((number - 1) * size);
    for (std::size_t i = from; i < names.size() && i < from + static_cast<std::size_t>(size); ++i) {
        struct stat info {};
        const std::string file = folder + "/" + names[i];
        ::stat(file.c_str(), &info);
        std::string url =
            "http://" + host + "/files/" + tree + "/" + (path.empty() ? "" : path + "/") + names[i];
        if (request.Query("userSuffix") == "1")
            url += "/" + user;
        add(names[i], url, static_cast<std::uint64_t>(info.st_size));
    }
    // Comes on top of the page, so the first page of the root can hold one entry more than pgsz.
    if (path.empty() && number == 1 && request.Query("escape") == "1")
        add("../escape.bin", "http://" + host + "/files/" + tree + "/escape.bin", 1);
    return JsonReply("{\"status\":\"SUCCESS\",\"data\":{\"files\":[" + list + "]}}");
}

} // namespace tolv::testserver
