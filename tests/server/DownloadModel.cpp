// The download verbs that serve bytes, digests, pre-signed URLs and file
// actions, and the report posts (see DownloadModel.h); the lists are in
// DownloadLists.cpp.
#include "tests/server/DownloadModel.h"

#include "tests/server/DownloadRecord.h"
#include "tests/server/ServerCrypto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

namespace tolv::testserver {

namespace {

// Accepts plain decimal digits only. The check of the first character is needed because
// std::stoull skips blanks and takes a sign, turning "-1" into a huge number. Text after the
// digits and overflow give false, but value may already have changed then, as with "12ab".
bool ParseUnsigned(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    try {
        std::size_t used = 0;
        value = std::stoull(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

std::uint64_t UnsignedOr(const std::string& text, std::uint64_t otherwise)
{
    std::uint64_t value = 0;
    return ParseUnsigned(text, value) ? value : otherwise;
}

// The validators of a file as a server derives them from its identity:
// the ETag from its inode, size and modification time, Last-Modified from
// the time in seconds.
struct FileValidators {
    std::string etag;
    std::string lastModified;
};

// Both fields stay empty when the file cannot be examined. Moving another file over the path
// changes the inode and so the ETag, which is how a client can notice the swap that Slice
// performs.
FileValidators ValidatorsOf(const std::string& path)
{
    FileValidators validators;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return validators;
    char text[96];
    // The time goes in as nanoseconds, so two versions written within one second can differ in
    // ETag while Last-Modified is the same. Three numbers of up to 16 hex digits with dashes,
    // quotes and the terminator need 53 of the 96 bytes.
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(status.st_ino),
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(status.st_mtim.tv_nsec));
    validators.etag = text;
    std::tm parts{};
    const std::time_t seconds = status.st_mtim.tv_sec;
    ::gmtime_r(&seconds, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    validators.lastModified = text;
    return validators;
}

// False for an empty path, a missing file and anything that is not a regular file; size is then
// left as it was.
bool RegularFileSize(const std::string& path, std::uint64_t& size)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

// The reason follows from the class of the status; callers with a more exact one, such as
// ServeBytes for 206 and 416, overwrite it.
ServerReply PlainReply(int status, std::string text)
{
    ServerReply reply;
    reply.status = status;
    reply.reason = status / 100 == 2 ? "OK" : status / 100 == 3 ? "Found" : "Error";
    reply.body.text = std::move(text);
    return reply;
}

// The path and query of a URL ("scheme://host:port/path?query", or a path).
std::string TargetOf(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::string::size_type slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

// What a script that replaces the bytes answers: its body, its tags, or a
// short text of the status.
ServerReply ReplacedAnswer(const ServerRequest& request, const VerbScript& script)
{
    std::string body;
    if (script.Has("body"))
        body = script.Get("body");
    else if (script.Has("code") || script.Has("customcode"))
        body = RenderTags(script.Tags({}));
    else
        body = "status " + script.Get("status", "200");
    ServerReply reply = ProtectedReply(request, script, body);
    // Pointing Location at the request's own target makes a redirect that leads back to itself.
    // This changes a Location header that the reply already has and adds none.
    if (script.Get("location") == "self") {
        for (auto& header : reply.headers)
            if (header.first == "Location")
                header.second = request.target;
    }
    return reply;
}

// Encrypts a reply body under the query's replyKey/replyIv, when given.
std::string ReplyText(const ServerRequest& request, const std::string& text)
{
    if (request.query.count("replyKey") == 0)
        return text;
    return Base64Encode(
        AesCbcEncrypt(text, FromHex(request.Query("replyKey")), FromHex(request.Query("replyIv"))));
}

// The query exactly as it came, for the event log; empty when the target has no question mark.
std::string QueryText(const ServerRequest& request)
{
    const std::string::size_type question = request.target.find('?');
    return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// The event of a verb asked on a path, with the query it came with.
UploadEvent PathEvent(const std::string& verb, const std::string& path, const std::string& query)
{
    UploadEvent event;
    event.verb = verb;
    event.transferId = path;
    event.Add("query", query);
    return event;
}

} // namespace

// Works out the bytes a request wants, as a start and a length within size. With streamQuery, a
// _StartOffset in the query takes precedence over the Range header and leaves ranged false, so
// ServeBytes answers 200 and not 206. A request with neither gets the whole source.
ByteSpan RequestedSpan(const ServerRequest& request, std::uint64_t size, bool streamQuery)
{
    ByteSpan span;
    span.length = size;
    // The last byte is counted inclusively, as in a Range header; an empty source is set apart
    // because 0 - 1 would wrap around.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (streamQuery && request.query.count("_StartOffset") != 0) {
        span.first = UnsignedOr(request.Query("_StartOffset"), 0);
        // A missing or negative _EndOffset means up to the end, and one past the end is cut back
        // to it.
        const std::int64_t end = request.QueryNumber("_EndOffset", -1);
        if (end >= 0 && static_cast<std::uint64_t>(end) < last)
            last = static_cast<std::uint64_t>(end);
    } else {
        const std::string range = request.Header("Range");
        // A missing header or another unit than bytes is ignored, which leaves the whole source.
        if (range.rfind("bytes=", 0) != 0)
            return span;
        const std::string spec = range.substr(6);
        const std::string::size_type dash = spec.find('-');
        // One range with a start is supported. A list such as "0-1,5-6" and a suffix range such as
        // "-500", which has no number before the dash, end up as 416.
        if (dash == std::string::npos || spec.find(',') != std::string::npos ||
            !ParseUnsigned(spec.substr(0, dash), span.first)) {
            span.satisfiable = false;
            return span;
        }
        std::uint64_t end = 0;
        // An open range such as "100-" has no number here, so last stays at the end of the source.
        if (ParseUnsigned(spec.substr(dash + 1), end) && end < last)
            last = end;
        span.ranged = true;
        // An empty source has no first byte, so a byte range on it is refused here as well.
        if (span.first >= size) {
            span.satisfiable = false;
            return span;
        }
    }
    // For 1000 bytes, "bytes=900-1999" gives last 999 and length 100. A range that ends before it
    // starts gets length 0.
    span.length = span.first > last || span.first >= size ? 0 : last - span.first + 1;
    return span;
}

// Percent-encodes a path byte by byte, keeping slashes and the characters a URL may hold
// unescaped: a space (0x20) becomes "%20", and a UTF-8 letter becomes one escape for each of its
// bytes. The loop variable is unsigned because isalnum and the index c >> 4 need a value that is
// not negative.
std::string UrlPath(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The counter is kept by reference, so it must outlive the model.
DownloadModel::DownloadModel(std::string root, std::string stateFolder, VerbCounter& counter)
    : root_(std::move(root)), state_(std::move(stateFolder)), counter_(counter)
{
}

// Chooses the handler and returns false, with reply untouched, for a request that is not a
// download verb. For GET and HEAD the query is looked at before the path, so an action or
// integrity request works on any path; a first segment that is no known route falls to Slice,
// which reads the whole path as a file.
bool DownloadModel::Answer(const ServerRequest& request, ServerReply& reply)
{
    const std::vector<std::string> segments = PathSegments(request.path);
    const std::string route = segments.empty() ? std::string() : segments[0];
    if (request.method == "GET" || request.method == "HEAD") {
        const std::string action = request.Query("_Action");
        if (action == "DownloadStart" || action == "DownloadComplete" || action == "DownloadCancel" ||
            action == "DownloadError")
            reply = Action(request, action);
        else if (request.Query("_Integrity") == "true")
            reply = Integrity(request);
        else if (route == "list")
            reply = FileList(request);
        else if (route == "presign")
            reply = Presign(request);
        else if (route == "store")
            reply = Store(request);
        else
            reply = Slice(request);
        return true;
    }
    if (request.method != "POST")
        return false;
    // POST requests are told apart by their _action field. The slice-info request has none and is
    // known by its relay id.
    const std::string action = request.Decoded("_action");
    if (action == "getFileSlice")
        reply = RelayFetch(request);
    else if (action == "downloadCompleted" || action == "downloadFileInfo" ||
             action == "downloadFileSliceCompleted" || action == "downloadFileCompleted")
        reply = Report(request, action);
    else if (action.empty() && request.form.count("_relayTransferId") != 0)
        reply = SliceInfo(request);
    else
        return false;
    return true;
}

// Uses the Host header as the client sent it, so the URLs in a reply lead back the way the client
// came.
std::string DownloadModel::Origin(const ServerRequest& request)
{
    return request.scheme + "://" + request.Header("Host");
}

// The file is opened, appended to and closed under the lock, so lines from different connections
// do not mix and each is on disk for a reader when the call returns. Callers must not hold
// eventMutex_ themselves.
void DownloadModel::Event(const UploadEvent& event)
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    std::ofstream file(DownloadEventsPath(state_), std::ios::binary | std::ios::app);
    file << FormatEvent(event) << "\n";
}

// Returns the encrypted form of a file, made on first use and kept under a name hashed from path,
// key and iv. An existing copy is returned without looking at the plain file again, which also
// keeps its inode and time, and so its validators, the same between requests. An empty result
// means that it could not be made.
std::string DownloadModel::EncryptedCopy(const std::string& plainPath, const std::string& key,
                                         const std::string& iv)
{
    const std::string folder = state_ + "/enc";
    const std::string name =
        HexText(std::to_string(std::hash<std::string>()(plainPath + "\n" + key + "\n" + iv)));
    const std::string path = folder + "/" + name;
    // Covers the check and the making, so that two requests for a new copy do not write the same
    // partial file.
    std::lock_guard<std::mutex> lock(encMutex_);
    std::uint64_t size = 0;
    if (RegularFileSize(path, size))
        return path;
    ::mkdir(folder.c_str(), 0755);
    std::uint64_t plainSize = 0;
    std::uint64_t cipherSize = 0;
    // The copy is written under another name and renamed when complete, so a half-written one is
    // not found by the check above.
    const std::string partial = path + ".part";
    // An empty file stays empty instead of becoming one block of padding, in agreement with the
    // sizes the lists announce through CipherSize.
    bool made = RegularFileSize(plainPath, plainSize) &&
                (plainSize == 0 ? static_cast<bool>(std::ofstream(partial, std::ios::binary))
                                : EncryptFile(plainPath, partial, key, iv, cipherSize));
    if (!made || ::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return std::string();
    }
    return path;
}

// Turns the path segments from first onwards into a file and its size. It resets source, so begin
// is 0 afterwards, and it returns false for whatever does not lead to a regular file. The size is
// that of the bytes served: for /enc, the encrypted copy's.
bool DownloadModel::Resolve(const std::vector<std::string>& segments, std::size_t first,
                            const std::map<std::string, std::string>& query, ByteSource& source)
{
    source = ByteSource();
    if (first < segments.size() && segments[first] == "enc") {
        auto key = query.find("key");
        auto iv = query.find("iv");
        const std::string plain = FileUnder(root_, segments, first + 1);
        // Without both key and iv there is no encrypted form to serve, and the caller answers as
        // for a missing file.
        if (key == query.end() || iv == query.end() || plain.empty())
            return false;
        source.path = EncryptedCopy(plain, FromHex(key->second), FromHex(iv->second));
    } else if (first < segments.size() && segments[first] == "orgfiles") {
        // A document server's original file: the same bytes as its /files/ form.
        source.path = FileUnder(root_ + "/files", segments, first + 1);
    } else {
        source.path = FileUnder(root_, segments, first);
    }
    return RegularFileSize(source.path, source.size);
}

// Builds the reply for a range of a source, in this order: the script's own answer, a refusal of
// the range, then the bytes with the script's changes. The span counts from source.begin, not from
// the start of the file. The event is filled in here but written when the reply has been sent.
ServerReply DownloadModel::ServeBytes(const ServerRequest& request, const std::string& verb,
                                      const ByteSource& source, const ByteSpan& span)
{
    const std::string startOption = verb + ".start";
    const bool startGiven = request.query.count(startOption) != 0;
    // The option verb.start ties the script to requests at one offset. With slice.start=4096, a
    // request at 0 passes ordinal 0 and moves no counter, while requests at 4096 are counted under
    // "slice@4096". Without the option, all requests of the verb share one count.
    const bool eligible = !startGiven || UnsignedOr(request.Query(startOption), 0) == span.first;
    const std::string startKey = verb + "@" + request.Query(startOption);
    const std::int64_t ordinal = eligible ? counter_.Next(startGiven ? startKey : verb) : 0;
    const VerbScript script(request, verb, ordinal, eligible);

    UploadEvent event = PathEvent(verb, request.path, QueryText(request));
    event.Add("method", request.method).Add("range", request.Header("Range"));

    ServerReply reply;
    if (script.ReplacesAnswer()) {
        reply = ReplacedAnswer(request, script);
    } else if (!span.satisfiable) {
        reply = PlainReply(416, "range not satisfiable");
        reply.reason = "Range Not Satisfiable";
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(source.size));
    } else {
        // Three spans are kept apart from here on: span is what was asked for, served is what is
        // sent, and named is what Content-Range claims.
        ByteSpan served = span;
        bool ranged = span.ranged;
        // Both validators unless the script names which (none: a server
        // that sends neither), as the servers a client meets send them.
        std::string validator = request.Query(verb + ".validator");
        if (validator.empty())
            validator = "both";
        FileValidators validators;
        // A source that begins inside its file gets no validators, since they describe the file as
        // a whole.
        if (validator != "none" && source.begin == 0)
            validators = ValidatorsOf(source.path);
        if (validator != "etag" && validator != "both")
            validators.etag.clear();
        if (validator != "modified" && validator != "both")
            validators.lastModified.clear();
        // A range under a validator the file no longer has: the whole file.
        const std::string ifRange = request.Header("If-Range");
        // A value that begins with a quote is compared with the ETag, any other with
        // Last-Modified. If the file was replaced since the client's first request, its old ETag
        // no longer matches and it gets status 200 with everything from byte 0. When the reply
        // sends no validators, If-Range is ignored.
        if (ranged && !ifRange.empty() && !(validators.etag.empty() && validators.lastModified.empty()) &&
            ifRange != (ifRange[0] == '"' ? validators.etag : validators.lastModified)) {
            served.first = 0;
            served.length = source.size;
            ranged = false;
        }
        // The first option comes from the script, the second straight from the query, so rangeless
        // applies whatever the ordinal of the request.
        if (script.Get("ignoreRange") == "1" || request.Query(verb + ".rangeless") == "1") {
            served.first = 0;
            served.length = source.size;
            ranged = false;
        }
        const std::uint64_t extra =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, script.Number("extra", 0)));
        const std::uint64_t shorter =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, script.Number("short", 0)));
        // Extra bytes are limited to what the source holds after the start, and the shortening
        // comes after that. With 1000 bytes, start 900, length 50, extra=100 and short=30, the
        // length becomes 100 and then 70. The inner min keeps the subtraction from wrapping when
        // the start lies past the end.
        served.length = std::min(served.length + extra, source.size - std::min(source.size, served.first));
        served.length -= std::min(served.length, shorter);

