/*
 * Builds HTTP/1.1 requests as plain strings, sends each over loopback and cuts the answer into
 * status, head and body. The GET, POST and PUT helpers differ just in the text they put together
 * and all end in RawHttpExchange, which undoes chunking before the caller sees the body. The
 * reply's lookups then search those stored strings.
 */
#include "tests/support/RawHttp.h"

#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <cctype>

namespace tolv::test {

namespace {

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values, hence the unsigned char. The length stays the
    // same, so Header can use a position found in the lowered text on the original.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Sizes are hexadecimal. In "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, four bytes are taken
// from 3, and the next size is read at 1 + 2 + 4 + 2 = 9, where 0 ends the body.
std::string Dechunk(const std::string& raw)
{
    std::string body;
    std::string::size_type at = 0;
    for (;;) {
        const std::string::size_type line = raw.find("\r\n", at);
        if (line == std::string::npos)
            return body;
        const std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
        if (size == 0)
            return body;
        body += raw.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
}

// The exchange reads until the server closes, so each request asks it to close after the reply.
std::string HostHeader(int port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
}

} // namespace

std::string RawReply::Tag(const std::string& name) const
{
    const std::string open = "<" + name + ">";
    const std::string::size_type start = body.find(open);
    if (start == std::string::npos)
        return std::string();
    const std::string::size_type end = body.find("</" + name + ">", start);
    return body.substr(start + open.size(), end - start - open.size());
}

std::string RawReply::Header(const std::string& name) const
{
    const std::string wanted = "\r\n" + Lower(name) + ":";
    const std::string::size_type at = Lower(head).find(wanted);
    if (at == std::string::npos)
        return std::string();
    // An empty value stops at its line end and gives an empty string. The last header has no line
    // end left in head, so substr runs to the end.
    const std::string::size_type start = head.find_first_not_of(' ', at + wanted.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

bool RawReply::HasHeader(const std::string& name) const
{
    return Lower(head).find("\r\n" + Lower(name) + ":") != std::string::npos;
}

RawReply RawHttpExchange(int port, const std::string& request)
{
    const std::string raw = LoopbackExchange(port, request);
    RawReply reply;
    const std::string::size_type end = raw.find("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the code is at 9 to 11; a reply too short to hold it keeps status 0.
    if (raw.size() > 12)
        reply.status = std::stoi(raw.substr(9, 3));
    reply.head = raw.substr(0, end);
    reply.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    if (Lower(reply.Header("Transfer-Encoding")) == "chunked")
        reply.body = Dechunk(reply.body);
    return reply;
}

RawReply RawGet(int port, const std::string& target, const std::string& extraHeaders)
{
    return RawHttpExchange(port,
                           "GET " + target + " HTTP/1.1\r\n" + HostHeader(port) + extraHeaders + "\r\n");
}

RawReply RawPost(int port, const std::string& target, const FormFields& fields, const std::string* data)
{
    std::string body;
    for (const auto& field : fields)
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    // A null pointer leaves the file part out, while a pointer to an empty string still sends one
    // with no bytes.
    if (data)
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                *data + "\r\n";
    body += "--XyZ--\r\n";
    return RawHttpExchange(port, "POST " + target + " HTTP/1.1\r\n" + HostHeader(port) +
                                     "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

RawReply RawPut(int port, const std::string& target, const std::string& data)
{
    return RawHttpExchange(port, "PUT " + target + " HTTP/1.1\r\n" + HostHeader(port) +
                                     "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data);
}

std::pair<int, std::string> PortAndTarget(const std::string& url)
{
    const std::string::size_type colon = url.find(':', url.find("://") + 3);
    const std::string::size_type slash = url.find('/', colon);
    return {std::stoi(url.substr(colon + 1, slash - colon - 1)), url.substr(slash)};
}

} // namespace tolv::test
