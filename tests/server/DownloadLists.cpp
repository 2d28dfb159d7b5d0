// The download verbs that list files: the paged file list and the relay
// slice-info request (see DownloadModel.h).
#include "tests/server/DownloadModel.h"

#include "tests/server/ServerCrypto.h"
#include "tests/support/JsonQuote.h"

#include <dirent.h>
#include <sys/stat.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolv::testserver {

using tolv::test::JsonQuoted;

namespace {

// One listed item. The size is the plain size on disk; callers turn it into the cipher size
// themselves when the request carries a key.
struct Entry {
    std::string relative; // below the listed folder, '/' separated
    bool folder = false;
    std::uint64_t size = 0;
};

// The entries of a folder by name: its files, and with `deep` those of its
// sub-folders and the empty sub-folders themselves.
void ListFolder(const std::string& folder, const std::string& prefix, bool deep, std::vector<Entry>& entries)
{
    // Names are gathered and sorted first because readdir gives no fixed order. SliceInfo derives
    // file ids and its announced count from positions in this list, so every request of a transfer
    // must see the same order.
    std::vector<std::string> names;
    // A folder that cannot be opened adds nothing, so the caller sees it as an empty one.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat status {};
        const std::string path = folder + "/" + name;
        // An entry that cannot be examined, such as a dangling link or one removed since it was
        // read, is left out. Links are followed, so a link to a file counts as a file.
        if (::stat(path.c_str(), &status) != 0)
            continue;
        if (S_ISREG(status.st_mode)) {
            entries.push_back({prefix + name, false, static_cast<std::uint64_t>(status.st_size)});
        } else if (S_ISDIR(status.st_mode) && deep) {
            // A sub-folder is listed itself when its whole tree added nothing. With a/b where b is
            // empty, the inner call adds "a/b" as a folder, so the outer one finds the list grown
            // and does not add "a".
            const std::size_t before = entries.size();
            ListFolder(path, prefix + name + "/", true, entries);
            if (entries.size() == before)
                entries.push_back({prefix + name, true, 0});
        }
    }
}

// The size after block padding, which adds a whole block to a size that is already a multiple of
// 16: 15 gives 16, 16 gives 32, 17 gives 32. Zero stays zero because EncryptedCopy stores an empty
// file for an empty one.
std::uint64_t CipherSize(std::uint64_t size)
{
    return size == 0 ? 0 : size + 16 - size % 16;
}

// The URL of a listed file on this server.
std::string FileUrl(const std::string& origin, const std::string& folderPath, const std::string& relative,
                    const ServerRequest& request)
{
    // A key in the list request is enough to send the client to the /enc form of the file, which
    // Resolve serves from an encrypted copy. Key and iv travel in the file's own URL because
    // Resolve looks for them there.
    const bool encrypted = request.query.count("key") != 0;
    std::string url = origin + (encrypted ? "/enc" : "") + UrlPath(folderPath + "/" + relative);
    std::string query;
    if (encrypted)
        query = "key=" + request.Query("key") + "&iv=" + request.Query("iv");
    // The fileQuery text is appended as given, which lets a list request put options on the later
    // requests for its files.
    const std::string extra = request.Query("fileQuery");
    if (!extra.empty())
        query += (query.empty() ? "" : "&") + extra;
    return query.empty() ? url : url + "?" + query;
}

