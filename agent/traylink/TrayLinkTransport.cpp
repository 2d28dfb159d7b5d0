#include "agent/traylink/TrayLinkTransport.h"

#include "agent/traylink/TrayCommandMaps.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/websocket/WebsocketStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using TrayStream = CWebsocketStream;
// The stream runs on its strand, so no handler needs an executor of its own.
using StepHandler = CWebsocketStream::StepHandler;
using IoHandler = CWebsocketStream::IoHandler;

// A TLS 1.2 client context that trusts exactly one certificate: the one in
// the tray's PEM file. Host names are not matched (the peer is always the
// loopback).
struct PinnedTls {
    ssl::context context{ssl::context::tls_client};
    std::unique_ptr<X509, decltype(&X509_free)> pinned{nullptr, X509_free};
};

int VerifyPinned(X509_STORE_CTX* store, void* pinned)
{
    X509* peer = X509_STORE_CTX_get0_cert(store);
    if (peer != nullptr && X509_cmp(peer, static_cast<X509*>(pinned)) == 0)
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

std::shared_ptr<PinnedTls> MakePinnedTls(const std::string& pemPath)
{
    auto tls = std::make_shared<PinnedTls>();
    // Read through a close-on-exec descriptor, not OpenSSL's own file BIO.
    std::string pem;
    if (!ReadFileContent(pemPath, pem) || pem.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                   BIO_free);
    if (!text)
        return nullptr;
    tls->pinned.reset(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
    if (!tls->pinned)
        return nullptr;
    SSL_CTX* native = tls->context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1)
        return nullptr;
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(native, VerifyPinned, tls->pinned.get());
    return tls;
}

std::string UserAgent(const char* suffix)
{
    return std::string(BOOST_BEAST_VERSION_STRING) + suffix;
}

// Runs the context until the operation reports done; a stop request cancels
// what is in flight (the operation then completes with an error).
void Await(asio::io_context& context, const bool& done, beast::tcp_stream& lowest,
           const std::function<bool()>& stopped)
{
    bool cancelled = false;
    while (!done) {
        if (context.stopped())
            context.restart();
        context.run_for(std::chrono::milliseconds(100));
        if (!done && !cancelled && stopped && stopped()) {
            cancelled = true;
            lowest.cancel();
        }
    }
}

bool ExchangeSteps(int port, PinnedTls& tls, const std::string& message, std::string& reply,
                   const TrayExchangeOptions& options)
{
    asio::io_context context;
    tcp::resolver resolver(context);
    TrayStream stream(context.get_executor(), &tls.context);
    beast::tcp_stream& lowest = stream.Lowest();
    beast::error_code error;
    bool done = false;
    const StepHandler finish = [&](beast::error_code result) {
        error = result;
        done = true;
    };
    auto step = [&](const std::function<void()>& start) {
        done = false;
        start();
        Await(context, done, lowest, options.stopped);
        return !error;
    };

    const tcp::resolver::results_type endpoints = resolver.resolve("127.0.0.1", std::to_string(port));
    tcp::endpoint connected;
    lowest.expires_after(TRAY_STAGE_BOUND);
    if (!step([&] {
            lowest.async_connect(endpoints, [&](beast::error_code result, const tcp::endpoint& endpoint) {
                connected = endpoint;
                // Asio opens its sockets without SOCK_CLOEXEC.
                if (!result && !SetCloseOnExec(lowest.socket().native_handle()))
                    result = beast::error_code(errno, boost::system::system_category());
                finish(result);
            });
        }))
        return false;
    const std::string host = "127.0.0.1:" + std::to_string(connected.port());
    lowest.expires_after(TRAY_STAGE_BOUND);
    if (!step([&] { stream.AsyncTlsHandshake(CWebsocketStream::TlsSide::client, finish); }))
        return false;
    stream.SetRequestField(beast::http::field::user_agent, UserAgent(options.userAgentSuffix));
    stream.ReadMessageMax(options.unlimitedReply ? 0 : TRAY_MESSAGE_LIMIT);
    lowest.expires_after(TRAY_STAGE_BOUND);
    if (!step([&] { stream.AsyncHandshake(host, "/", finish); }))
        return false;
    stream.Binary(false);
    lowest.expires_after(options.replyBound);
    if (!step([&] {
            stream.AsyncWrite(asio::buffer(message),
                              IoHandler([&](beast::error_code result, std::size_t) { finish(result); }));
        }))
        return false;
    beast::flat_buffer buffer;
    if (!step([&] {
            stream.AsyncRead(buffer,
                             IoHandler([&](beast::error_code result, std::size_t) { finish(result); }));
        }))
        return false;
    reply = beast::buffers_to_string(buffer.data());
    lowest.expires_after(TRAY_STAGE_BOUND);
    return step([&] { stream.AsyncClose(finish); });
}

} // namespace

