#pragma once

// The implementation of CWebsocketStream over one next layer: the TCP stream
// itself, or TLS on it. Included by the two units that instantiate it.

#include "common/websocket/WebsocketStreamImpl.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <type_traits>
#include <utility>
#include <vector>

template <class Next> class CWebsocketStreamOf final : public CWebsocketStream::Impl {
public:
    using StepHandler = CWebsocketStream::StepHandler;
    using IoHandler = CWebsocketStream::IoHandler;
    using TlsSide = CWebsocketStream::TlsSide;

    template <class... Args> explicit CWebsocketStreamOf(Args&&... args) : m_ws(std::forward<Args>(args)...)
    {
    }

    bool IsTls() const override { return kTls; }
    boost::beast::tcp_stream& Lowest() override { return boost::beast::get_lowest_layer(m_ws); }
    SSL* NativeTls() override
    {
        if constexpr (kTls)
            return m_ws.next_layer().native_handle();
        else
            return nullptr;
    }

    void AsyncTlsHandshake(TlsSide side, StepHandler handler) override
    {
        if constexpr (kTls)
            m_ws.next_layer().async_handshake(Side(side), std::move(handler));
        else
            boost::asio::post(m_ws.get_executor(), [handler = std::move(handler)] { handler({}); });
    }
    void AsyncTlsServerHandshake(boost::asio::const_buffer received, IoHandler handler) override
    {
        if constexpr (kTls)
            m_ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server, received,
                                              std::move(handler));
        else
            boost::asio::post(m_ws.get_executor(), [handler = std::move(handler)] { handler({}, 0); });
    }
    void TlsHandshake(TlsSide side, boost::system::error_code& error) override
    {
        if constexpr (kTls)
            m_ws.next_layer().handshake(Side(side), error);
        else
            error = {};
    }

    void AsyncReadRequest(boost::beast::flat_buffer& buffer, std::uint32_t headerLimit,
                          std::uint64_t bodyLimit, IoHandler handler) override
    {
        m_parser.emplace();
        m_parser->header_limit(headerLimit);
        m_parser->body_limit(bodyLimit);
        boost::beast::http::async_read(m_ws.next_layer(), buffer, *m_parser, std::move(handler));
    }
    bool IsUpgradeRequest() const override
    {
        return m_parser && boost::beast::websocket::is_upgrade(m_parser->get());
    }
    std::optional<std::string> RequestField(boost::beast::http::field name) const override
    {
        if (!m_parser)
            return std::nullopt;
        const auto& request = m_parser->get();
        const auto found = request.find(name);
        if (found == request.end())
            return std::nullopt;
        return std::string(found->value());
    }
    std::optional<std::string> RequestField(std::string_view name) const override
    {
        if (!m_parser)
            return std::nullopt;
        const auto& request = m_parser->get();
        const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
        if (found == request.end())
            return std::nullopt;
        return std::string(found->value());
    }
    void AsyncRefuseRequest(IoHandler handler) override
    {
        namespace http = boost::beast::http;
        auto response = std::make_shared<http::response<http::empty_body>>(http::status::forbidden, 11);
        response->set(http::field::content_length, "0");
        response->keep_alive(false);
        http::async_write(
            m_ws.next_layer(), *response,
            IoHandler([response, handler = std::move(handler)](
                          boost::system::error_code error, std::size_t bytes) { handler(error, bytes); }));
    }

    void SetTimeouts(const WebsocketTimeouts& timeouts) override
    {
        boost::beast::websocket::stream_base::timeout option{};
        option.handshake_timeout = timeouts.handshake;
        option.idle_timeout = timeouts.idle;
        option.keep_alive_pings = timeouts.keepAlivePings;
        m_ws.set_option(option);
    }
    void SetResponseField(boost::beast::http::field name, std::string value) override
    {
        m_responseFields.emplace_back(name, std::move(value));
        m_ws.set_option(boost::beast::websocket::stream_base::decorator(
            [fields = m_responseFields](boost::beast::websocket::response_type& response) {
                for (const auto& field : fields)
                    response.set(field.first, field.second);
            }));
    }
    void SetRequestField(boost::beast::http::field name, std::string value) override
    {
        m_requestFields.emplace_back(name, std::move(value));
        m_ws.set_option(boost::beast::websocket::stream_base::decorator(
            [fields = m_requestFields](boost::beast::websocket::request_type& request) {
                for (const auto& field : fields)
                    request.set(field.first, field.second);
            }));
    }
    void ReadMessageMax(std::size_t bytes) override { m_ws.read_message_max(bytes); }
    void AutoFragment(bool on) override { m_ws.auto_fragment(on); }
    void WriteBufferBytes(std::size_t bytes) override { m_ws.write_buffer_bytes(bytes); }
    void Binary(bool binary) override { m_ws.binary(binary); }
    bool GotBinary() const override { return m_ws.got_binary(); }
    bool IsMessageDone() const override { return m_ws.is_message_done(); }
    int CloseCode() const override { return m_ws.reason().code; }

    // The request is let go once answered: a session keeps no copy of it.
    void AsyncAccept(StepHandler handler) override
    {
        auto request = std::make_shared<UpgradeRequest>(m_parser->release());
        m_parser.reset();
        m_ws.async_accept(*request, StepHandler([request, handler = std::move(handler)](
                                                    boost::system::error_code error) { handler(error); }));
    }
    void AsyncHandshake(const std::string& host, const std::string& target, StepHandler handler) override
    {
        m_ws.async_handshake(m_response, host, target, std::move(handler));
    }
    std::optional<std::string> ResponseField(std::string_view name) const override
    {
        const auto found = m_response.find(boost::beast::string_view(name.data(), name.size()));
        if (found == m_response.end())
            return std::nullopt;
        return std::string(found->value());
    }
    void AsyncRead(boost::beast::flat_buffer& buffer, IoHandler handler) override
    {
        m_ws.async_read(buffer, std::move(handler));
    }
    void AsyncReadSome(boost::beast::flat_buffer& buffer, std::size_t limit, IoHandler handler) override
    {
        m_ws.async_read_some(buffer, limit, std::move(handler));
    }
    void AsyncWrite(boost::asio::const_buffer message, IoHandler handler) override
    {
        m_ws.async_write(message, std::move(handler));
    }
    void Write(boost::asio::const_buffer message, boost::system::error_code& error) override
    {
        m_ws.write(message, error);
    }
    void AsyncClose(StepHandler handler) override
    {
        m_ws.async_close(boost::beast::websocket::close_code::normal, std::move(handler));
    }

private:
    static constexpr bool kTls = !std::is_same_v<Next, boost::beast::tcp_stream>;

    static boost::asio::ssl::stream_base::handshake_type Side(TlsSide side)
    {
        return side == TlsSide::server ? boost::asio::ssl::stream_base::server
                                       : boost::asio::ssl::stream_base::client;
    }

    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

    boost::beast::websocket::stream<Next> m_ws;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    boost::beast::websocket::response_type m_response;
    std::vector<std::pair<boost::beast::http::field, std::string>> m_requestFields;
    std::vector<std::pair<boost::beast::http::field, std::string>> m_responseFields;
};
