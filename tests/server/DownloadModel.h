#pragma once

// The download verbs of the test transfer server. Each verb is scripted with
// its name as prefix (VerbScript.h) and recorded in the state folder
// (DownloadRecord.h).
//
// Byte sources: a path names the root's file at that path (/orgfiles/<path>
// the root's files/<path>); /enc/<path>
// ?key=HEX&iv=HEX names the AES-256-CBC (PKCS#7) stream of that file under
// that key and IV (an empty file stays empty), made once into the state
// folder.
//
// GET and HEAD:
//   _Action=DownloadStart|DownloadComplete|DownloadCancel|DownloadError
//        the file action, verb = that name: 200 with an empty body unless the
//        script gives a code or tags (tag.file_customvalue={...}, ...)
//   _Integrity=true  "integrity": the lower-case hex MD5 of the source's
//        bytes _StartOffset.._EndOffset. Own option: integrity.form=upper|
//        newline|wrong
//   /list/<folder or file.json>?pageSize=N[&fileQuery=Q][&key=HEX&iv=HEX]
//        "fileList": the page at "_offset" of {"isFinish","files":[{
//        "downloadUrl","printFileName","fileSize"}]}. A folder lists its
//        regular files by name, each at this server's /<folder>/<name>[?Q]
//        (with key and iv: /enc/..., the size of the ciphertext); a .json
//        file holds the entries as an array (a "downloadUrl" that begins with
//        "/" gets this server's origin). pageSize defaults to 100
//   /presign/<source>  "presign": the pre-signed URL of the storage object
//        /store/<source>?sig=... on the second port; a slice-transfer request
//        (_IsSliceTransfer=true) gets the slice _OrigStartOffset.._EndOffset
//        as its object. Own options: presign.form=text|json|nomember|bad,
//        presign.url=TEXT (that URL), presign.origin=same (the request's port);
//        the request's store.* options are put into the object's URL
//   /store/<source>?sig=...  "store": the storage object; 403 without sig
//   anything else  "slice": the source, ranged by a "Range: bytes=a-b"
//        header (206) or the query _StartOffset/_EndOffset of "stream"
//        fetches (200), else whole (200); _IsDisableIO=true serves zeros of
//        the range without a source
// POST by "_action":
//   getFileSlice  "getFileSlice", the relay fetch: bytes _startOffset..
//        _endOffset of the source "_destination" names on this server
//   downloadCompleted, downloadFileInfo, downloadFileSliceCompleted,
//        downloadFileCompleted: recorded with every field; <file_code>0
//   no "_action" but "_relayTransferId": "sliceInfo", the relay slice-info
//        request on /relay/<folder>?sliceSize=N[&perReply=K][&key=HEX&iv=HEX]
//        [&compress=1][&sliceDigest=md5|sha1|crc32][&fileQuery=Q]: the
//        folder's files (sub-folders as "subFolder", empty folders as folder
//        records) cut into slices; each request announces perReply more
//        slices (default all) as server file records, "_retry" true
//        announces again all announced so far, "_fileIds" those of the
//        named files; "finish" once everything was announced. Kept per
//        relay transfer id in the state folder
// Options of the byte verbs (slice, store, getFileSlice) besides
// VerbScript.h's (whose status, location, body, code, customcode, drop and
// noreply replace the bytes; location=self names the request's own target):
//   start=N        only requests whose first byte is N; `at` counts those
//   stepOthers=K   (with start) from the first answer to a request of start
//                  N until the K-th (counted over every run, like `at`), an
//                  other request's body holds its last byte until the next
//                  such answer, one at a time (the others go on): a client
//                  that asks for that start again and again sees the other
//                  ranges end between its answers, whatever the machine's
//                  speed
//   ignoreRange=1  the whole source, 200
//   rangeless=1    a server that answers no range: the whole source, 200,
//                  to every request of the verb, whatever `at` leaves out
//   declare=N      Content-Length N whatever the body holds, then close
//   nolength=1     no Content-Length: the body ends with the connection
//   chunked=1      a chunked body
//   dropAfter=K    the connection closes after K body bytes
//   extra=N, short=N  N bytes more (taken from the source) or fewer
//   stallBody=MS   the head, then a wait before the body; throttle=BPS
//   cut=half|N     the whole length announced, then the connection closes
//                  half-way through the body, or N bytes before its end
//   validator=etag|modified|both|none  which of the file's ETag (from its
//                  inode, size and time) and Last-Modified the replies
//                  carry; both unless the script says (none: neither, a
//                  server without validators); a Range whose If-Range names
//                  another gets the whole file (200). The file's own: every
//                  request of the verb has them, whatever `at` leaves out
//   rangeFrom=N    a ranged answer of the bytes from N instead (as many),
//                  its Content-Range naming them
//   slice.swapAt=N&slice.swapTo=NAME[,NAME2..]  each request for a byte
//                  at or past N finds the first of the root's files NAME..
//                  still there moved over the source
// Replies of integrity and presign go AES-encrypted (Base64) when the query
// has replyKey=HEX&replyIv=HEX (the file key and IV of meta-data
// encryption); the posts as ServerJobVerbs.cpp protects every verb.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/server/AnswerSteps.h"
#include "tests/server/ServerBehaviour.h"
#include "tests/server/UploadRecord.h"

