// The only translation unit of the test server that includes Asio and Beast:
// listeners, TLS, request parsing and the raw writing of replies. One thread
// per connection, blocking calls throughout.
#include "tests/server/ServerConnection.h"

#include "tests/server/ServerBehaviour.h"
#include "tests/server/ServerRequest.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace tolv::testserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds every piece of a body on its way in or out, and is also the largest text body that may
// leave in one write with its head.
constexpr std::size_t kPieceSize = 64 * 1024;

// Sleeps so that the bytes passed so far keep to the rate.
class Pacer {
public:
    // The clock starts at construction, so a pacer belongs right before its transfer: time that
    // passes earlier counts as credit and lets the first bytes out in a burst. A rate of zero or
    // less turns pacing off.
    explicit Pacer(std::int64_t bytesPerSecond) : rate_(bytesPerSecond) {}
    std::size_t PieceSize() const
    {
        // A twentieth of the rate makes about twenty pieces a second. A rate of 1000 gives pieces
        // of 50 bytes; a rate of 10 would give 0, which the lower bound lifts to 1 so that a
        // transfer still moves.
        return rate_ > 0 ? std::max<std::size_t>(1, std::min<std::size_t>(kPieceSize, rate_ / 20))
                         : kPieceSize;
    }
    void Passed(std::size_t bytes)
    {
        if (rate_ <= 0)
            return;
        done_ += bytes;
        // The deadline follows from the total since the start, not from the last piece, so an
        // overlong sleep is made up by the next one. At 1000 bytes a second, 50 bytes are due
        // after 50000 microseconds and 5000 bytes after five seconds.
        std::this_thread::sleep_until(start_ + std::chrono::microseconds(done_ * 1000000 / rate_));
    }

private:
    std::int64_t rate_;
    std::uint64_t done_ = 0;
    Clock::time_point start_ = Clock::now();
};

void SleepMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// One instance serves all connections, so both members are called from many threads at once. The
// threads hold it by plain reference; the accept loops, which do not end, own the copies of the
// pointer that keep it alive.
struct Shared {
    Shared(const ServerOptions& options) : behaviour(options), recorder(options.recordDir) {}
    ServerBehaviour behaviour;
    RequestRecorder recorder;
};

// The plain socket under either kind of stream.
tcp::socket& Socket(tcp::socket& socket)
{
    return socket;
}
// With this pair of overloads the templates below reach the port, shutdown and close of either
// stream. Bytes moved through the returned socket bypass TLS.
tcp::socket& Socket(asio::ssl::stream<tcp::socket>& stream)
{
    return stream.next_layer();
}

// True means that the whole buffer was handed to the connection. After false an unknown part of it
// may have gone out, so the stream cannot carry another reply.
template <class Stream> bool WriteAll(Stream& stream, const char* data, std::size_t size)
{
    beast::error_code ec;
    asio::write(stream, asio::buffer(data, size), ec);
    return !ec;
}