        // Another range than asked, named as it is: its bytes from that start.
        ByteSpan named = span;
        if (ranged && script.Has("rangeFrom")) {
            named.first = std::min(UnsignedOr(script.Get("rangeFrom"), 0), source.size);
            // The named length comes from the requested span, so extra and short change the body
            // but not what Content-Range says.
            named.length = std::min(span.length, source.size - named.first);
            served.first = named.first;
            served.length = std::min(served.length, source.size - named.first);
        }

        reply = PlainReply(ranged ? 206 : 200, std::string());
        if (ranged) {
            reply.reason = "Partial Content";
            // Content-Range names its last byte inclusively; an empty range repeats the first
            // byte, as first + 0 - 1 would go one too low.
            const std::uint64_t last = named.length == 0 ? named.first : named.first + named.length - 1;
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(named.first) + "-" +
                                                            std::to_string(last) + "/" +
                                                            std::to_string(source.size));
        }
        reply.headers.emplace_back("Accept-Ranges", "bytes");
        if (!validators.etag.empty())
            reply.headers.emplace_back("ETag", validators.etag);
        if (!validators.lastModified.empty())
            reply.headers.emplace_back("Last-Modified", validators.lastModified);
        reply.body.kind = ReplyBody::Kind::FileRange;
        reply.body.path = source.path;
        // Here the offset within the source becomes a position in the file.
        reply.body.offset = source.begin + served.first;
        reply.body.length = served.length;
        reply.declaredLength = script.Number("declare", -1);
        reply.noLength = script.Get("nolength") == "1";
        reply.chunked = script.Get("chunked") == "1";
        reply.dropAfterBodyBytes = script.Number("dropAfter", -1);
        // The whole length announced, then the connection closes half-way
        // through the body, or N bytes before its end.
        const std::string cut = script.Get("cut");
        // This replaces a dropAfter value set above. For a body of 1000 bytes, cut=half stops
        // after 500 and cut=10 after 990; a cut longer than the body stops before its first byte.
        if (cut == "half")
            reply.dropAfterBodyBytes = static_cast<std::int64_t>(served.length / 2);
        else if (!cut.empty())
            reply.dropAfterBodyBytes =
                static_cast<std::int64_t>(served.length - std::min(served.length, UnsignedOr(cut, 0)));
        reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
        reply.stallBeforeBodyMs = static_cast<int>(script.Number("stallBody", 0));
        reply.throttleBytesPerSecond = script.Number("throttle", 0);
        reply.holdName = script.Get("hold");
        const std::int64_t steps = startGiven ? request.QueryNumber(verb + ".stepOthers", 0) : 0;
        // Requests at other offsets hold back their last byte until the scripted offset is
        // answered again. They pass at once if it has not been answered yet or has had its number
        // of answers. The lambda keeps this, so the model must outlive the reply.
        if (!eligible && steps > 0)
            reply.beforeLastByte = [this, startKey, steps] { steps_.WaitForNext(startKey, steps); };
        // After a body that may not match its announced length, the client cannot tell where the
        // next reply would begin, so the connection is not used again.
        reply.close = reply.declaredLength >= 0 || reply.dropAfterBodyBytes >= 0;
        event.Add("from", source.begin + served.first);
        event.Add("last", source.begin + served.first + served.length - (served.length == 0 ? 0 : 1));
        event.Add("length", served.length);
    }
    event.Add("status", static_cast<std::uint64_t>(reply.status));
    const bool stepped = startGiven && eligible;
    // Runs after sending because the bytes really sent are known only then. The event is captured
    // as a copy and the lambda is mutable so that it can still add to it. The event is written
    // before Answered wakes a waiting reply, so the log has this answer first.
    reply.onSent = [this, event, stepped, startKey](std::uint64_t sent, bool whole) mutable {
        event.Add("sent", sent).Add("whole", whole ? "1" : "0");
        Event(event);
        if (stepped)
            steps_.Answered(startKey);
    };
    return reply;
}

