#include "tests/server/ServerBehaviour.h"

#include "tests/server/ServerCrypto.h"
#include "tests/server/UploadModel.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace tolv::testserver {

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

std::string ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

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

std::string PatternText(std::uint64_t size)
{
    std::string text(size, 'a');
    for (std::uint64_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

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

// The root-relative file of a path, or empty for one that leaves the root.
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

} // namespace

ServerBehaviour::ServerBehaviour(const ServerOptions& options)
    : root_(options.root), upload_(std::make_unique<UploadModel>(options, verbCounter_))
{
}

ServerBehaviour::~ServerBehaviour() = default;

void ServerBehaviour::SetPorts(const ListeningPorts& ports)
{
    upload_->SetPorts(ports);
}

SinkFactory ServerBehaviour::Sinks()
{
    return [this](const ServerRequest& head, const std::vector<FormPart>& partsBefore, const FormPart* data) {
        return upload_->SinkFor(head, partsBefore, data);
    };
}

ReadPlan ServerBehaviour::PlanRead(const ServerRequest& request) const
{
    ReadPlan plan;
    plan.replyBeforeBody = request.Query("early") == "1";
    plan.throttleBytesPerSecond = request.QueryNumber("throttle", 0);
    return plan;
}

ServerReply ServerBehaviour::Respond(const ServerRequest& request)
{
    ServerReply reply = Route(request);
    ApplyShape(request, reply);
    if (request.method == "HEAD")
        reply.headOnly = true;
    return reply;
}

ServerReply ServerBehaviour::Route(const ServerRequest& request)
{
    const std::vector<std::string> segments = PathSegments(request.path);
    const std::string route = segments.empty() ? std::string() : segments[0];
    const std::string second = segments.size() > 1 ? segments[1] : std::string();
    if (route == "status") {
        int status = static_cast<int>(ToNumber(second, 200));
        return TextReply(status, request.Query("body", "status " + std::to_string(status)));
    }
    if (route == "redirect")
        return Redirect(static_cast<int>(ToNumber(second, 302)), request.Query("to"));
    if (route == "chain") {
        std::string::size_type question = request.target.find('?');
        std::string query = question == std::string::npos ? std::string() : request.target.substr(question);
        return Redirect(302, "/chain/" + std::to_string(ToNumber(second, 0) + 1) + query);
    }
    if (route == "self")
        return Redirect(302, request.target);
    if (route == "body")
        return TextReply(200, PatternText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ToNumber(second, 0)))));
    if (route == "raw") {
        ServerReply reply;
        reply.raw = true;
        reply.close = true;
        std::string path = FileUnder(root_, segments, 1);
        if (path.empty() || !ReadFile(path, reply.body.text))
            return TextReply(404, "no such raw reply");
        return reply;
    }
    if (route == "crypt") {
        const std::string text = request.Query("text");
        if (second == "aes")
            return TextReply(200, Base64Encode(AesCbcEncrypt(text, FromHex(request.Query("key")),
                                                             FromHex(request.Query("iv")))));
        if (second == "rsa") {
            std::string cipher = RsaOaepSha1Encrypt(text, Base64Decode(request.Field("_public")),
                                                    request.Query("bad") == "1");
            if (cipher.empty())
                return TextReply(400, "no usable _public key");
            return TextReply(200, Base64Encode(cipher));
        }
        return TextReply(404, "unknown cipher");
    }
    if (route == "put" && request.method == "PUT")
        return upload_->AnswerPut(request);
    if (request.method == "GET" || request.method == "HEAD")
        return ServeFile(request);
    if (route == "up") {
        const std::string action = request.Decoded("_action");
        if (action == "getServerInfo" || action == "connectNas" || action == "cancelNas") {
            upload_->NoteJobVerb(request, action);
            return AnswerJobVerb(request, action);
        }
        return upload_->Answer(request);
    }
    return AnswerAction(request);
}