namespace tolv::testserver {

// Where a byte verb's bytes come from: `size` bytes from `begin` of a file.
struct ByteSource {
    std::string path;
    std::uint64_t begin = 0;
    std::uint64_t size = 0;
};

// The bytes of a source a request asks for.
struct ByteSpan {
    bool satisfiable = true;
    bool ranged = false; // a Range header: 206 with Content-Range
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

class DownloadModel {
public:
    DownloadModel(std::string root, std::string stateFolder, VerbCounter& counter);

    void SetPorts(const ListeningPorts& ports) { ports_ = ports; }
    // The reply of a download verb; false when the request is none.
    bool Answer(const ServerRequest& request, ServerReply& reply);

private:
    ServerReply Action(const ServerRequest& request, const std::string& name);
    ServerReply Integrity(const ServerRequest& request);
    ServerReply Presign(const ServerRequest& request);
    ServerReply Store(const ServerRequest& request);
    ServerReply Slice(const ServerRequest& request);
    ServerReply RelayFetch(const ServerRequest& request);
    ServerReply Report(const ServerRequest& request, const std::string& action);
    ServerReply FileList(const ServerRequest& request);
    ServerReply SliceInfo(const ServerRequest& request);

    ServerReply ServeBytes(const ServerRequest& request, const std::string& verb, const ByteSource& source,
                           const ByteSpan& span);
    // The source the path segments from `first` name; false when none.
    bool Resolve(const std::vector<std::string>& segments, std::size_t first,
                 const std::map<std::string, std::string>& query, ByteSource& source);
    std::string EncryptedCopy(const std::string& plainPath, const std::string& key, const std::string& iv);
    // How URLs to this server begin, as the request reached it.
    static std::string Origin(const ServerRequest& request);
    void Event(const UploadEvent& event);

    std::string root_;
    std::string state_;
    VerbCounter& counter_;
    AnswerSteps steps_;
    ListeningPorts ports_;
    std::mutex eventMutex_;
    std::mutex encMutex_;
    std::mutex relayMutex_;
    std::uint64_t serial_ = 0;
};

// The span a request asks for of a source of `size` bytes: its Range
// header, or with streamQuery its _StartOffset/_EndOffset, else the whole.
ByteSpan RequestedSpan(const ServerRequest& request, std::uint64_t size, bool streamQuery);
// The path percent-encoded for a URL ('/' kept).
std::string UrlPath(const std::string& path);

} // namespace tolv::testserver