// Serves a file by its whole path, with the range taken from the query offsets or the Range
// header.
ServerReply DownloadModel::Slice(const ServerRequest& request)
{
    // Answers zeros without touching a file, a script or the event log. The end is inclusive, so
    // offsets 0 to 1023 give 1024 bytes; a missing end gives none.
    if (request.Query("_IsDisableIO") == "true") {
        const std::uint64_t start = UnsignedOr(request.Query("_StartOffset"), 0);
        const std::int64_t end = request.QueryNumber("_EndOffset", -1);
        ServerReply reply = PlainReply(200, std::string());
        reply.body.kind = ReplyBody::Kind::Zeros;
        reply.body.length = end < 0 || static_cast<std::uint64_t>(end) < start
                                ? 0
                                : static_cast<std::uint64_t>(end) - start + 1;
        return reply;
    }
    ByteSource source;
    if (!Resolve(PathSegments(request.path), 0, request.query, source)) {
        Event(PathEvent("slice", request.path, QueryText(request)).Add("status", std::uint64_t{404}));
        return PlainReply(404, "no such file");
    }
    ByteSpan span = RequestedSpan(request, source.size, true);
    // A file that changes on the way: each request for a byte at or past
    // swapAt finds the first of the root's files swapTo (a comma-separated
    // list) that is still there moved over the source.
    if (request.query.count("slice.swapAt") != 0 &&
        span.first >= UnsignedOr(request.Query("slice.swapAt"), 0)) {
        const std::string names = request.Query("slice.swapTo");
        // The loop runs while at <= size so that the last name, which has no comma after it, is
        // read too. For "a,b" it takes "a" at 0 and "b" at 2, then stops with at = 4.
        for (std::string::size_type at = 0; at <= names.size();) {
            const std::string::size_type comma = std::min(names.find(',', at), names.size());
            const std::string other = FileUnder(root_, PathSegments(names.substr(at, comma - at)), 0);
            at = comma + 1;
            std::uint64_t otherSize = 0;
            // The rename uses up the file, so the next such request moves on to the next name in
            // the list. For an encrypted path, the encrypted copy is what gets replaced.
            if (RegularFileSize(other, otherSize) && ::rename(other.c_str(), source.path.c_str()) == 0) {
                // The new file may have another size, so both the source and the span are worked
                // out again before the bytes are served.
                Resolve(PathSegments(request.path), 0, request.query, source);
                span = RequestedSpan(request, source.size, true);
                break;
            }
        }
    }
    return ServeBytes(request, "slice", source, span);
}

