#pragma once

// What the test transfer server answers. The route is the first segment of
// the path; query parameters shape any reply:
//   stall=MS      wait before the reply
//   stallbody=MS  send the head, then wait before the body
//   throttle=BPS  read the request body and write the reply at that rate
//   chunked=1     chunked reply instead of a sized one
//   declare=N     announce Content-Length N whatever the body holds, then close
//   drop=N        close the connection after N body bytes
//   early=1       reply before reading the request body, then close
// Routes:
//   /status/<code>[?body=TEXT]        that status
//   /redirect/<code>?to=URL           a redirect to URL
//   /chain/<n>                        302 to /chain/<n+1> (an endless chain)
//   /self                             302 to the very URL requested
//   /body/<size>                      <size> bytes of text
//   /raw/<file>                       the file's bytes as the whole reply
//   /crypt/aes?key=HEX&iv=HEX&text=T  Base64 of T under AES-256-CBC
//   /crypt/rsa?text=T[&bad=1]         Base64 of T under RSA-OAEP (SHA-1) with
//                                     the public key of the form field
//                                     "_public"; bad=1 spoils the last block
//   anything else: GET/HEAD and the download posts are the download verbs of
//   DownloadModel.h (the root's files ranged by Range, or by the query
//   _StartOffset/_EndOffset of "stream" downloads, file actions, lists,
//   relay routes); other POST/PUT answer the protocol
//   action of the form field "_action" with tagged values
//   ("<file_code>0</file_code>"). Per action, in the query:
//   <action>.code=N, <action>.customcode=N, <action>.status=N and
//   <action>.failAt=K (the K-th request of that action at that path gets
//   code 1).
//   /up/...                           the upload verbs, acted on with the
//                                     state of UploadModel.h
//   PUT /put/...                      the pre-signed slice route (UploadModel.h)
//   POST /ecm/...                     the document-management listings
//                                     (EcmModel.h)
// Fields may come AES-encrypted: the query's metaKey/metaIv and
// transferKey/transferIv (hex) are tried on "_action", in that order, and the
// pair that opens it decrypts every text field (recorded as "decoded").
// The job verbs getServerInfo, connectNas and cancelNas answer on every path
// as ServerJobVerbs.cpp describes; every verb is scripted as VerbScript.h
// says.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/server/ServerConnection.h"
#include "tests/server/ServerRequest.h"
#include "tests/server/VerbScript.h"

namespace tolv::testserver {

class DownloadModel;
class EcmModel;
class UploadModel;

struct ReadPlan {
    bool replyBeforeBody = false;
    std::int64_t throttleBytesPerSecond = 0;
};

struct ReplyBody {
    enum class Kind { Text, FileRange, Zeros } kind = Kind::Text;
    std::string text;
    std::string path; // FileRange
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // FileRange and Zeros
    std::uint64_t Size() const { return kind == Kind::Text ? text.size() : length; }
};

struct ServerReply {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    ReplyBody body;
    bool headOnly = false; // HEAD: the head of the reply without its body
    bool chunked = false;
    std::int64_t declaredLength = -1;
    bool raw = false; // body.text is the whole reply, sent verbatim
    int stallBeforeHeadMs = 0;
    int stallBeforeBodyMs = 0;
    std::int64_t throttleBytesPerSecond = 0;
    std::int64_t dropAfterBodyBytes = -1;
    bool close = false;
    bool noReply = false;  // close the connection without a reply
    bool noLength = false; // neither Content-Length nor chunked: the body ends with the connection
    std::string holdName;  // the reply waits until the test releases this hold (VerbScript.h)
    // Called, when set, before the body's last byte goes out; it may wait.
    std::function<void()> beforeLastByte;
    // Called once the reply went out, or broke off: the body bytes sent and
    // whether that was the whole body.
    std::function<void(std::uint64_t sent, bool whole)> onSent;
};

class ServerBehaviour {
public:
    explicit ServerBehaviour(const ServerOptions& options);
    ~ServerBehaviour();

    void SetPorts(const ListeningPorts& ports);
    ReadPlan PlanRead(const ServerRequest& request) const;
    // Where the data of a request goes while it streams in.
    SinkFactory Sinks();
    // Fills request.decoded and request.decryptedWith.
    void Decode(ServerRequest& request) const;
    ServerReply Respond(const ServerRequest& request);

private:
    ServerReply Route(const ServerRequest& request);
    ServerReply AnswerAction(const ServerRequest& request);
    ServerReply AnswerJobVerb(const ServerRequest& request, const std::string& action);
    static void ApplyShape(const ServerRequest& request, ServerReply& reply);

    std::string root_;
    std::string holdFolder_;
    std::mutex countsMutex_;
    std::map<std::string, std::int64_t> actionCounts_; // path + " " + action
    VerbCounter verbCounter_;
    std::unique_ptr<UploadModel> upload_;
    std::unique_ptr<DownloadModel> download_;
    std::unique_ptr<EcmModel> ecm_;
};

// The non-empty segments of a path.
std::vector<std::string> PathSegments(const std::string& path);
// The file under root that the segments from `first` name; empty for a path
// that leaves the root.
std::string FileUnder(const std::string& root, const std::vector<std::string>& segments, std::size_t first);
// Fills request.decoded and request.decryptedWith.
void DecodeFields(ServerRequest& request);
// A verb's reply: the script's body or the tags (`own` under the script's),
// protected as the request asks (RSA to its "_public", AES under the query's
// transfer pair when its fields came encrypted), shaped by the script.
ServerReply ScriptedReply(const ServerRequest& request, const VerbScript& script, const TagList& own);
// The same with the body given: protected and shaped as above.
ServerReply ProtectedReply(const ServerRequest& request, const VerbScript& script, std::string body);

} // namespace tolv::testserver
