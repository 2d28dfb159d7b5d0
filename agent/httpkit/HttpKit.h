#pragma once

// The embedded web server kit under the agent's local HTTP(S) server: its
// listeners, worker threads and connections, reached through the `mg_`
// operations. Written for this agent on Boost.Asio and Boost.Beast, which
// stay inside the kit's own source files.
//
// What the kit does:
// - "listening_ports" is a list of entries separated by ", " (or ","); each
//   is a port number bound on all IPv4 addresses with SO_REUSEADDR, and an
//   entry ending in "s" is a TLS listener using the PEM file of
//   "ssl_certificate" (certificate, its chain, then the private key). The
//   first plain entry and the first TLS entry must bind; later entries are
//   extra ones that are left out when they are busy.
// - "num_threads" worker threads run the begin-request callback, one request
//   each at a time; sockets themselves are served by two I/O threads, so an
//   idle keep-alive connection holds no worker. A worker whose callback waits
//   for its peer (body bytes that do not come, an answer the peer does not
//   take) is stood in for by a new worker meanwhile, so that num_threads
//   workers keep serving the other requests.
// - Request heads are bounded in size and must arrive within 10 s, also on an
//   idle keep-alive connection. A body must bring a byte at least every
//   10 s and, after 10 s of waiting, come at 4 KiB/s on average (time spent
//   waiting for the peer counts, not the callback's own); an answer must be
//   taken at that rate too. Otherwise the read or write fails.
// - One peer address holds at most 64 open connections (127.0.0.1, shared
//   by pages, the tray and local tools: 256); more are closed at once.
// - A request the callback declines (0) is answered "404 Not Found"; nothing
//   is ever served from disk.
// - An answer without "Content-Length", or with "Connection: close", ends the
//   connection once written.
// - A request whose callback took a hold (CHeldRequest) is answered later from
//   another thread; the connection reads no further request until then.
// - mg_stop closes every connection, so a worker blocked in mg_read or
//   mg_write returns at once; a worker blocked elsewhere is waited for only a
//   few seconds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/system/LocalUser.h"

struct mg_context;
class CBodyMemoryBudget;

// The request as the kit read it.
struct mg_request_info {
    std::string method;
    // The path, percent-decoded, with repeated slashes and "." and ".." steps
    // removed; no query string.
    std::string uri;
    bool hasQueryString = false;
    std::string queryString;    // as received, after the first "?"
    std::uint32_t remoteIp = 0; // IPv4 in host order: 127.0.0.1 is 0x7F000001
    int remotePort = 0;
    std::uint32_t localIp = 0; // the address and port the request came in on
    int localPort = 0;
    bool isSsl = false;
};

// A request that another thread answers later. The holder keeps it as long as
// it may answer; the kit keeps the connection for it until it is answered,
// the peer goes away, its time limit passes or the kit stops.
class CHeldRequest {
public:
    virtual ~CHeldRequest() = default;
    // Writes the whole answer (head and body) and releases the connection.
    // False, writing nothing, once the request has ended.
    virtual bool Answer(const std::string& bytes) = 0;
    virtual bool IsOpen() const = 0;
    // While the callback still runs: gives the request back to it, so that it
    // answers now (as when nothing could be sent on). False once it is too late.
    virtual bool Release() = 0;
};

// One request of one connection, as the callback and the modules see it.
// Valid during the callback; beyond it only through a CHeldRequest.
class mg_connection {
public:
    virtual ~mg_connection() = default;
    virtual const mg_request_info& RequestInfo() const = 0;
    // The first header of that name (any case), or null.
    virtual const char* Header(const char* name) const = 0;
    // Body bytes: the full count asked for unless the body or the connection
    // ends; never more than the request's Content-Length. 0 at the end of the
    // body, -1 when the connection failed before any byte came.
    virtual int Read(void* buffer, std::size_t length) = 0;
    // Count written, or -1.
    virtual int Write(const void* data, std::size_t length) = 0;
    // Bytes of the answer written so far (interim "100 Continue" not counted).
    virtual std::uint64_t WrittenBytes() const = 0;
    // Keeps the request open for a later answer once the callback returns.
    // onEnded runs on a kit thread when the request ends without an answer;
    // it must only take short locks that are never held across Answer.
    virtual std::shared_ptr<CHeldRequest> Hold(std::function<void()> onEnded, std::chrono::seconds limit) = 0;
    // The memory that the request bodies held by this kit's requests share;
    // empty when the kit has no bound.
    virtual std::shared_ptr<CBodyMemoryBudget> BodyBudget() const { return nullptr; }
    // The local user who sent the request (SenderOfRequest,
    // agent/httpkit/RequestSender.h); the kit looks it up once per
    // connection, when a route first asks.
    virtual std::optional<LocalUser> Sender() const;
};

// The callbacks of a kit. Only the begin-request callback exists: it returns
// 1 when it answered the request (or holds it), 0 to decline it.
struct mg_callbacks {
    int (*begin_request)(mg_connection* connection) = nullptr;
    // Shared by the bodies its requests hold (mg_connection::BodyBudget).
    std::shared_ptr<CBodyMemoryBudget> bodyBudget;
};

// Options are name and value in turn, ending with a null or empty name:
// "num_threads", "listening_ports", "enable_keep_alive" ("yes"),
// "ssl_certificate". Null when the kit cannot start (each reason goes to the
// error log). userData is not used.
mg_context* mg_start(const mg_callbacks* callbacks, void* userData, const char** options);
// Stops the kit and frees the context.
void mg_stop(mg_context* context);

const mg_request_info* mg_get_request_info(mg_connection* connection);
const char* mg_get_header(const mg_connection* connection, const char* name);
int mg_read(mg_connection* connection, void* buffer, std::size_t length);
int mg_write(mg_connection* connection, const void* data, std::size_t length);
// printf formatting of any length; the count written, or -1.
int mg_printf(mg_connection* connection, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Percent-decoding: "%" and two hexadecimal digits become that byte, any
// other "%" stays; with isFormUrlEncoded "+" becomes a blank. At most
// destinationLength - 1 bytes are written, then a NUL. The decoded length, or
// -1 when the destination was too small (what fits is still written).
int mg_url_decode(const char* source, int sourceLength, char* destination, int destinationLength,
                  int isFormUrlEncoded);

// Stops and frees a kit context when its owner lets go.
struct MgContextStop {
    void operator()(mg_context* context) const { mg_stop(context); }
};
using MgContextPtr = std::unique_ptr<mg_context, MgContextStop>;