// Serves an object under a URL such as Presign makes. The signature must be present, but its value
// is not compared with anything.
ServerReply DownloadModel::Store(const ServerRequest& request)
{
    ByteSource source;
    if (request.Query("sig").empty())
        return PlainReply(403, "no signature");
    if (!Resolve(PathSegments(request.path), 1, request.query, source))
        return PlainReply(404, "no such object");
    if (request.query.count("sliceStart") != 0) {
        const std::uint64_t start = std::min(UnsignedOr(request.Query("sliceStart"), 0), source.size);
        const std::uint64_t end = UnsignedOr(request.Query("sliceEnd"), source.size);
        source.begin = start;
        // Narrows the source to the signed part, with an inclusive end. For 1000 bytes,
        // sliceStart=200 and sliceEnd=499 give begin 200 and size 300, so a Range of "bytes=0-99"
        // then reads bytes 200 to 299 of the file. An end before the start leaves an empty part.
        source.size = std::min(end + 1, source.size) - std::min(start, std::min(end + 1, source.size));
    }
    return ServeBytes(request, "store", source, RequestedSpan(request, source.size, false));
}

// Fetches on behalf of a relay: the destination URL names the file, the form fields name the
// bytes. The destination is parsed as a request of its own so that its key and iv reach Resolve,
// while the script options are still read from the POST itself.
ServerReply DownloadModel::RelayFetch(const ServerRequest& request)
{
    ServerRequest destination;
    destination.SetTarget(TargetOf(request.Decoded("_destination")));
    ByteSource source;
    if (!Resolve(PathSegments(destination.path), 0, destination.query, source)) {
        Event(PathEvent("getFileSlice", destination.path, QueryText(request))
                  .Add("status", std::uint64_t{404}));
        return PlainReply(404, "no such destination");
    }
    ByteSpan span;
    span.first = UnsignedOr(request.Decoded("_startOffset"), 0);
    const std::uint64_t end = UnsignedOr(request.Decoded("_endOffset"), 0);
    // The end is inclusive and cut back to the last byte: offsets 900 to 1999 of 1000 bytes give
    // length 100. A start past the last byte gives length 0. The span is not marked as ranged, so
    // the answer is 200 without Content-Range.
    const std::uint64_t last = source.size == 0 ? 0 : std::min(end, source.size - 1);
    span.length = source.size == 0 || span.first > last ? 0 : last - span.first + 1;
    return ServeBytes(request, "getFileSlice", source, span);
}