bool TrayExchange(int port, const std::string& certificatePemPath, const std::string& message,
                  std::string& reply, const TrayExchangeOptions& options)
{
    if (port <= 0 || port > 65535)
        return false;
    std::shared_ptr<PinnedTls> tls = MakePinnedTls(certificatePemPath);
    if (!tls)
        return false;
    try {
        return ExchangeSteps(port, *tls, message, reply, options);
    } catch (const std::exception&) {
        // Resolving or a stage threw: the exchange failed, as its result says.
        return false;
    }
}

struct CTrayIoContext::Impl {
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
};

CTrayIoContext::CTrayIoContext() : m_impl(std::make_unique<Impl>()) {}
CTrayIoContext::~CTrayIoContext() = default;

void CTrayIoContext::Run()
{
    m_impl->context->run();
}

void CTrayIoContext::Stop()
{
    m_impl->context->stop();
}

bool CTrayIoContext::IsStopped() const
{
    return m_impl->context->stopped();
}

void CTrayIoContext::Restart()
{
    m_impl->context->restart();
}

void CTrayIoContext::Drain()
{
    // A Stop from another thread may cut a pass short; a few passes end it.
    for (int pass = 0; pass < 4; ++pass) {
        m_impl->context->restart();
        if (m_impl->context->run() == 0)
            return;
    }
}

struct CWebsocketTrayClientSession::Impl : std::enable_shared_from_this<CWebsocketTrayClientSession::Impl> {
    Impl(std::shared_ptr<asio::io_context> ioContext, std::shared_ptr<PinnedTls> pinned,
         TrayLinkEvents linkEvents)
        : context(std::move(ioContext)), tls(std::move(pinned)), resolver(asio::make_strand(*context)),
          stream(asio::make_strand(*context), &tls->context), events(std::move(linkEvents)),
          commands(std::make_shared<CTrayCommandMaps>(events.onAskResume))
    {
    }

    // Declared first: the I/O context outlives the sockets built on it.
    std::shared_ptr<asio::io_context> context;
    std::shared_ptr<PinnedTls> tls;
    tcp::resolver resolver;
    TrayStream stream;
    beast::flat_buffer buffer;
    std::string host;
    std::wstring user;
    TrayLinkEvents events;
    std::shared_ptr<CTrayCommandMaps> commands;
    std::atomic<bool> open{false};
    // On the strand only.
    std::deque<std::string> outbox;
    bool writing = false;
    bool lastReadBinary = false;
    bool closing = false;
    // One waiting Close and its signal.
    std::mutex closeMutex;
    std::condition_variable_any closeSignal;
    bool closeDone = false;

    void Start(int port)
    {
        resolver.async_resolve(host, std::to_string(port),
                               beast::bind_front_handler(&Impl::OnResolve, shared_from_this()));
    }

    void OnResolve(beast::error_code error, tcp::resolver::results_type results)
    {
        if (error)
            return;
        stream.Lowest().expires_after(TRAY_STAGE_BOUND);
        stream.Lowest().async_connect(results,
                                      beast::bind_front_handler(&Impl::OnConnect, shared_from_this()));
    }

