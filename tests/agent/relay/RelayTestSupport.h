#pragma once

// Requests for the local server's small modules and its relay route, built
// byte by byte as the tray and the engines send them.

#include <string>
#include <utility>
#include <vector>

namespace tolv::test {

using FormFields = std::vector<std::pair<std::string, std::string>>;

inline const std::string& TestBoundary()
{
    static const std::string boundary = "----relay-test-boundary-7d1f";
    return boundary;
}

// The cross-origin lines of the local server's page replies.
inline const std::string& CrossOriginLines()
{
    static const std::string lines =
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Credentials: true\r\n"
        "Access-Control-Allow-Methods: POST\r\n"
        "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,"
        "User-Agent,X-Requested-With,If-Modified-Since,Cache-Control,Content-Type\r\n";
    return lines;
}

// A whole text reply of the local server with that status line.
inline std::string TextReply(const std::string& statusLine, const std::string& body)
{
    return statusLine + "\r\nContent-Type: text/html\r\n" + CrossOriginLines() +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A multipart body of the fields; with a file part named "_file" last when
// fileBytes is given.
inline std::string MultipartBody(const FormFields& fields, const std::string* fileBytes = nullptr,
                                 const std::string& fileName = "slice.bin")
{
    std::string body;
    for (const auto& field : fields)
        body += "--" + TestBoundary() + "\r\nContent-Disposition: form-data; name=\"" + field.first +
                "\"\r\n\r\n" + field.second + "\r\n";
    if (fileBytes != nullptr)
        body += "--" + TestBoundary() + "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"" +
                fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + *fileBytes + "\r\n";
    return body + "--" + TestBoundary() + "--\r\n";
}

// The head of a multipart POST whose body has the given length.
inline std::string PostHead(const std::string& path, std::size_t bodyLength,
                            const std::string& extraHeaders = "")
{
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + TestBoundary() +
           "\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n" + extraHeaders + "\r\n";
}

inline std::string MultipartPost(const std::string& path, const FormFields& fields,
                                 const std::string& extraHeaders = "", const std::string* fileBytes = nullptr)
{
    const std::string body = MultipartBody(fields, fileBytes);
    return PostHead(path, body.size(), extraHeaders) + body;
}

} // namespace tolv::test