// Rebuilds the path without its first segment, the route: "/list/a/b" gives "/a/b".
std::string FolderPathOf(const std::vector<std::string>& segments)
{
    std::string path;
    for (std::size_t i = 1; i < segments.size(); ++i)
        path += "/" + segments[i];
    return path;
}

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// Serves one page of a list. A folder is listed from disk without its sub-folders; a regular file
// is read as a JSON array of ready entries. In both cases all entries are built first and the page
// is cut out of them afterwards.
ServerReply DownloadModel::FileList(const ServerRequest& request)
{
    // The counter moves before anything can fail, so requests that end in 404 also count towards
    // the ordinal a script refers to.
    const VerbScript script(request, "fileList", counter_.Next("fileList"));
    const std::vector<std::string> segments = PathSegments(request.path);
    const std::string path = FileUnder(root_, segments, 1);
    const std::string origin = Origin(request);
    // Negative offsets become 0 and the page holds at least one entry, so a client that adds up
    // its pages gets to the end.
    const std::int64_t offset = std::max<std::int64_t>(0, request.QueryNumber("_offset", 0));
    const std::int64_t pageSize = std::max<std::int64_t>(1, request.QueryNumber("pageSize", 100));

    UploadEvent event;
    event.verb = "fileList";
    event.transferId = request.path;
    event.Add("offset", request.Query("_offset"));

    std::vector<std::string> files; // each entry as JSON text
    bool found = !path.empty();
    if (found && IsFolder(path)) {
        std::vector<Entry> entries;
        ListFolder(path, std::string(), false, entries);
        const bool encrypted = request.query.count("key") != 0;
        for (const Entry& entry : entries)
            files.push_back("{\"downloadUrl\":" +
                            JsonQuoted(FileUrl(origin, FolderPathOf(segments), entry.relative, request)) +
                            ",\"printFileName\":" + JsonQuoted(entry.relative) + ",\"fileSize\":" +
                            std::to_string(encrypted ? CipherSize(entry.size) : entry.size) + "}");
    } else if (found) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        rapidjson::Document list;
        list.Parse(text.str().c_str());
        if (in.is_open() && !list.HasParseError() && list.IsArray()) {
            for (auto& item : list.GetArray()) {
                // A URL that begins with '/' is a path on this server and gets the origin the
                // client used; other URLs stay as written. The first character of an empty string
                // is its terminator, so it does not match.
                if (item.IsObject() && item.HasMember("downloadUrl") && item["downloadUrl"].IsString() &&
                    item["downloadUrl"].GetString()[0] == '/') {
                    const std::string url = origin + item["downloadUrl"].GetString();
                    // The allocator makes rapidjson copy the text, which is needed because url
                    // ends with this block while the document is written out below.
                    item["downloadUrl"].SetString(url.c_str(), static_cast<rapidjson::SizeType>(url.size()),
                                                  list.GetAllocator());
                }
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                item.Accept(writer);
                files.push_back(buffer.GetString());
            }
        } else {
            found = false;
        }
    }

    ServerReply reply;
    // A scripted answer wins over a missing list too, so a test can script a path that does not
    // exist.
    if (script.ReplacesAnswer()) {
        reply = ProtectedReply(request, script, script.Get("body", "status " + script.Get("status", "200")));
    } else if (!found) {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.body.text = "no such list";
    } else {
        // Both ends are clipped to the list. With 250 files and pages of 100, offset 100 gives
        // entries 100 to 199 and isFinish false, offset 200 gives 200 to 249 and true, and offset
        // 300 gives an empty page and true.
        const std::size_t first = std::min(files.size(), static_cast<std::size_t>(offset));
        const std::size_t end = std::min(files.size(), first + static_cast<std::size_t>(pageSize));
        std::string body =
            std::string("{\"isFinish\":") + (end >= files.size() ? "true" : "false") + ",\"files\":[";
        for (std::size_t i = first; i < end; ++i)
            body += (i == first ? "" : ",") + files[i];
        body += "]}";
        event.Add("count", static_cast<std::uint64_t>(end - first))
            .Add("finish", end >= files.size() ? "1" : "0");
        reply = ProtectedReply(request, script, body);
    }
    event.Add("status", static_cast<std::uint64_t>(reply.status));
    Event(event);
    return reply;
}