    void OnConnect(beast::error_code error, const tcp::endpoint& endpoint)
    {
        // Asio opens its sockets without SOCK_CLOEXEC.
        if (error || !SetCloseOnExec(stream.Lowest().socket().native_handle()))
            return;
        stream.Lowest().expires_after(TRAY_STAGE_BOUND);
        if (!SSL_set_tlsext_host_name(stream.NativeTls(), host.c_str())) {
            const beast::error_code nameError(static_cast<int>(::ERR_get_error()),
                                              asio::error::get_ssl_category());
            LogErrorLine("tray link: TLS server name - " + nameError.message());
            return;
        }
        host += ":" + std::to_string(endpoint.port());
        stream.AsyncTlsHandshake(
            CWebsocketStream::TlsSide::client,
            StepHandler(beast::bind_front_handler(&Impl::OnSslHandshake, shared_from_this())));
    }

    void OnSslHandshake(beast::error_code error)
    {
        if (error) {
            LogErrorLine("OnSslHandshake " + std::to_string(error.value()) + " - " + error.message());
            return;
        }
        stream.Lowest().expires_never();
        WebsocketTimeouts timeouts;
        timeouts.handshake = TRAY_STAGE_BOUND;
        timeouts.idle = WebsocketTimeouts::kNone;
        timeouts.keepAlivePings = false;
        stream.SetTimeouts(timeouts);
        stream.SetRequestField(beast::http::field::user_agent, "quandrel");
        stream.ReadMessageMax(TRAY_MESSAGE_LIMIT);
        stream.AsyncHandshake(host, "/",
                              StepHandler(beast::bind_front_handler(&Impl::OnHandshake, shared_from_this())));
    }

    void OnHandshake(beast::error_code error)
    {
        if (error)
            return;
        open = true;
        if (events.onOpen)
            events.onOpen();
        ReadNext();
    }

    void ReadNext()
    {
        stream.AsyncRead(buffer, IoHandler(beast::bind_front_handler(&Impl::OnRead, shared_from_this())));
    }

    void OnRead(beast::error_code error, std::size_t)
    {
        if (error) {
            open = false;
            outbox.clear();
            if (closing)
                return; // our own close: OnClose reports it
            if (error == websocket::error::closed) {
                // The tray's close frame; the library has answered it.
                buffer.clear();
                if (events.onTrayGone)
                    events.onTrayGone();
                SignalClosed();
            } else if (error == asio::error::connection_reset) {
                if (events.onTrayGone)
                    events.onTrayGone();
            }
            return;
        }
        lastReadBinary = stream.GotBinary();
        const std::string message = beast::buffers_to_string(buffer.data());
        buffer.clear();
        commands->OnMessage(message);
        if (events.onMessage)
            events.onMessage(message);
        ReadNext();
    }

    void Enqueue(std::string message)
    {
        if (!open || closing)
            return;
        outbox.push_back(std::move(message));
        if (!writing)
            WriteNext();
    }

    void WriteNext()
    {
        writing = true;
        const std::string& message = outbox.front();
        stream.Binary(lastReadBinary);
        stream.WriteBufferBytes(std::max<std::size_t>(message.size(), 8));
        stream.AsyncWrite(asio::buffer(message),
                          IoHandler(beast::bind_front_handler(&Impl::OnWrite, shared_from_this())));
    }

    void OnWrite(beast::error_code error, std::size_t)
    {
        if (!outbox.empty())
            outbox.pop_front();
        if (error || outbox.empty()) {
            // A failed write ends nothing here: the read loop sees the end.
            outbox.clear();
            writing = false;
            return;
        }
        WriteNext();
    }

    void StartClose()
    {
        if (closing || !open)
            return;
        closing = true;
        stream.AsyncClose(StepHandler(beast::bind_front_handler(&Impl::OnClose, shared_from_this())));
    }

    void OnClose(beast::error_code error)
    {
        open = false;
        if (!error) {
            buffer.clear();
            if (events.onTrayGone)
                events.onTrayGone();
        }
        SignalClosed();
    }

