/*
 * Turns a parsed request into the reply of a scripted test server. Respond lets Route choose the
 * answer, then ApplyShape lays the delays, limits and cuts asked for in the query over it, and
 * Hold may keep it back until a test releases it. Route goes by the first path segment, tries the
 * built-in routes before handing over to the ECM, upload and download models, and ends in
 * AnswerAction. Request bodies that are streamed go through the factory from Sinks instead. The
 * models are built once by the constructor, and the action counts, kept from request to request,
 * are changed under their own mutex.
 */
#include "tests/server/ServerBehaviour.h"

#include "tests/server/DownloadModel.h"
#include "tests/server/EcmModel.h"
#include "tests/server/ServerCrypto.h"
#include "tests/server/UploadModel.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolv::testserver {

// Empty pieces are dropped, so "//a/b/" gives "a" and "b". A ".." is kept as a segment; FileUnder
// is what refuses it.
std::vector<std::string> PathSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::istringstream in(path);
    std::string segment;
    while (std::getline(in, segment, '/'))
        if (!segment.empty())
            segments.push_back(segment);
    return segments;
}

namespace {

// A status that isn't listed still gets a phrase: the 201 of the store route gets "Status".
std::string ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The whole text has to be the number: for "12x" stoll stops after 2 of 3 characters, so the
// fallback is returned. Empty text and values out of range make stoll throw and end in the
// fallback too.
std::int64_t ToNumber(const std::string& text, std::int64_t otherwise)
{
    try {
        std::size_t used = 0;
        std::int64_t value = std::stoll(text, &used);
        return used == text.size() ? value : otherwise;
    } catch (const std::exception&) {
        return otherwise;
    }
}

ServerReply TextReply(int status, std::string text)
{
    ServerReply reply;
    reply.status = status;
    reply.reason = ReasonOf(status);
    reply.body.text = std::move(text);
    return reply;
}

ServerReply Redirect(int status, const std::string& location)
{
    ServerReply reply = TextReply(status, "moved");
    reply.headers.emplace_back("Location", location);
    return reply;
}

// The byte at position i follows from i alone (position 27 is 'b'), so a reader can check any part
// of the body without having the rest.
std::string PatternText(std::uint64_t size)
{
    std::string text(size, 'a');
    for (std::uint64_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Returns false, with content untouched, only when the file can't be opened; an empty file counts
// as read.
bool ReadFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream all;
    all << file.rdbuf();
    content = all.str();
    return true;
}

} // namespace

// Joins the segments from first on to root: "raw", "a", "b" with first 1 gives root + "/a/b". A
// ".." segment makes the result empty, which callers must check before they use the path.
std::string FileUnder(const std::string& root, const std::vector<std::string>& segments, std::size_t first)
{
    std::string path = root;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (segments[i] == "..")
            return std::string();
        path += "/" + segments[i];
    }
    return path;
}