// Reads and drops what the client still sends, for up to two seconds, so
// that a reply sent before the body is read is not cut off by a reset.
void Drain(tcp::socket& socket)
{
    const int fd = socket.native_handle();
    // This bounds the whole drain, not the silence between reads: a client that keeps sending is
    // cut off as well.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    char buffer[kPieceSize];
    while (Clock::now() < end) {
        // The short wait brings the loop back to its deadline while the client is silent.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        // Zero is the client's own close and a negative result an error; either way nothing is
        // left to wait for. The read takes raw bytes even under TLS, which is enough for data that
        // is thrown away.
        if (::read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

void SayGoodbye(tcp::socket&) {}
void SayGoodbye(asio::ssl::stream<tcp::socket>& stream)
{
    // close_notify without waiting for the client's.
    SSL_shutdown(stream.native_handle());
}

// The order matters: the TLS goodbye needs the sending side still open, and the shutdown then
// shows the client the end of the reply while this side can still read. Errors are ignored because
// the client may be gone already.
template <class Stream> void Close(Stream& stream)
{
    SayGoodbye(stream);
    beast::error_code ec;
    Socket(stream).shutdown(tcp::socket::shutdown_send, ec);
    Drain(Socket(stream));
    Socket(stream).close(ec);
}

// Chunked framing takes precedence over any length, and noLength leaves out both. A declared
// length replaces the true one without touching the body: 5 bytes of text with declaredLength 10
// are announced as 10. Headers from the reply are written as they are, so one that also sets the
// framing would appear twice.
std::string Head(const ServerReply& reply, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!reply.noLength)
        head += "Content-Length: " +
                std::to_string(reply.declaredLength >= 0 ? static_cast<std::uint64_t>(reply.declaredLength)
                                                         : reply.body.Size()) +
                "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// Fills piece with the body bytes at offset.
void BodyPiece(const ReplyBody& body, std::ifstream& file, std::uint64_t offset, std::string& piece)
{
    // The piece comes in already sized to the bytes wanted, and offset plus that size must lie
    // within the body. Only the file case may hand it back shorter.
    switch (body.kind) {
    case ReplyBody::Kind::Text:
        std::copy(body.text.begin() + static_cast<std::ptrdiff_t>(offset),
                  body.text.begin() + static_cast<std::ptrdiff_t>(offset + piece.size()), piece.begin());
        break;
    case ReplyBody::Kind::Zeros:
        std::fill(piece.begin(), piece.end(), '\0');
        break;
    case ReplyBody::Kind::FileRange:
        // Two offsets add up here: for a range that starts at byte 100 of the file, body offset 50
        // is read from byte 150.
        file.seekg(static_cast<std::streamoff>(body.offset + offset));
        file.read(&piece[0], static_cast<std::streamsize>(piece.size()));
        // A file that did not open or has no more bytes leaves the piece empty, on which the
        // writer gives up the reply.
        piece.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
        break;
    }
}

// False when the connection is to be closed afterwards; sent counts the
// body bytes that went out.
template <class Stream>
bool WriteReplyCounted(Stream& stream, const ServerReply& reply, bool keepAlive, std::uint64_t& sent)
{
    SleepMs(reply.stallBeforeHeadMs);
    // A raw reply brings its own status line and framing, which nothing here checks, so the
    // connection cannot be reused after it. Its bytes are not counted in sent.
    if (reply.raw) {
        WriteAll(stream, reply.body.text.data(), reply.body.text.size());
        return false;
    }
    const std::string head = Head(reply, keepAlive);
    // A short plain reply goes out in one write, as most servers send it.
    if (reply.body.kind == ReplyBody::Kind::Text && reply.body.text.size() <= kPieceSize && !reply.chunked &&
        !reply.headOnly && reply.stallBeforeBodyMs == 0 && reply.throttleBytesPerSecond <= 0 &&
        reply.dropAfterBodyBytes < 0 && !reply.beforeLastByte) {
        // Only a body that needs no stall, pacing, cut or wait gets here. A false declared length
        // does not matter, since it changes the head alone.
        const std::string whole = head + reply.body.text;
        if (!WriteAll(stream, whole.data(), whole.size()))
            return false;
        sent = reply.body.text.size();
        return keepAlive;
    }
    if (!WriteAll(stream, head.data(), head.size()))
        return false;
    // The head has announced the length the body would have; a HEAD reply ends here and the
    // connection can go on.
    if (reply.headOnly)
        return keepAlive;
    SleepMs(reply.stallBeforeBodyMs);

    std::ifstream file;
    if (reply.body.kind == ReplyBody::Kind::FileRange)
        file.open(reply.body.path, std::ios::binary);
    // Made after both stalls, so that the time spent waiting is not credited to the throttled
    // body.
    Pacer pacer(reply.throttleBytesPerSecond);
    const std::uint64_t size = reply.body.Size();
    std::string piece;
    while (sent < size) {
        // With beforeLastByte set, a body of 10 bytes goes out as up to 9 bytes, then the
        // callback, then the last byte. A body of one byte has the callback run first, and an
        // empty body never enters the loop, so its callback is not called.
        std::uint64_t want = std::min<std::uint64_t>(pacer.PieceSize(), size - sent);
        // A body whose end waits goes out up to its last byte first.
        if (reply.beforeLastByte && sent + 1 == size)
            reply.beforeLastByte();
        else if (reply.beforeLastByte)
            want = std::min<std::uint64_t>(want, size - 1 - sent);
        // The subtraction cannot wrap, because each earlier piece was capped the same way and sent
        // never passes the limit. With a limit of 5 on a body of 10, the first pieces add up to 5
        // and the next want is 0. A limit at or above the body's size has no effect.
        if (reply.dropAfterBodyBytes >= 0)
            want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(reply.dropAfterBodyBytes) - sent);
        if (want == 0)
            return false; // dropped in the middle of the body
        piece.assign(static_cast<std::size_t>(want), '\0');
        BodyPiece(reply.body, file, sent, piece);
        if (piece.empty())
            return false;
        if (reply.chunked) {
            char chunkSize[32];
            // The chunk header is the size in hex, so 255 bytes are led by "ff". It is taken from
            // the piece after filling, since a short file read may have shrunk it.
            std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", piece.size());
            piece = chunkSize + piece + "\r\n";
        }
        if (!WriteAll(stream, piece.data(), piece.size()))
            return false;
        sent += want;
        pacer.Passed(static_cast<std::size_t>(want));
    }
    // The empty chunk ends the body. The early returns above skip it, so the client can tell a
    // chunked body that broke off from a whole one.
    if (reply.chunked && !WriteAll(stream, "0\r\n\r\n", 5))
        return false;
    return keepAlive;
}

template <class Stream> bool WriteReply(Stream& stream, const ServerReply& reply, bool keepAlive)
{
    std::uint64_t sent = 0;
    const bool keep = WriteReplyCounted(stream, reply, keepAlive, sent);
    // Called on every way out of the writer, so a reply that broke off is reported too. It runs on
    // the connection's thread, before the next request is read.
    if (reply.onSent)
        reply.onSent(sent, sent == reply.body.Size() && !reply.headOnly && !reply.raw);
    return keep;
}

// Copies the head out of the parser's views, so the request does not depend on the parser's
// memory. The body's part is filled in later by the BodyCollector.
template <class Body>
ServerRequest HeadOf(const http::request<Body>& message, const std::string& scheme, const std::string& peer,
                     int localPort)
{
    ServerRequest request;
    request.scheme = scheme;
    request.peer = peer;
    request.localPort = localPort;
    // Steady clock time: good for the distance between two requests of this process, meaningless
    // as a date.
    request.arrivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    request.method = std::string(message.method_string());
    request.SetTarget(std::string(message.target()));
    request.keepAlive = message.keep_alive();
    // A header that is sent twice stays two entries.
    for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return request;
}

// Feeds the body to the collector and returns true only when all of it arrived; an error or an
// aborting collector gives false. The chunk vector is scratch space with nothing kept between
// calls. The direct path goes around the parser, so parser.is_done() says nothing about the body
// afterwards.
template <class Stream>
bool ReadBody(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
              BodyCollector& collector, std::int64_t throttle, std::vector<char>& chunk)
{
    Pacer pacer(throttle);
    // A body of known length is read straight from the connection into the
    // piece buffer, not copied through the parser's buffer. The pieces stay
    // small: a larger write to disk has the kernel compact memory for a large
    // page-cache folio.
    if (!parser.chunked() && parser.content_length() && !parser.is_done()) {
        // The parser has read no further than the head, so the announced length is still wholly
        // outstanding.
        std::uint64_t left = *parser.content_length();
        // What came in with the head is still in the parser's buffer.
        const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        // The buffer may also hold the start of the next request. With 100 bytes buffered and a
        // body of 60, 60 are consumed and the other 40 stay for the next read_header.
        if (early > 0) {
            collector.Feed(static_cast<const char*>(buffer.data().data()), early);
            buffer.consume(early);
            left -= early;
            if (collector.Aborted())
                return false;
            pacer.Passed(early);
        }
        while (left > 0) {
            // Asking for no more than what is left keeps the next request's bytes out of this
            // body.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(throttle > 0 ? pacer.PieceSize() : chunk.size(), left));
            beast::error_code ec;
            const std::size_t got = stream.read_some(asio::buffer(chunk.data(), want), ec);
            // Fed before the error is looked at, so that bytes which did arrive still reach the
            // collector.
            if (got > 0)
                collector.Feed(chunk.data(), got);
            if (ec || collector.Aborted())
                return false;
            left -= got;
            pacer.Passed(got);
        }
        return true;
    }
    // Chunked bodies come this way, with the parser taking off the framing. A request without a
    // body is done already, so the loop is skipped and the result is true.
    while (!parser.is_done()) {
        const std::size_t want = std::min(pacer.PieceSize(), chunk.size());
        // The parser must be given fresh room before each read, because it moves the pointer and
        // lowers the size as it fills it.
        parser.get().body().data = chunk.data();
        parser.get().body().size = want;
        beast::error_code ec;
        http::read_some(stream, buffer, parser, ec);
        // This code only says that the piece buffer is full, which is the normal end of one round.
        if (ec == http::error::need_buffer)
            ec = {};
        // The size left over is unused room: 65536 wanted with 65000 left means 536 bytes arrived.
        const std::size_t got = want - parser.get().body().size;
        collector.Feed(chunk.data(), got);
        if (ec || collector.Aborted())
            return false;
        pacer.Passed(got);
    }
    return true;
}

// Runs one connection until it ends, one request after the other. Where it returns without Close,
// the caller's stream object closes the socket as it is destroyed.
template <class Stream>
void Serve(Stream& stream, const std::string& scheme, const std::string& peer, Shared& shared)
{
    beast::error_code portError;
    const int localPort = Socket(stream).local_endpoint(portError).port();
    // Lives across requests because it can hold bytes of the next one that arrived early.
    beast::flat_buffer buffer;
    // Large reads: the buffer's free room is what one read asks for.
    buffer.reserve(kPieceSize);
    // Bodies pass through one piece buffer per connection: a buffer made
    // and freed per request has the allocator hand its pages back and fault
    // them in again for every slice an upload sends.
    std::vector<char> chunk(kPieceSize);
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        // Beast's default limit for request bodies would refuse large uploads.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.header_limit(64 * 1024);
        beast::error_code ec;
        http::read_header(stream, buffer, parser, ec);
        // Also the normal end, when the client closes a connection it kept open.
        if (ec)
            return;
        ServerRequest request = HeadOf(parser.get(), scheme, peer, localPort);
        // Decided from the head alone, before any body byte is read, since it settles whether and
        // how fast the body is read.
        const ReadPlan plan = shared.behaviour.PlanRead(request);
        // A client that waits for leave to send its body gets it at once.
        if (!plan.replyBeforeBody && EqualsNoCase(request.Header("Expect"), "100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!WriteAll(stream, kContinue, sizeof kContinue - 1))
                return;
        }
        BodyCollector collector(request, shared.behaviour.Sinks());
        // When the reply goes first, the body counts as complete only if there is none. The unread
        // bytes stay on the connection, so such a reply has to close it: they would otherwise be
        // parsed as the next head.
        const bool complete = plan.replyBeforeBody ? parser.is_done()
                                                   : ReadBody(stream, buffer, parser, collector,
                                                              plan.throttleBytesPerSecond, chunk);
        // The order matters: Decode needs the fields of the finished body, and the record is
        // written after it so that it can hold what was decoded.
        collector.Finish(complete, request);
        shared.behaviour.Decode(request);
        shared.recorder.Record(request);
        // A body that broke off is recorded but gets no answer.
        if (!complete && !plan.replyBeforeBody)
            return;
        const ServerReply reply = shared.behaviour.Respond(request);
        // WriteReply is not called on this path, so the stall and the onSent report are made here.
        if (reply.noReply) {
            SleepMs(reply.stallBeforeHeadMs);
            if (reply.onSent)
                reply.onSent(0, false);
            Close(stream);
            return;
        }
        // After a raw reply or one without a length, only the end of the connection tells the
        // client where the reply stops.
        const bool keepAlive = request.keepAlive && !reply.close && !reply.raw && !reply.noLength;
        if (!WriteReply(stream, reply, keepAlive) || !keepAlive) {
            Close(stream);
            return;
        }
    }
}

// Empty when the client has already disconnected; the connection is served all the same.
std::string PeerOf(tcp::socket& socket)
{
    beast::error_code ec;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    return ec ? std::string() : remote.address().to_string();
}

void ServePlain(tcp::socket socket, Shared& shared)
{
    const std::string peer = PeerOf(socket);
    Serve(socket, "http", peer, shared);
}

void ServeTls(tcp::socket socket, asio::ssl::context& context, Shared& shared)
{
    // Read before the socket is moved into the TLS stream.
    const std::string peer = PeerOf(socket);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    // A failed handshake leaves no record, as no request was read.
    if (ec)
        return;
    Serve(stream, "https", peer, shared);
}

// True where no route leads out (no default route): the network namespace
// of a test's own "other machine", whose addresses stay on the test's link.
bool OnALinkOfItsOwn()
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    // The first line holds the column titles. A table that cannot be read counts as having a way
    // out, so a doubtful machine is refused.
    if (!std::getline(routes, line))
        return false;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string interface, destination;
        // Destinations are in hex, and all zeros is the default route.
        if (fields >> interface >> destination && destination == "00000000")
            return false;
    }
    // IPv6 rows: destination, its length, source, its length, next hop,
    // metric, references, use, flags; a rejecting default leads nowhere.
    constexpr unsigned long kRejectFlag = 0x200;
    // This table has no title line. If it cannot be opened the loop does not run, and the IPv4
    // result stands.
    std::ifstream routes6("/proc/net/ipv6_route");
    while (std::getline(routes6, line)) {
        std::istringstream fields(line);
        // Only a row of 32 zeros with length 00 is a default route. Flags 00000003 lack the reject
        // bit and make the result false; flags 00200200 contain it, so that row is passed over.
        std::string destination, length, source, sourceLength, hop, metric, references, use, flags;
        if (fields >> destination >> length >> source >> sourceLength >> hop >> metric >> references >> use >>
                flags &&
            destination == std::string(32, '0') && length == "00" &&
            (std::stoul(flags, nullptr, 16) & kRejectFlag) == 0)
            return false;
    }
    return true;
}

} // namespace

