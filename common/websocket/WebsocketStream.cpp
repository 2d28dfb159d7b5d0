/*
 * Forwards its calls to one implementation object, chosen at construction as plain or TLS, so
 * callers use the same interface for both. A TLS connection has to finish its TLS handshake before
 * the websocket one, and messages flow only after AsyncAccept on the server side or AsyncHandshake
 * on the client side has succeeded. The Async calls report through their handler, while
 * TlsHandshake and Write take an error reference and report before they return.
 */
#include "common/websocket/WebsocketStream.h"
#include "common/websocket/WebsocketStreamImpl.h"

namespace {

// A null context selects the plain stream. The TCP stream is moved in either branch, so the
// caller's object must not be used as the connection afterwards.
std::unique_ptr<CWebsocketStream::Impl> MakeImpl(boost::beast::tcp_stream&& stream,
                                                 boost::asio::ssl::context* tls)
{
    if (tls)
        return MakeTlsWebsocketStream(std::move(stream), *tls);
    return MakePlainWebsocketStream(std::move(stream));
}

} // namespace

CWebsocketStream::CWebsocketStream(boost::beast::tcp_stream&& stream, boost::asio::ssl::context* tls)
    : m_impl(MakeImpl(std::move(stream), tls))
{
}

// Starts from a fresh TCP stream on the executor, not yet connected; the caller connects it
// through Lowest() before any handshake.
CWebsocketStream::CWebsocketStream(const boost::beast::tcp_stream::executor_type& executor,
                                   boost::asio::ssl::context* tls)
    : m_impl(MakeImpl(boost::beast::tcp_stream(executor), tls))
{
}

// Defined here, where WebsocketStreamImpl.h is included, because destroying m_impl needs the
// complete Impl type.
CWebsocketStream::~CWebsocketStream() = default;

bool CWebsocketStream::IsTls() const
{
    return m_impl->IsTls();
}

boost::beast::tcp_stream& CWebsocketStream::Lowest()
{
    return m_impl->Lowest();
}

boost::beast::tcp_stream::executor_type CWebsocketStream::GetExecutor()
{
    return m_impl->Lowest().get_executor();
}

SSL* CWebsocketStream::NativeTls()
{
    return m_impl->NativeTls();
}

void CWebsocketStream::AsyncTlsHandshake(TlsSide side, StepHandler handler)
{
    m_impl->AsyncTlsHandshake(side, std::move(handler));
}

void CWebsocketStream::AsyncTlsServerHandshake(boost::asio::const_buffer received, IoHandler handler)
{
    m_impl->AsyncTlsServerHandshake(received, std::move(handler));
}

void CWebsocketStream::TlsHandshake(TlsSide side, boost::system::error_code& error)
{
    m_impl->TlsHandshake(side, error);
}

void CWebsocketStream::AsyncReadRequest(boost::beast::flat_buffer& buffer, std::uint32_t headerLimit,
                                        std::uint64_t bodyLimit, IoHandler handler)
{
    m_impl->AsyncReadRequest(buffer, headerLimit, bodyLimit, std::move(handler));
}

bool CWebsocketStream::IsUpgradeRequest() const
{
    return m_impl->IsUpgradeRequest();
}

// Answers an owned string, so the text stays valid whatever happens to the request later; an empty
// optional is distinct from a field with empty text.
std::optional<std::string> CWebsocketStream::RequestField(boost::beast::http::field name) const
{
    return m_impl->RequestField(name);
}

// Takes the name as text, for fields that have no value in Beast's field enumeration.
std::optional<std::string> CWebsocketStream::RequestField(std::string_view name) const
{
    return m_impl->RequestField(name);
}

void CWebsocketStream::AsyncRefuseRequest(IoHandler handler)
{
    m_impl->AsyncRefuseRequest(std::move(handler));
}

void CWebsocketStream::SetTimeouts(const WebsocketTimeouts& timeouts)
{
    m_impl->SetTimeouts(timeouts);
}

void CWebsocketStream::SetResponseField(boost::beast::http::field name, std::string value)
{
    m_impl->SetResponseField(name, std::move(value));
}

void CWebsocketStream::SetRequestField(boost::beast::http::field name, std::string value)
{
    m_impl->SetRequestField(name, std::move(value));
}

void CWebsocketStream::ReadMessageMax(std::size_t bytes)
{
    m_impl->ReadMessageMax(bytes);
}

void CWebsocketStream::AutoFragment(bool on)
{
    m_impl->AutoFragment(on);
}

void CWebsocketStream::WriteBufferBytes(std::size_t bytes)
{
    m_impl->WriteBufferBytes(bytes);
}

void CWebsocketStream::Binary(bool binary)
{
    m_impl->Binary(binary);
}

bool CWebsocketStream::GotBinary() const
{
    return m_impl->GotBinary();
}

bool CWebsocketStream::IsMessageDone() const
{
    return m_impl->IsMessageDone();
}

int CWebsocketStream::CloseCode() const
{
    return m_impl->CloseCode();
}

void CWebsocketStream::AsyncAccept(StepHandler handler)
{
    m_impl->AsyncAccept(std::move(handler));
}

void CWebsocketStream::AsyncHandshake(const std::string& host, const std::string& target, StepHandler handler)
{
    m_impl->AsyncHandshake(host, target, std::move(handler));
}

std::optional<std::string> CWebsocketStream::ResponseField(std::string_view name) const
{
    return m_impl->ResponseField(name);
}

// The buffer is passed by reference and not copied here, so it has to outlive the operation.
void CWebsocketStream::AsyncRead(boost::beast::flat_buffer& buffer, IoHandler handler)
{
    m_impl->AsyncRead(buffer, std::move(handler));
}

void CWebsocketStream::AsyncReadSome(boost::beast::flat_buffer& buffer, std::size_t limit, IoHandler handler)
{
    m_impl->AsyncReadSome(buffer, limit, std::move(handler));
}

void CWebsocketStream::AsyncWrite(boost::asio::const_buffer message, IoHandler handler)
{
    m_impl->AsyncWrite(message, std::move(handler));
}

// Has no handler: the outcome is in error when the call returns, and the caller's thread waits
// until then.
void CWebsocketStream::Write(boost::asio::const_buffer message, boost::system::error_code& error)
{
    m_impl->Write(message, error);
}

void CWebsocketStream::AsyncClose(StepHandler handler)
{
    m_impl->AsyncClose(std::move(handler));
}
