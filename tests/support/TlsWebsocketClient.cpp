#include "tests/support/TlsWebsocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace tolv::test {

struct TlsWebsocketClient::Impl {
    net::io_context context;
    ssl::context tls{ssl::context::tls_client};
    std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
    beast::flat_buffer buffer;

    // Runs the context until the operation completed or the timeout passed.
    bool RunFor(std::chrono::milliseconds timeout, const bool& done)
    {
        context.restart();
        context.run_for(timeout);
        return done;
    }
};

TlsWebsocketClient::TlsWebsocketClient() : impl_(std::make_unique<Impl>())
{
    impl_->tls.set_verify_mode(ssl::verify_none);
}

TlsWebsocketClient::~TlsWebsocketClient() = default;

bool TlsWebsocketClient::Connect(int port, const std::string& origin)
{
    impl_->ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl_->context, impl_->tls);
    auto& ws = *impl_->ws;
    beast::error_code error;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(ws).socket().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
    if (error)
        return false;
    ws.next_layer().handshake(ssl::stream_base::client, error);
    if (error)
        return false;
    if (!origin.empty()) {
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    }
    beast::get_lowest_layer(ws).expires_never();
    ws.read_message_max(0);
    bool done = false;
    ws.async_handshake("127.0.0.1", "/", [&](beast::error_code handshakeError) {
        error = handshakeError;
        done = true;
    });
    return impl_->RunFor(std::chrono::seconds(10), done) && !error;
}

bool TlsWebsocketClient::Send(const std::string& data, bool binary)
{
    if (!impl_->ws)
        return false;
    impl_->ws->binary(binary);
    beast::error_code error;
    impl_->ws->write(net::buffer(data), error);
    return !error;
}

WebsocketMessage TlsWebsocketClient::Read(std::chrono::milliseconds timeout)
{
    WebsocketMessage message;
    if (!impl_->ws)
        return message;
    bool done = false;
    beast::error_code error;
    impl_->buffer.clear();
    impl_->ws->async_read(impl_->buffer, [&](beast::error_code readError, std::size_t) {
        error = readError;
        done = true;
    });
    if (!impl_->RunFor(timeout, done)) {
        // Give up on this read: the socket is closed so that the handler runs.
        beast::error_code ignored;
        beast::get_lowest_layer(*impl_->ws).socket().close(ignored);
        impl_->RunFor(std::chrono::seconds(1), done);
        return message;
    }
    if (error) {
        message.closeCode = impl_->ws->reason().code;
        return message;
    }
    message.ok = true;
    message.binary = impl_->ws->got_binary();
    message.data = beast::buffers_to_string(impl_->buffer.data());
    return message;
}

void TlsWebsocketClient::Close()
{
    if (!impl_->ws)
        return;
    beast::error_code ignored;
    beast::get_lowest_layer(*impl_->ws).socket().close(ignored);
}

namespace {

template <typename Stream>
std::string ReadUntilClosed(net::io_context& context, Stream& stream, bool& closed, std::chrono::milliseconds timeout)
{
    std::string received;
    closed = false;
    std::array<char, 4096> chunk {};
    std::function<void()> readMore;
    readMore = [&]() {
        stream.async_read_some(net::buffer(chunk), [&](beast::error_code error, std::size_t size) {
            received.append(chunk.data(), size);
            if (error) {
                closed = true;
                return;
            }
            readMore();
        });
    };
    readMore();
    context.restart();
    context.run_for(timeout);
    return received;
}

} // namespace

std::string TlsExchangeRaw(int port, const std::string& request, bool& closed, std::chrono::milliseconds timeout)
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
    if (error) {
        closed = true;
        return std::string();
    }
    net::write(stream, net::buffer(request), error);
    std::string reply = ReadUntilClosed(context, stream, closed, timeout);
    beast::get_lowest_layer(stream).socket().close(error);
    return reply;
}

std::string PlainExchangeRaw(int port, const std::string& request, bool& closed, std::chrono::milliseconds timeout)
{
    net::io_context context;
    tcp::socket socket(context);
    beast::error_code error;
    closed = false;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
    if (error)
        return std::string();
    net::write(socket, net::buffer(request), error);
    std::string reply = ReadUntilClosed(context, socket, closed, timeout);
    socket.close(error);
    return reply;
}

} // namespace tolv::test
