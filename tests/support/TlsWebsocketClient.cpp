#include "tests/support/TlsWebsocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <type_traits>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace tolv::test {

struct TlsWebsocketClient::Impl {
    using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    using PlainStream = websocket::stream<beast::tcp_stream>;

    net::io_context context;
    ssl::context tls{ssl::context::tls_client};
    bool useTls = true;
    std::unique_ptr<TlsStream> tlsWs;
    std::unique_ptr<PlainStream> plainWs;
    beast::flat_buffer buffer;
    websocket::response_type response;

    // Runs the context until the operation completed or the timeout passed.
    bool RunFor(std::chrono::milliseconds timeout, const bool& done)
    {
        context.restart();
        context.run_for(timeout);
        return done;
    }
    bool HasStream() const { return tlsWs || plainWs; }
    // Calls f with whichever stream is open.
    template <typename F> auto With(F f) { return useTls ? f(*tlsWs) : f(*plainWs); }
};

TlsWebsocketClient::TlsWebsocketClient(bool useTls) : impl_(std::make_unique<Impl>())
{
    impl_->useTls = useTls;
    impl_->tls.set_verify_mode(ssl::verify_none);
}

TlsWebsocketClient::~TlsWebsocketClient() = default;

bool TlsWebsocketClient::Connect(int port, const std::string& origin)
{
    if (impl_->useTls)
        impl_->tlsWs = std::make_unique<Impl::TlsStream>(impl_->context, impl_->tls);
    else
        impl_->plainWs = std::make_unique<Impl::PlainStream>(impl_->context);
    return impl_->With([&](auto& ws) {
        beast::error_code error;
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws).socket().connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
        if (error)
            return false;
        if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, Impl::TlsStream>) {
            ws.next_layer().handshake(ssl::stream_base::client, error);
            if (error)
                return false;
        }
        if (!origin.empty()) {
            ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
                request.set(beast::http::field::origin, origin);
            }));
        }
        beast::get_lowest_layer(ws).expires_never();
        ws.read_message_max(0);
        bool done = false;
        ws.async_handshake(impl_->response, "127.0.0.1", "/", [&](beast::error_code handshakeError) {
            error = handshakeError;
            done = true;
        });
        return impl_->RunFor(std::chrono::seconds(10), done) && !error;
    });
}

std::string TlsWebsocketClient::ResponseField(const std::string& name) const
{
    auto found = impl_->response.find(name);
    return found == impl_->response.end() ? std::string() : std::string(found->value());
}

bool TlsWebsocketClient::Send(const std::string& data, bool binary)
{
    if (!impl_->HasStream())
        return false;
    return impl_->With([&](auto& ws) {
        ws.binary(binary);
        beast::error_code error;
        ws.write(net::buffer(data), error);
        return !error;
    });
}

WebsocketMessage TlsWebsocketClient::Read(std::chrono::milliseconds timeout)
{
    WebsocketMessage message;
    if (!impl_->HasStream())
        return message;
    return impl_->With([&](auto& ws) {
        bool done = false;
        beast::error_code error;
        impl_->buffer.clear();
        ws.async_read(impl_->buffer, [&](beast::error_code readError, std::size_t) {
            error = readError;
            done = true;
        });
        if (!impl_->RunFor(timeout, done)) {
            // Give up on this read: the socket is closed so that the handler runs.
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
            impl_->RunFor(std::chrono::seconds(1), done);
            return message;
        }
        if (error) {
            message.closeCode = ws.reason().code;
            return message;
        }
        message.ok = true;
        message.binary = ws.got_binary();
        message.data = beast::buffers_to_string(impl_->buffer.data());
        return message;
    });
}

void TlsWebsocketClient::Close()
{
    if (!impl_->HasStream())
        return;
    impl_->With([](auto& ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    });
}

namespace {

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