namespace {

// The options with a state folder: the one given, or a new one of the
// server's own.
ServerOptions WithStateFolder(ServerOptions options)
{
    if (options.stateDir.empty()) {
        // mkdtemp writes the name it chose over the X's, so it needs this writable string, which
        // then holds the folder's path.
        std::string pattern = "/tmp/tolv-test-server-XXXXXX";
        options.stateDir = ::mkdtemp(&pattern[0]) ? pattern : std::string("/tmp");
    }
    return options;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Tells the test that the request is held, then waits for its release; the
// bound only guards against a test that never releases it.
void Hold(const std::string& folder, const std::string& name)
{
    // An empty name means no hold. A slash or a leading dot is refused, so that the marker files
    // stay directly in the folder.
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
        return;
    ::mkdir(folder.c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the marker is written out
    // before the wait begins.
    std::ofstream(folder + "/" + name + ".held").put('1');
    // A release file that is already there ends the hold at the first check. Neither marker is
    // removed here, so each hold needs a name of its own.
    const std::string release = folder + "/" + name + ".release";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Exists(release) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

ServerBehaviour::ServerBehaviour(const ServerOptions& given)
{
    // Settled once, before anything uses it: the hold folder and both models that keep state must
    // get the same folder, and a second call could make another one.
    const ServerOptions options = WithStateFolder(given);
    root_ = options.root;
    holdFolder_ = options.stateDir + "/holds";
    upload_ = std::make_unique<UploadModel>(options, verbCounter_);
    download_ = std::make_unique<DownloadModel>(options.root, options.stateDir, verbCounter_);
    ecm_ = std::make_unique<EcmModel>(options.root);
}

// Defaulted here, where the model types are complete, as std::unique_ptr needs to destroy them.
ServerBehaviour::~ServerBehaviour() = default;

void ServerBehaviour::SetPorts(const ListeningPorts& ports)
{
    upload_->SetPorts(ports);
    download_->SetPorts(ports);
}

SinkFactory ServerBehaviour::Sinks()
{
    // The factory captures this, so it must not be called after the ServerBehaviour is gone. The
    // ECM model is asked first; its null means the part isn't its own, and the upload model
    // decides.
    return [this](const ServerRequest& head, const std::vector<FormPart>& partsBefore, const FormPart* data) {
        if (std::shared_ptr<BodySink> sink = ecm_->SinkFor(head, partsBefore, data))
            return sink;
        return upload_->SinkFor(head, partsBefore, data);
    };
}

ReadPlan ServerBehaviour::PlanRead(const ServerRequest& request) const
{
    ReadPlan plan;
    // ApplyShape closes the connection for the same option, since body bytes left unread could
    // otherwise be taken for the next request.
    plan.replyBeforeBody = request.Query("early") == "1";
    plan.throttleBytesPerSecond = request.QueryNumber("throttle", 0);
    return plan;
}

ServerReply ServerBehaviour::Respond(const ServerRequest& request)
{
    // The order matters: the request has been routed, with whatever that changed, and its reply
    // shaped before the hold starts, so a test that sees the marker knows the work is done and
    // only the reply is outstanding.
    ServerReply reply = Route(request);
    ApplyShape(request, reply);
    Hold(holdFolder_, reply.holdName);
    if (request.method == "HEAD")
        reply.headOnly = true;
    return reply;
}

ServerReply ServerBehaviour::Route(const ServerRequest& request)
{
    const std::vector<std::string> segments = PathSegments(request.path);
    const std::string route = segments.empty() ? std::string() : segments[0];
    // A missing second segment becomes empty text, which ToNumber turns into the route's default:
    // "/status" answers 200.
    const std::string second = segments.size() > 1 ? segments[1] : std::string();
    if (route == "status") {
        int status = static_cast<int>(ToNumber(second, 200));
        return TextReply(status, request.Query("body", "status " + std::to_string(status)));
    }
    if (route == "redirect")
        return Redirect(static_cast<int>(ToNumber(second, 302)), request.Query("to"));
    if (route == "chain") {
        // The query is copied undecoded from the target, so "/chain/3?x=1" leads to "/chain/4?x=1"
        // with its options intact. The chain has no end; the client has to stop following it.
        std::string::size_type question = request.target.find('?');
        std::string query = question == std::string::npos ? std::string() : request.target.substr(question);
        return Redirect(302, "/chain/" + std::to_string(ToNumber(second, 0) + 1) + query);
    }
    if (route == "self")
        return Redirect(302, request.target);
    // Negative sizes are raised to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned length.
    if (route == "body")
        return TextReply(
            200, PatternText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ToNumber(second, 0)))));
    if (route == "raw") {
        ServerReply reply;
        reply.raw = true;
        reply.close = true;
        // A path that is refused or can't be read gets a fresh 404, without the raw and close
        // marks set above.
        std::string path = FileUnder(root_, segments, 1);
        if (path.empty() || !ReadFile(path, reply.body.text))
            return TextReply(404, "no such raw reply");
        return reply;
    }
    if (route == "crypt") {
        // The ciphers are binary, so they are sent as Base64. The AES key and IV come as hex in
        // the query, the RSA public key as Base64 in a form field.
        const std::string text = request.Query("text");
        if (second == "aes")
            return TextReply(200, Base64Encode(AesCbcEncrypt(text, FromHex(request.Query("key")),
                                                             FromHex(request.Query("iv")))));
        if (second == "rsa") {
            std::string cipher =
                RsaOaepSha1Encrypt(text, Base64Decode(request.Field("_public")), request.Query("bad") == "1");
            if (cipher.empty())
                return TextReply(400, "no usable _public key");
            return TextReply(200, Base64Encode(cipher));
        }
        return TextReply(404, "unknown cipher");
    }
    if (route == "ecm" && request.method == "POST")
        return ecm_->Answer(request);
    if (route == "put" && request.method == "PUT")
        return upload_->AnswerPut(request);
    // Nothing is kept: "/store/a" answers 201, while a deeper or shorter path answers 400.
    if (route == "store" && request.method == "PUT")
        return TextReply(segments.size() == 2 ? 201 : 400, "stored");
    ServerReply reply;
    // Asked ahead of the "up" route, so a GET or HEAD that the download model claims never reaches
    // the upload model. False means not claimed, and routing goes on.
    if ((request.method == "GET" || request.method == "HEAD") && download_->Answer(request, reply))
        return reply;
    if (route == "up") {
        const std::string action = request.Decoded("_action");
        if (action == "getServerInfo" || action == "connectNas" || action == "cancelNas") {
            upload_->NoteJobVerb(request, action);
            return AnswerJobVerb(request, action);
        }
        return upload_->Answer(request);
    }
    // Other methods get to the download model only here, once the "up" route has been ruled out.
    if (download_->Answer(request, reply))
        return reply;
    return AnswerAction(request);
}

ServerReply ServerBehaviour::AnswerAction(const ServerRequest& request)
{
    const std::string action = request.Decoded("_action");
    if (action.empty())
        return TextReply(200, "ok");
    if (action == "getServerInfo" || action == "connectNas" || action == "cancelNas")
        return AnswerJobVerb(request, action);
    // Counted per path and action, starting at 1. With failAt=2 the first request gets the
    // scripted code, the second "1" and the third the scripted code again; the default of -1
    // matches no count.
    std::int64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(countsMutex_);
        count = ++actionCounts_[request.path + " " + action];
    }
    std::string code = request.Query(action + ".code", "0");
    if (count == request.QueryNumber(action + ".failAt", -1))
        code = "1";
    std::string body = "<file_code>" + code + "</file_code>";
    // Goes by the option's presence rather than its value, so the element is left out unless the
    // query names it.
    if (request.query.count(action + ".customcode") != 0)
        body += "<file_customerrorcode>" + request.Query(action + ".customcode") + "</file_customerrorcode>";
    return TextReply(static_cast<int>(request.QueryNumber(action + ".status", 200)), body);
}