    void SignalClosed()
    {
        std::lock_guard<std::mutex> lock(closeMutex);
        closeDone = true;
        closeSignal.notify_all();
    }
};

CWebsocketTrayClientSession::CWebsocketTrayClientSession(CTrayIoContext& context,
                                                         const std::string& certificatePemPath,
                                                         TrayLinkEvents events)
{
    std::shared_ptr<PinnedTls> tls = MakePinnedTls(certificatePemPath);
    if (tls)
        m_impl = std::make_shared<Impl>(context.m_impl->context, std::move(tls), std::move(events));
}

CWebsocketTrayClientSession::~CWebsocketTrayClientSession() = default;

bool CWebsocketTrayClientSession::Valid() const
{
    return m_impl != nullptr;
}

void CWebsocketTrayClientSession::Run(const std::wstring& userName, const std::string& host, int port)
{
    if (!m_impl)
        return;
    m_impl->user = userName;
    m_impl->host = host;
    m_impl->Start(port);
}

bool CWebsocketTrayClientSession::IsOpen() const
{
    return m_impl && m_impl->open;
}

bool CWebsocketTrayClientSession::Write(const std::string& message)
{
    if (!m_impl || message.empty() || !m_impl->open)
        return true;
    std::shared_ptr<Impl> impl = m_impl;
    asio::post(impl->stream.GetExecutor(), [impl, message] { impl->Enqueue(message); });
    return true;
}

void CWebsocketTrayClientSession::Abandon()
{
    if (!m_impl)
        return;
    m_impl->open = false;
    m_impl->resolver.cancel();
    // The WebSocket layer arms its timer for the whole handshake bound when
    // a handshake or close starts, and a failed one leaves it armed: it
    // would keep the drain, and so the I/O thread, waiting out the bound.
    // Without timeouts the layer cancels it.
    m_impl->stream.SetTimeouts(WebsocketTimeouts{});
    beast::error_code ignored;
    m_impl->stream.Lowest().socket().close(ignored);
}

bool CWebsocketTrayClientSession::PushCommand(const std::wstring& uuid, const std::string& action,
                                              std::shared_ptr<CWebsocketBaseSession> page,
                                              const RequestSender& sender)
{
    return m_impl && m_impl->commands->PushCommand(uuid, action, std::move(page), sender);
}

bool CWebsocketTrayClientSession::PushCommand(const std::wstring& uuid, const std::string& action,
                                              std::shared_ptr<CHeldRequest> held, const RequestSender& sender)
{
    return m_impl && m_impl->commands->PushCommand(uuid, action, std::move(held), sender);
}

bool CWebsocketTrayClientSession::ExistCommand(const std::wstring& uuid)
{
    return m_impl && m_impl->commands->ExistCommand(uuid);
}

bool CWebsocketTrayClientSession::WaitsForAnother(const std::wstring& uuid, const RequestSender& sender)
{
    return m_impl && m_impl->commands->WaitsForAnother(uuid, sender);
}

void CWebsocketTrayClientSession::RemoveCommand(const std::wstring& uuid, const RequestSender& sender)
{
    if (m_impl)
        m_impl->commands->RemoveCommand(uuid, sender);
}

std::string CWebsocketTrayClientSession::GetAction(const std::string& uuid)
{
    return m_impl ? m_impl->commands->GetAction(uuid) : std::string();
}

std::shared_ptr<CTrayCommandMaps> CWebsocketTrayClientSession::Commands() const
{
    return m_impl ? m_impl->commands : nullptr;
}

void CWebsocketTrayClientSession::EndCommands()
{
    if (m_impl)
        m_impl->commands->End();
}

void CWebsocketTrayClientSession::Close()
{
    if (!IsOpen())
        return;
    std::shared_ptr<Impl> impl = m_impl;
    asio::post(impl->stream.GetExecutor(), [impl] { impl->StartClose(); });
    std::unique_lock<std::mutex> lock(impl->closeMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    impl->closeSignal.wait_for(lock, std::chrono::seconds(1), [&] { return impl->closeDone; });
}
