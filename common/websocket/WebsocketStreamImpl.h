#pragma once

// What CWebsocketStream forwards to: one implementation per stream type,
// each made in a unit of its own (WebsocketStreamPlain.cpp and
// WebsocketStreamTls.cpp) so that the two compile side by side. Only this
// folder includes it.

#include "common/websocket/WebsocketStream.h"

class CWebsocketStream::Impl {
public:
    virtual ~Impl() = default;

    virtual bool IsTls() const = 0;
    virtual boost::beast::tcp_stream& Lowest() = 0;
    virtual SSL* NativeTls() = 0;

    virtual void AsyncTlsHandshake(TlsSide side, StepHandler handler) = 0;
    virtual void AsyncTlsServerHandshake(boost::asio::const_buffer received, IoHandler handler) = 0;
    virtual void TlsHandshake(TlsSide side, boost::system::error_code& error) = 0;

    virtual void AsyncReadRequest(boost::beast::flat_buffer& buffer, std::uint32_t headerLimit,
                                  std::uint64_t bodyLimit, IoHandler handler) = 0;
    virtual bool IsUpgradeRequest() const = 0;
    virtual std::optional<std::string> RequestField(boost::beast::http::field name) const = 0;
    virtual std::optional<std::string> RequestField(std::string_view name) const = 0;
    virtual void AsyncRefuseRequest(IoHandler handler) = 0;

    virtual void SetTimeouts(const WebsocketTimeouts& timeouts) = 0;
    virtual void SetResponseField(boost::beast::http::field name, std::string value) = 0;
    virtual void SetRequestField(boost::beast::http::field name, std::string value) = 0;
    virtual void ReadMessageMax(std::size_t bytes) = 0;
    virtual void AutoFragment(bool on) = 0;
    virtual void WriteBufferBytes(std::size_t bytes) = 0;
    virtual void Binary(bool binary) = 0;
    virtual bool GotBinary() const = 0;
    virtual bool IsMessageDone() const = 0;
    virtual int CloseCode() const = 0;

    virtual void AsyncAccept(StepHandler handler) = 0;
    virtual void AsyncHandshake(const std::string& host, const std::string& target, StepHandler handler) = 0;
    virtual std::optional<std::string> ResponseField(std::string_view name) const = 0;
    virtual void AsyncRead(boost::beast::flat_buffer& buffer, IoHandler handler) = 0;
    virtual void AsyncReadSome(boost::beast::flat_buffer& buffer, std::size_t limit, IoHandler handler) = 0;
    virtual void AsyncWrite(boost::asio::const_buffer message, IoHandler handler) = 0;
    virtual void Write(boost::asio::const_buffer message, boost::system::error_code& error) = 0;
    virtual void AsyncClose(StepHandler handler) = 0;
};

// Defined in WebsocketStreamPlain.cpp and WebsocketStreamTls.cpp.
std::unique_ptr<CWebsocketStream::Impl> MakePlainWebsocketStream(boost::beast::tcp_stream&& stream);
std::unique_ptr<CWebsocketStream::Impl> MakeTlsWebsocketStream(boost::beast::tcp_stream&& stream,
                                                               boost::asio::ssl::context& tls);