void ServerBehaviour::ApplyShape(const ServerRequest& request, ServerReply& reply)
{
    // A route may have shaped its reply already; the query shapes win.
    reply.stallBeforeHeadMs = static_cast<int>(request.QueryNumber("stall", reply.stallBeforeHeadMs));
    // The reply's current value is the fallback, so an absent option leaves the route's own shape
    // in place.
    reply.stallBeforeBodyMs = static_cast<int>(request.QueryNumber("stallbody", reply.stallBeforeBodyMs));
    reply.throttleBytesPerSecond = request.QueryNumber("throttle", reply.throttleBytesPerSecond);
    // The query can turn chunking on but not off.
    reply.chunked = reply.chunked || request.Query("chunked") == "1";
    reply.declaredLength = request.QueryNumber("declare", reply.declaredLength);
    reply.dropAfterBodyBytes = request.QueryNumber("drop", reply.dropAfterBodyBytes);
    // From 0 up these count as set. With a declared length of 20 and a body of 10, a client waits
    // for 10 more bytes; closing ends that wait and keeps a later reply from being read as the
    // rest.
    if (reply.declaredLength >= 0 || reply.dropAfterBodyBytes >= 0 || request.Query("close") == "1" ||
        request.Query("early") == "1")
        reply.close = true;
}

} // namespace tolv::testserver
