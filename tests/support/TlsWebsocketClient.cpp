/*
 * Drives a WebSocket connection to a loopback server from blocking calls, and offers two raw
 * exchanges for bytes that need not be a valid upgrade. Asynchronous operations run on a private
 * io_context that turns only inside RunFor or ReadUntilClosed, on the caller's thread, so no
 * handler runs between calls. Connect comes first: without a stream, Send and Read report failure
 * and Close does nothing.
 */
#include "tests/support/TlsWebsocketClient.h"

#include "common/websocket/WebsocketStream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace tolv::test {

// The order of the members matters: ws uses context and tls, so it is declared after them and
// destroyed before them.
struct TlsWebsocketClient::Impl {
    net::io_context context;
    ssl::context tls{ssl::context::tls_client};
    bool useTls = true;
    std::unique_ptr<CWebsocketStream> ws;
    beast::flat_buffer buffer;

    // Runs the context until the operation completed or the timeout passed.
    bool RunFor(std::chrono::milliseconds timeout, const bool& done)
    {
        // A context that ran out of work is stopped, and a further run would return at once
        // without restart. done is a reference, so the value returned is the one the handler left.
        context.restart();
        context.run_for(timeout);
        return done;
    }
    bool HasStream() const { return ws != nullptr; }
};

TlsWebsocketClient::TlsWebsocketClient(bool useTls) : impl_(std::make_unique<Impl>())
{
    impl_->useTls = useTls;
    impl_->tls.set_verify_mode(ssl::verify_none);
}

// Defined here because the unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
TlsWebsocketClient::~TlsWebsocketClient() = default;

bool TlsWebsocketClient::Connect(int port, const std::string& origin)
{
    impl_->ws = std::make_unique<CWebsocketStream>(impl_->context.get_executor(),
                                                   impl_->useTls ? &impl_->tls : nullptr);
    CWebsocketStream& ws = *impl_->ws;
    beast::error_code error;
    ws.Lowest().expires_after(std::chrono::seconds(10));
    ws.Lowest().socket().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
    if (error)
        return false;
    if (ws.IsTls()) {
        ws.TlsHandshake(CWebsocketStream::TlsSide::client, error);
        if (error)
            return false;
    }
    if (!origin.empty())
        ws.SetRequestField(beast::http::field::origin, origin);
    // The ten-second limit set before the connect would otherwise stay on the socket and cut off
    // later, longer reads.
    ws.Lowest().expires_never();
    ws.ReadMessageMax(0);
    bool done = false;
    ws.AsyncHandshake("127.0.0.1", "/", [&](beast::error_code handshakeError) {
        error = handshakeError;
        done = true;
    });
    return impl_->RunFor(std::chrono::seconds(10), done) && !error;
}

std::string TlsWebsocketClient::ResponseField(const std::string& name) const
{
    // Empty both before Connect and when the response has no such field.
    return impl_->ws ? impl_->ws->ResponseField(name).value_or(std::string()) : std::string();
}

bool TlsWebsocketClient::Send(const std::string& data, bool binary)
{
    if (!impl_->HasStream())
        return false;
    // The mode stays on the stream, so it is set for each message; otherwise a text after a binary
    // message would go out as binary.
    impl_->ws->Binary(binary);
    beast::error_code error;
    impl_->ws->Write(net::buffer(data), error);
    return !error;
}

WebsocketMessage TlsWebsocketClient::Read(std::chrono::milliseconds timeout)
{
    WebsocketMessage message;
    if (!impl_->HasStream())
        return message;
    CWebsocketStream& ws = *impl_->ws;
    bool done = false;
    beast::error_code error;
    // A read appends to the buffer, so the message before has to be dropped first.
    impl_->buffer.clear();
    ws.AsyncRead(impl_->buffer, [&](beast::error_code readError, std::size_t) {
        error = readError;
        done = true;
    });
    // A time-out ends the connection, not just this read. The handler refers to locals of this
    // function, hence the second run that lets it finish before the return.
    if (!impl_->RunFor(timeout, done)) {
        // Give up on this read: the socket is closed so that the handler runs.
        beast::error_code ignored;
        ws.Lowest().socket().close(ignored);
        impl_->RunFor(std::chrono::seconds(1), done);
        return message;
    }
    if (error) {
        // Set on a failed read alone; after a time-out closeCode stays 0.
        message.closeCode = ws.CloseCode();
        return message;
    }
    message.ok = true;
    message.binary = ws.GotBinary();
    message.data = beast::buffers_to_string(impl_->buffer.data());
    return message;
}

void TlsWebsocketClient::Close()
{
    if (!impl_->HasStream())
        return;
    beast::error_code ignored;
    // Closes the TCP socket without a WebSocket close frame, so the peer sees the connection end
    // abruptly.
    impl_->ws->Lowest().socket().close(ignored);
}

namespace {

// Each completed read starts the next until an error ends the chain. The pending handler refers to
// locals here, so the caller must not run the context again after the return.
template <typename Stream>
std::string ReadUntilClosed(net::io_context& context, Stream& stream, bool& closed,
                            std::chrono::milliseconds timeout)
{
    std::string received;
    closed = false;
    std::array<char, 4096> chunk{};
    std::function<void()> readMore;
    readMore = [&]() {
        stream.async_read_some(net::buffer(chunk), [&](beast::error_code error, std::size_t size) {
            received.append(chunk.data(), size);
            // Any error counts as closed, a reset as well as an orderly end.
            if (error) {
                closed = true;
                return;
            }
            readMore();
        });
    };
    // The first read must be queued before the run, since a context without work returns at once.
    readMore();
    context.restart();
    context.run_for(timeout);
    return received;
}

} // namespace

std::string TlsExchangeRaw(int port, const std::string& request, bool& closed,
                           std::chrono::milliseconds timeout)
{
    net::io_context context;
    ssl::context tls{ssl::context::tls_client};
    tls.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(context, tls);
    beast::error_code error;
    closed = false;
    beast::get_lowest_layer(stream).socket().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
    if (error)
        return std::string();
    stream.handshake(ssl::stream_base::client, error);
    // A handshake failure reports closed as true, while a refused TCP connection leaves it false,
    // so the two empty results can be told apart.
    if (error) {
        closed = true;
        return std::string();
    }
    net::write(stream, net::buffer(request), error);
    std::string reply = ReadUntilClosed(context, stream, closed, timeout);
    beast::get_lowest_layer(stream).socket().close(error);
    return reply;
}

std::string PlainExchangeRaw(int port, const std::string& request, bool& closed,
                             std::chrono::milliseconds timeout)
{
    net::io_context context;
    tcp::socket socket(context);
    beast::error_code error;
    closed = false;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                   error);
    if (error)
        return std::string();
    net::write(socket, net::buffer(request), error);
    std::string reply = ReadUntilClosed(context, socket, closed, timeout);
    socket.close(error);
    return reply;
}

} // namespace tolv::test