ServerReply ServerBehaviour::ServeFile(const ServerRequest& request) const
{
    const bool stream = request.query.count("_StartOffset") != 0;
    const std::uint64_t streamStart = static_cast<std::uint64_t>(request.QueryNumber("_StartOffset", 0));
    const std::int64_t streamEnd = request.QueryNumber("_EndOffset", -1);
    if (request.Query("_IsDisableIO") == "true") {
        ServerReply reply = TextReply(200, std::string());
        reply.body.kind = ReplyBody::Kind::Zeros;
        reply.body.length = streamEnd < 0 || static_cast<std::uint64_t>(streamEnd) < streamStart
                                ? 0
                                : static_cast<std::uint64_t>(streamEnd) - streamStart + 1;
        return reply;
    }
    const std::string path = FileUnder(root_, PathSegments(request.path), 0);
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return TextReply(404, "no such file");
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

    ServerReply reply = TextReply(200, std::string());
    reply.body.kind = ReplyBody::Kind::FileRange;
    reply.body.path = path;
    reply.body.offset = 0;
    reply.body.length = size;
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    bool ranged = false;
    if (stream) {
        first = streamStart;
        if (streamEnd >= 0 && static_cast<std::uint64_t>(streamEnd) < last)
            last = static_cast<std::uint64_t>(streamEnd);
        ranged = true;
    } else {
        const std::string range = request.Header("Range");
        if (range.rfind("bytes=", 0) == 0) {
            std::string spec = range.substr(6);
            std::string::size_type dash = spec.find('-');
            if (dash == std::string::npos || spec.find(',') != std::string::npos)
                return TextReply(416, "unsupported range");
            first = static_cast<std::uint64_t>(ToNumber(spec.substr(0, dash), 0));
            if (dash + 1 < spec.size()) {
                std::int64_t end = ToNumber(spec.substr(dash + 1), -1);
                if (end >= 0 && static_cast<std::uint64_t>(end) < last)
                    last = static_cast<std::uint64_t>(end);
            }
            ranged = true;
            if (first >= size) {
                ServerReply refused = TextReply(416, "range not satisfiable");
                refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                return refused;
            }
            reply.status = 206;
            reply.reason = ReasonOf(206);
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" + std::to_string(size));
        }
    }
    if (ranged) {
        reply.body.offset = first;
        reply.body.length = first > last || first >= size ? 0 : last - first + 1;
    }
    return reply;
}

ServerReply ServerBehaviour::AnswerAction(const ServerRequest& request)
{
    const std::string action = request.Decoded("_action");
    if (action.empty())
        return TextReply(200, "ok");
    if (action == "getServerInfo" || action == "connectNas" || action == "cancelNas")
        return AnswerJobVerb(request, action);
    std::int64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(countsMutex_);
        count = ++actionCounts_[request.path + " " + action];
    }
    std::string code = request.Query(action + ".code", "0");
    if (count == request.QueryNumber(action + ".failAt", -1))
        code = "1";
    std::string body = "<file_code>" + code + "</file_code>";
    if (request.query.count(action + ".customcode") != 0)
        body += "<file_customerrorcode>" + request.Query(action + ".customcode") + "</file_customerrorcode>";
    return TextReply(static_cast<int>(request.QueryNumber(action + ".status", 200)), body);
}

void ServerBehaviour::ApplyShape(const ServerRequest& request, ServerReply& reply)
{
    // A route may have shaped its reply already; the query shapes win.
    reply.stallBeforeHeadMs = static_cast<int>(request.QueryNumber("stall", reply.stallBeforeHeadMs));
    reply.stallBeforeBodyMs = static_cast<int>(request.QueryNumber("stallbody", reply.stallBeforeBodyMs));
    reply.throttleBytesPerSecond = request.QueryNumber("throttle", reply.throttleBytesPerSecond);
    reply.chunked = reply.chunked || request.Query("chunked") == "1";
    reply.declaredLength = request.QueryNumber("declare", reply.declaredLength);
    reply.dropAfterBodyBytes = request.QueryNumber("drop", reply.dropAfterBodyBytes);
    if (reply.declaredLength >= 0 || reply.dropAfterBodyBytes >= 0 || request.Query("close") == "1" ||
        request.Query("early") == "1")
        reply.close = true;
}

} // namespace tolv::testserver
