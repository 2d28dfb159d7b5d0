#include "agent/httpkit/LocalReply.h"

#include "agent/httpkit/HttpKit.h"

namespace {

constexpr char kAllowedHeaders[] =
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";

std::string PCrossOriginLines()
{
    return std::string("Access-Control-Allow-Origin: *\r\n"
                       "Access-Control-Allow-Credentials: true\r\n"
                       "Access-Control-Allow-Methods: POST\r\n") +
           kAllowedHeaders;
}

std::string PHead(bool ok)
{
    return std::string(ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Internal Server Error\r\n") +
           "Content-Type: text/html\r\n" + PCrossOriginLines();
}

// Lines 2 to 5 of form G.
std::string GCrossOriginLines()
{
    return std::string("Access-Control-Allow-Origin: *\r\n"
                       "Access-Control-Allow-Credentials: true\r\n"
                       "Access-Control-Allow-Methods: GET\r\n") +
           kAllowedHeaders;
}

std::string GLines()
{
    return GCrossOriginLines() + "Accept-Range: bytes\r\n"
                                 "Connection: close\r\n"
                                 "Cache-Control: no-cache, private\r\n"
                                 "Pragma: no-cache\r\n";
}

bool WriteAll(mg_connection* connection, const std::string& bytes)
{
    return mg_write(connection, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

} // namespace

std::string BuildPForm(bool ok, const std::string& body)
{
    return PHead(ok) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BuildPHead(const std::string& statusLine, const std::string& contentType,
                       std::uint64_t contentLength)
{
    return statusLine + "\r\n" +
           (contentType.empty() ? std::string() : "Content-Type: " + contentType + "\r\n") +
           PCrossOriginLines() + "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

bool WritePForm(mg_connection* connection, bool ok, const std::string& body)
{
    return WriteAll(connection, BuildPForm(ok, body));
}

bool WritePFailure(mg_connection* connection)
{
    return WritePForm(connection, false, std::string());
}

bool WriteTooLarge(mg_connection* connection)
{
    return WriteAll(connection, "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/html\r\n" +
                                    PCrossOriginLines() + "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

bool WriteOptionsAnswer(mg_connection* connection)
{
    return WriteAll(connection, PHead(true) + "\r\n");
}

bool WriteGHead(mg_connection* connection, const std::string& mimeType, std::uint64_t size)
{
    return WriteAll(connection, "HTTP/1.1 200 OK\r\n" + GLines() + "Content-Type: " + mimeType +
                                    "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
}

bool WriteGFailure(mg_connection* connection)
{
    return WriteAll(connection, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n" +
                                    GCrossOriginLines() + "Content-Length: 0\r\n\r\n");
}

bool WriteMethodAnswer(mg_connection* connection)
{
    return WriteAll(
        connection,
        "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}

bool WriteForbidden(mg_connection* connection)
{
    return WriteAll(connection, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
}

bool WritePlainOk(mg_connection* connection, const std::string& body)
{
    return WriteAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
}
