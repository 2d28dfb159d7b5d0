#pragma once

// Text rules of the web server kit, apart from its sockets: the listening
// list, the request path and the head of an answer the callback writes.

#include <cstdint>
#include <string>
#include <vector>

struct KitListener {
    std::uint16_t port = 0;
    bool tls = false;
    // The first plain and the first TLS entry must bind; the others are
    // left out when busy.
    bool required = false;
};

// Entries separated by "," with blanks around them ignored; each a decimal
// port 1-65535, "s" appended for TLS. False for an empty list or a bad entry.
bool ParseListeningPorts(const std::string& text, std::vector<KitListener>& listeners);

// The request target's path percent-decoded, with repeated slashes and "."
// and ".." steps removed (a ".." at the top goes nowhere). Always starts with
// "/"; a trailing slash stays. An encoded NUL is kept, so such a path
// names no route.
std::string NormaliseRequestPath(const std::string& rawPath);

// What the kit needs to know of an answer head written by the callback.
struct AnswerHead {
    bool complete = false; // the empty line after the headers was seen
    bool interim = false;  // a 1xx status: the real answer follows
    bool hasContentLength = false;
    std::uint64_t contentLength = 0;
    bool connectionClose = false;
    std::size_t headLength = 0; // bytes up to and including the empty line
};

// Reads the head at the start of the answer bytes; complete stays false
// until its empty line is there.
AnswerHead ReadAnswerHead(const std::string& bytes);