// Returns 2 for an address or certificate it cannot use and 1 for a port it cannot listen on. Once
// it listens it stays in the joins at the end, because the accept loops do not finish.
int RunServer(const ServerOptions& options)
{
    asio::io_context io;
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.address, ec);
    if (ec || (!address.is_loopback() && !OnALinkOfItsOwn())) {
        std::fprintf(stderr, "tolv-test-server: %s is not a loopback address\n", options.address.c_str());
        return 2;
    }
    auto shared = std::make_shared<Shared>(options);

    std::unique_ptr<asio::ssl::context> tls;
    if (options.tlsPort >= 0) {
        tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        tls->use_certificate_chain_file(options.certFile, ec);
        // Loaded after the certificate, so that OpenSSL can compare the two and a key that does
        // not match is reported here rather than at a handshake.
        if (!ec)
            tls->use_private_key_file(options.keyFile, asio::ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "tolv-test-server: cannot load the certificate: %s\n", ec.message().c_str());
            return 2;
        }
    }

    struct Listener {
        std::unique_ptr<tcp::acceptor> acceptor;
        bool secure;
    };
    struct Wanted {
        int port;
        bool secure;
        const char* name;
        // Names the field of ListeningPorts that receives the port, so one loop can serve all
        // three kinds.
        int ListeningPorts::*slot;
    };
    const Wanted wantedPorts[] = {{options.port, false, "http", &ListeningPorts::http},
                                  {options.tlsPort, true, "https", &ListeningPorts::https},
                                  {options.port2, false, "http2", &ListeningPorts::http2}};
    std::vector<Listener> listeners;
    ListeningPorts ports;
    ports.address = options.address;
    for (const Wanted& wanted : wantedPorts) {
        const int port = wanted.port;
        // Zero goes on to bind, where the system picks a free port.
        if (port < 0)
            continue;
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor->open(endpoint.protocol(), ec);
        // Has to be set before bind to count; it lets a restarted server take a port whose old
        // connections still linger.
        if (!ec)
            acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            std::fprintf(stderr, "tolv-test-server: cannot listen on port %d: %s\n", port,
                         ec.message().c_str());
            return 1;
        }
        // Read back from the socket, since the option may have been 0.
        ports.*wanted.slot = acceptor->local_endpoint().port();
        listeners.push_back(Listener{std::move(acceptor), wanted.secure});
    }
    // Set before the first accept, so that no request is answered without the ports being known.
    shared->behaviour.SetPorts(ports);
    // Printed only when every port listens: a test that has read its line can connect at once,
    // even before the accept loop runs.
    for (const Wanted& wanted : wantedPorts)
        if (wanted.port >= 0)
            std::printf("%s %d\n", wanted.name, ports.*wanted.slot);
    // Output to a pipe is buffered, and a test waiting for these lines would hang without the
    // flush.
    std::fflush(stdout);

    std::vector<std::thread> acceptLoops;
    for (Listener& listener : listeners) {
        // The references stay valid because this function blocks in the joins below. The listeners
        // vector must not grow from here on, as that would move its elements.
        acceptLoops.emplace_back([&listener, &tls, &io, shared] {
            for (;;) {
                // The io_context is never run; it only backs the sockets, whose calls all block.
                tcp::socket socket(io);
                beast::error_code acceptError;
                listener.acceptor->accept(socket, acceptError);
                if (acceptError)
                    continue;
                // A reply's head and a small body go out as separate writes:
                // without this the body waits for the peer's delayed ACK.
                socket.set_option(tcp::no_delay(true), acceptError);
                // std::thread copies its arguments, hence std::ref for what is shared, while the
                // socket moves into the thread that then owns it. Detached threads end with their
                // connection or with the process.
                if (listener.secure)
                    std::thread(ServeTls, std::move(socket), std::ref(*tls), std::ref(*shared)).detach();
                else
                    std::thread(ServePlain, std::move(socket), std::ref(*shared)).detach();
            }
        });
    }
    for (std::thread& loop : acceptLoops)
        loop.join();
    return 0;
}

} // namespace tolv::testserver
