#pragma once

// Hand-written HTTP/1.1 exchanges with a server on 127.0.0.1, for tests that
// must say exactly what goes on the wire (one request per connection).

#include <string>
#include <utility>
#include <vector>

namespace tolv::test {

struct RawReply {
    int status = 0; // 0: no reply
    std::string head;
    std::string body; // de-chunked when the reply was chunked

    // The value of a reply tag ("<name>value</name>"); empty when absent.
    std::string Tag(const std::string& name) const;
    // The first header of that name, compared without case; empty when none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Sends the bytes, reads until the server closes.
RawReply RawHttpExchange(int port, const std::string& request);
RawReply RawGet(int port, const std::string& target, const std::string& extraHeaders = std::string());
// A multipart POST of the fields and, when given, the data as a file part.
RawReply RawPost(int port, const std::string& target, const FormFields& fields,
                 const std::string* data = nullptr);
RawReply RawPut(int port, const std::string& target, const std::string& data);

// The port and the path with query of an "http://host:port/..." URL.
std::pair<int, std::string> PortAndTarget(const std::string& url);

} // namespace tolv::test