namespace {

// One step of the relay sequence. Start and size count the bytes as they are served, so cipher
// bytes when the request has a key.
struct RelaySlice {
    std::size_t entry = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0; // 0: the entry itself (a folder or an empty file)
};

// One file per relay id holds the announced count, so the count lasts as long as the state folder
// does.
std::string RelayStatePath(const std::string& state, const std::string& relayId)
{
    return state + "/relay/" + HexText(relayId);
}

// A missing or unreadable count is 0, which makes the first request of a relay id start at the
// first slice.
std::uint64_t ReadAnnounced(const std::string& path)
{
    std::ifstream file(path);
    std::uint64_t count = 0;
    file >> count;
    return file ? count : 0;
}

void WriteAnnounced(const std::string& state, const std::string& path, std::uint64_t count)
{
    ::mkdir((state + "/relay").c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << count << "\n";
}

// Text that is not a JSON array gives no ids, and items that are not strings are passed over.
// SliceInfo takes an empty result to mean that no particular files were asked for.
std::vector<std::string> ParseIds(const std::string& text)
{
    std::vector<std::string> ids;
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (!document.HasParseError() && document.IsArray())
        for (const auto& id : document.GetArray())
            if (id.IsString())
                ids.push_back(id.GetString());
    return ids;
}

} // namespace

// Lays the folder out as one flat sequence of slices and hands it out in batches, keeping in a
// state file how many were announced. With five slices and perReply=2, successive requests carry
// slices 0 and 1, then 2 and 3, then 4, and the fourth gets "finish".
ServerReply DownloadModel::SliceInfo(const ServerRequest& request)
{
    const VerbScript script(request, "sliceInfo", counter_.Next("sliceInfo"));
    const std::string relayId = request.Decoded("_relayTransferId");
    const bool retry = request.Decoded("_retry") == "true";
    const std::vector<std::string> retryIds = ParseIds(request.Decoded("_fileIds"));
    UploadEvent event;
    event.verb = "sliceInfo";
    event.transferId = relayId;
    event.Add("retry", request.Decoded("_retry")).Add("fileIds", request.Decoded("_fileIds"));
    event.Add("deviceId", request.Decoded("_deviceId"));

    // A scripted answer leaves before the announced count is read or written, so the next ordinary
    // request still gets the slices this one would have carried.
    if (script.ReplacesAnswer()) {
        ServerReply reply =
            ProtectedReply(request, script, script.Get("body", "status " + script.Get("status", "200")));
        event.Add("status", static_cast<std::uint64_t>(reply.status)).Add("reply", "scripted");
        Event(event);
        return reply;
    }

    const std::vector<std::string> segments = PathSegments(request.path);
    const std::string folder = FileUnder(root_, segments, 1);
    std::vector<Entry> entries;
    if (!folder.empty())
        ListFolder(folder, std::string(), true, entries);
    const bool encrypted = request.query.count("key") != 0;
    // The minimum of 1 matters: a step of 0 would keep the loop below from ending. The default is
    // 1 MiB.
    std::uint64_t sliceSize =
        static_cast<std::uint64_t>(std::max<std::int64_t>(1, request.QueryNumber("sliceSize", 1 << 20)));
    std::vector<RelaySlice> sequence;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t size = encrypted ? CipherSize(entries[i].size) : entries[i].size;
        // An empty file or folder has no bytes to cut, but needs one place in the sequence to be
        // announced at all.
        if (size == 0)
            sequence.push_back({i, 0, 0});
        // The last slice takes what is left. A file of 2500000 bytes at the default size gives
        // slices at 0, 1048576 and 2097152, the last of 402848 bytes.
        for (std::uint64_t start = 0; start < size; start += sliceSize)
            sequence.push_back({i, start, std::min(sliceSize, size - start)});
    }
    // Ids are the entry's position plus one, so they hold between requests only while the folder
    // keeps the same entries.
    const auto idOf = [&](std::size_t entry) { return relayId + "-" + std::to_string(entry + 1); };

    // Held from reading the count to writing it, so that two requests at once cannot announce the
    // same batch. Resolve may take encMutex_ and Event takes eventMutex_ under it, so code holding
    // either of those must not ask for this one.
    std::lock_guard<std::mutex> lock(relayMutex_);
    const std::string statePath = RelayStatePath(state_, relayId);
    // The stored count is clipped because the sequence can be shorter than last time, for example
    // when the request names a larger sliceSize.
    const std::uint64_t announced = std::min<std::uint64_t>(ReadAnnounced(statePath), sequence.size());
    const std::uint64_t perReply = static_cast<std::uint64_t>(std::max<std::int64_t>(
        1, request.QueryNumber("perReply", static_cast<std::int64_t>(sequence.size()))));
    const std::uint64_t nowAnnounced = std::min<std::uint64_t>(sequence.size(), announced + perReply);

