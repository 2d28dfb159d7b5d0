#pragma once

// A WebSocket connection over TCP, plain or TLS, for the programs' servers
// and clients alike: the TLS handshake, the server's reading of the upgrade
// request (or its refusal), the WebSocket handshake and the messages. Beast's
// stream types are compiled once, in this folder's units, for the whole
// build: the class takes its completions as the two handler types below, so
// no caller instantiates an operation of its own, and its header carries only
// Beast's TCP stream and buffer.
//
// Like the stream it wraps, it is used from one strand (the executor its TCP
// stream runs on) at a time.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ossl_typ.h>

namespace boost::asio::ssl {
class context;
}

// Time limits of the WebSocket layer (each as Beast's stream takes them).
struct WebsocketTimeouts {
    using Duration = std::chrono::steady_clock::duration;
    static constexpr Duration kNone = Duration::max();
    // The handshake, accept and close operations.
    Duration handshake = kNone;
    // No frame from the peer for this long: a ping after half of it with
    // keepAlivePings, else (or after the rest without a frame) the end.
    Duration idle = kNone;
    bool keepAlivePings = false;
};

class CWebsocketStream {
public:
    using StepHandler = std::function<void(boost::system::error_code)>;
    using IoHandler = std::function<void(boost::system::error_code, std::size_t)>;
    enum class TlsSide { client, server };

    // Over an accepted or new TCP stream: TLS with the given context, plain
    // without one. The context must outlive the stream.
    CWebsocketStream(boost::beast::tcp_stream&& stream, boost::asio::ssl::context* tls);
    // A client's, on a new socket of the executor.
    CWebsocketStream(const boost::beast::tcp_stream::executor_type& executor, boost::asio::ssl::context* tls);
    ~CWebsocketStream();
    CWebsocketStream(const CWebsocketStream&) = delete;
    CWebsocketStream& operator=(const CWebsocketStream&) = delete;

    bool IsTls() const;
    // The TCP stream beneath: its socket, time limits and executor.
    boost::beast::tcp_stream& Lowest();
    boost::beast::tcp_stream::executor_type GetExecutor();
    // The TLS connection's native handle; null when plain.
    SSL* NativeTls();

    // ---- TLS (plain: completes at once with no error) ----
    void AsyncTlsHandshake(TlsSide side, StepHandler handler);
    // A server's handshake whose first bytes were read already; the handler
    // gets how many of them the handshake used.
    void AsyncTlsServerHandshake(boost::asio::const_buffer received, IoHandler handler);
    void TlsHandshake(TlsSide side, boost::system::error_code& error);

    // ---- A server's upgrade request ----
    // Reads one HTTP request with the given limits into this stream.
    void AsyncReadRequest(boost::beast::flat_buffer& buffer, std::uint32_t headerLimit,
                          std::uint64_t bodyLimit, IoHandler handler);
    // Of the request read: whether it asks for a WebSocket upgrade, and a
    // field's value (empty when it has none).
    bool IsUpgradeRequest() const;
    std::optional<std::string> RequestField(boost::beast::http::field name) const;
    std::optional<std::string> RequestField(std::string_view name) const;
    // Answers the request 403 with no body and "Connection: close"; closing
    // is the caller's.
    void AsyncRefuseRequest(IoHandler handler);

    // ---- WebSocket ----
    void SetTimeouts(const WebsocketTimeouts& timeouts);
    // A field that the server's handshake response, or the client's upgrade
    // request, carries.
    void SetResponseField(boost::beast::http::field name, std::string value);
    void SetRequestField(boost::beast::http::field name, std::string value);
    // 0: no limit.
    void ReadMessageMax(std::size_t bytes);
    void AutoFragment(bool on);
    void WriteBufferBytes(std::size_t bytes);
    // The type of the messages written next: binary, else text.
    void Binary(bool binary);
    // Of the message read last.
    bool GotBinary() const;
    bool IsMessageDone() const;
    // The peer's close code once it closed.
    int CloseCode() const;

    // The server's side of the handshake, answering the request read; its
    // fields are gone then.
    void AsyncAccept(StepHandler handler);
    // The client's side; the server's response is kept.
    void AsyncHandshake(const std::string& host, const std::string& target, StepHandler handler);
    // A field of the server's handshake response; empty when it has none.
    std::optional<std::string> ResponseField(std::string_view name) const;
    void AsyncRead(boost::beast::flat_buffer& buffer, IoHandler handler);
    void AsyncReadSome(boost::beast::flat_buffer& buffer, std::size_t limit, IoHandler handler);
    // One whole message; the bytes stay the caller's until the handler runs.
    void AsyncWrite(boost::asio::const_buffer message, IoHandler handler);
    void Write(boost::asio::const_buffer message, boost::system::error_code& error);
    // Close code 1000.
    void AsyncClose(StepHandler handler);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