ServerReply DownloadModel::Action(const ServerRequest& request, const std::string& name)
{
    const VerbScript script(request, name, counter_.Next(name));
    TagList tags = script.Tags({});
    // The erase relies on Tags returning at least one tag even for an empty list.
    if (!script.Has("code"))
        tags.erase(tags.begin()); // the file_code that Tags puts first
    ServerReply reply =
        ProtectedReply(request, script, script.Has("body") ? script.Get("body") : RenderTags(tags));
    Event(PathEvent(name, request.path, QueryText(request))
              .Add("status", static_cast<std::uint64_t>(reply.status)));
    return reply;
}

// Answers the MD5 digest of a byte range, which the client can compare with what it received. The
// file is resolved as for Slice, so an /enc path gives the digest of the encrypted bytes.
ServerReply DownloadModel::Integrity(const ServerRequest& request)
{
    const VerbScript script(request, "integrity", counter_.Next("integrity"));
    UploadEvent event = PathEvent("integrity", request.path, QueryText(request));
    ServerReply reply;
    ByteSource source;
    if (script.ReplacesAnswer()) {
        reply = ReplacedAnswer(request, script);
    } else if (!Resolve(PathSegments(request.path), 0, request.query, source)) {
        reply = PlainReply(404, "no such file");
    } else {
        const std::uint64_t start = UnsignedOr(request.Query("_StartOffset"), 0);
        const std::uint64_t end = UnsignedOr(request.Query("_EndOffset"), 0);
        // Both offsets are inclusive, so 0 to 99 covers 100 bytes; an end before the start covers
        // none.
        const std::uint64_t length = end < start ? 0 : end - start + 1;
        std::string digest = FileDigest(source.path, DigestKind::Md5, source.begin + start, length);
        // Variants of the answer for testing how a client compares: capital letters, a trailing
        // newline, or 32 zeros, which have the length of an MD5 digest but do not belong to the
        // file.
        const std::string form = script.Get("form");
        if (form == "upper")
            std::transform(digest.begin(), digest.end(), digest.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        else if (form == "newline")
            digest += "\n";
        else if (form == "wrong")
            digest = std::string(32, '0');
        // Logs the digest in the form it is sent, but before ReplyText may encrypt it.
        event.Add("from", start).Add("last", end).Add("digest", digest);
        reply = PlainReply(200, ReplyText(request, digest));
        reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
    }
    event.Add("status", static_cast<std::uint64_t>(reply.status));
    Event(event);
    return reply;
}

// Answers a URL for the same file under /store. Store keeps no record of issued URLs, so all it
// needs travels in the query: the signature, the part, key and iv, and the script options.
ServerReply DownloadModel::Presign(const ServerRequest& request)
{
    const VerbScript script(request, "presign", counter_.Next("presign"));
    UploadEvent event = PathEvent("presign", request.path, QueryText(request));
    const std::vector<std::string> segments = PathSegments(request.path);
    ServerReply reply;
    ByteSource source;
    if (script.ReplacesAnswer()) {
        reply = ReplacedAnswer(request, script);
    } else if (!Resolve(segments, 1, request.query, source)) {
        reply = PlainReply(404, "no such file");
    } else {
        std::string objectPath;
        for (std::size_t i = 1; i < segments.size(); ++i)
            objectPath += "/" + segments[i];
        std::string query;
        {
            // The lock gets a block of its own because Event below takes the same mutex, and
            // locking a std::mutex twice in one thread is not allowed. The serial gives each URL
            // its own signature.
            std::lock_guard<std::mutex> lock(eventMutex_);
            query = "sig=" + std::to_string(++serial_);
        }
        // For a slice transfer, the offsets become the part that Store cuts out, and the client's
        // later ranges count from the start of that part.
        if (request.Query("_IsSliceTransfer") == "true")
            query += "&sliceStart=" + request.Query("_OrigStartOffset") +
                     "&sliceEnd=" + request.Query("_EndOffset");
        for (const char* name : {"key", "iv"})
            if (request.query.count(name) != 0)
                query += std::string("&") + name + "=" + request.Query(name);
        // The object's own script travels with its URL.
        for (const auto& option : request.query)
            if (option.first.rfind("store.", 0) == 0)
                query += "&" + option.first + "=" + option.second;
        std::string host = request.Header("Host");
        // Takes off the port, so "localhost:8080" becomes "localhost". A host without a colon
        // stays whole, since substr then gets npos as its length.
        host = host.substr(0, host.rfind(':'));
        // By default the URL leads to another port than the one asked, so the client has to follow
        // it to a different origin; origin=same keeps the port this request came in on.
        const int port = script.Get("origin") == "same" ? request.localPort : ports_.http2;
        std::string url =
            "http://" + host + ":" + std::to_string(port) + "/store" + UrlPath(objectPath) + "?" + query;
        if (script.Has("url"))
            url = script.Get("url");
        // The shape of the answer: the bare URL, JSON with the expected member, JSON without it,
        // or text that does not parse. The event below logs the URL itself in all four cases.
        const std::string form = script.Get("form", "text");
        std::string body = url;
        if (form == "json")
            body = "{\"presignedUrl\":\"" + url + "\"}";
        else if (form == "nomember")
            body = "{\"other\":\"" + url + "\"}";
        else if (form == "bad")
            body = "{not json";
        event.Add("url", url);
        reply = PlainReply(200, ReplyText(request, body));
        reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
    }
    event.Add("status", static_cast<std::uint64_t>(reply.status));
    Event(event);
    return reply;
}

// Takes a report post and logs every decoded field as it came, so a test can check what the client
// reported; the answer is up to the script.
ServerReply DownloadModel::Report(const ServerRequest& request, const std::string& action)
{
    const VerbScript script(request, action, counter_.Next(action));
    UploadEvent event;
    event.verb = action;
    event.transferId = request.Decoded("_transferId");
    for (const auto& field : request.decoded)
        event.Add(field.first, field.second);
    ServerReply reply = ScriptedReply(request, script, {});
    event.Add("status", static_cast<std::uint64_t>(reply.status));
    Event(event);
    return reply;
}

} // namespace tolv::testserver