    // Which positions of the sequence this reply carries.
    std::vector<bool> carried(sequence.size(), false);
    // A retry by id repeats the slices of those files that were announced before, and leaves the
    // stored count alone.
    if (!retryIds.empty()) {
        for (std::uint64_t i = 0; i < announced; ++i)
            carried[i] =
                std::find(retryIds.begin(), retryIds.end(), idOf(sequence[i].entry)) != retryIds.end();
    } else {
        // A retry without ids begins at 0 again and also takes the next batch. With two announced
        // and perReply=2, it carries slices 0 to 3 where an ordinary request carries 2 and 3; both
        // store 4.
        for (std::uint64_t i = retry ? 0 : announced; i < nowAnnounced; ++i)
            carried[i] = true;
        WriteAnnounced(state_, statePath, nowAnnounced);
    }

    std::string body = "[";
    std::size_t records = 0;
    const std::string origin = Origin(request);
    const std::string digestKind = request.Query("sliceDigest");
    // Slices are gathered by entry, so a file with several carried slices gets one record, holding
    // just the slices of this reply.
    for (std::size_t entry = 0; entry < entries.size(); ++entry) {
        std::string slices;
        bool any = false;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if (!carried[i] || sequence[i].entry != entry)
                continue;
            any = true;
            // The placeholder of an empty entry makes a record with an empty slice array.
            if (sequence[i].size == 0)
                continue;
            std::string integrity;
            if (!digestKind.empty()) {
                const DigestKind kind = digestKind == "md5"    ? DigestKind::Md5
                                        : digestKind == "sha1" ? DigestKind::Sha1
                                                               : DigestKind::Crc32;
                ByteSource source;
                // The digest must match the bytes the client will fetch, so it is taken from the
                // path its URL leads to; for an encrypted file this makes the encrypted copy if
                // there is none yet.
                std::string path = std::string(encrypted ? "/enc" : "") + FolderPathOf(segments) + "/" +
                                   entries[entry].relative;
                if (Resolve(PathSegments(path), 0, request.query, source))
                    integrity = FileDigest(source.path, kind, sequence[i].start, sequence[i].size);
            }
            // When no digest could be made, the type is left empty along with the value, so a
            // client is not told to check against nothing.
            slices += std::string(slices.empty() ? "" : ",") +
                      "{\"startOffset\":" + std::to_string(sequence[i].start) +
                      ",\"sliceSize\":" + std::to_string(sequence[i].size) +
                      ",\"integrityType\":" + JsonQuoted(integrity.empty() ? std::string() : digestKind) +
                      ",\"integrityValue\":" + JsonQuoted(integrity) + "}";
        }
        if (!any)
            continue;
        const Entry& item = entries[entry];
        // The path is split at its last slash: "a/b/c.txt" becomes the name "c.txt" in sub-folder
        // "a/b", and "c.txt" gets an empty sub-folder.
        const std::string::size_type slash = item.relative.rfind('/');
        const std::string name = slash == std::string::npos ? item.relative : item.relative.substr(slash + 1);
        const std::string subFolder =
            slash == std::string::npos ? std::string() : item.relative.substr(0, slash);
        body += std::string(records++ == 0 ? "" : ",") + "{\"fileId\":" + JsonQuoted(idOf(entry)) +
                ",\"printFileName\":" + JsonQuoted(name) + ",\"downloadUrl\":" +
                JsonQuoted(item.folder ? std::string()
                                       : FileUrl(origin, FolderPathOf(segments), item.relative, request)) +
                ",\"fileSize\":" + std::to_string(encrypted ? CipherSize(item.size) : item.size) +
                ",\"isFolder\":" + (item.folder ? "true" : "false") +
                ",\"subFolder\":" + JsonQuoted(subFolder) + ",\"encrypt\":" + (encrypted ? "1" : "0") +
                ",\"isCompress\":" + (request.Query("compress") == "1" ? "true" : "false") + ",\"slice\":[" +
                slices + "]}";
    }
    body += "]";
    // This tests the count from before the request, so the reply with the last slices is still a
    // list and "finish" comes on the next request. An empty folder finishes at once. A retry by id
    // that matches nothing gets an empty array instead.
    const bool finish = records == 0 && retryIds.empty() && announced == sequence.size();
    ServerReply reply = ProtectedReply(request, script, finish ? std::string("finish") : body);
    event.Add("announced", nowAnnounced).Add("records", static_cast<std::uint64_t>(records));
    event.Add("reply", finish ? "finish" : "records").Add("status", static_cast<std::uint64_t>(reply.status));
    Event(event);
    return reply;
}

} // namespace tolv::testserver
