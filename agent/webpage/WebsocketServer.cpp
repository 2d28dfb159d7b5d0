// The page WebSocket server on Boost.Asio and Beast: acceptor, protocol
// detection, the HTTP upgrade request (plain or TLS), and the WebSocket
// sessions that hand each page message to the page action module.
//
// Every connection object lives on a strand of its own and is owned by the
// shared pointers of its pending operations (and, for sessions, by whoever
// parked a request on it). Everything holds the shared core, so the I/O
// context outlives every socket.
#include "agent/webpage/WebsocketServer.h"
#include "common/thread/ThreadName.h"

#include "agent/httpkit/BodyMemory.h"
#include "agent/httpkit/ConnectionBounds.h"
#include "agent/httpkit/MongooseSetting.h"
#include "agent/httpkit/OriginPolicy.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/webpage/TolvWebsocketModule.h"

#include "agent/httpkit/RequestSender.h"
#include "common/log/TolvLog.h"
#include "common/system/AcceptPause.h"
#include "common/system/Descriptors.h"
#include "common/system/PeerSocketOwner.h"
#include "common/text/LogExcerpt.h"
#include "common/websocket/WebsocketStream.h"
#include "engine/http/LocalTlsServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

constexpr unsigned kHeaderLimit = 8192;
// An upgrade request carries no body.
constexpr std::uint64_t kUpgradeBodyLimit = 4096;
constexpr int kListenBacklog = 4096;
// The sessions and connections of all pages together may hold an eighth of
// the process's descriptors, at most this many, with a part of them kept
// for 127.0.0.1 that no local user keeps another out of (ConnectionBounds.h);
// more are closed at once.
constexpr int kConnectionShareOfDescriptors = 8;
constexpr int kMostConnections = 512;
// How long a stop waits for the connections to wind down before it stops the
// I/O context outright.
constexpr auto kDrainWait = std::chrono::seconds(3);
// What a refused message keeps of its start, to read its "uuid" and
// "action" for the failure reply.
constexpr std::size_t kRefusedMessageHead = CTolvWebsocketModule::REFUSED_HEAD_BYTES;
// A read buffer larger than this is given back after its message.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;

void LogSetupError(const std::string& text)
{
    LogErrorLine("page WebSocket server: " + text);
}

// A connection failure: routine for pages that leave, so only in the debug log.
void Fail(const error_code& error, const char* step)
{
    CTolvLog().WriteLine(LOG_LEVEL_DEBUG, std::string("page WebSocket ") + step + ": " + error.message());
}

// Something the stop must close.
class LiveConnection {
public:
    virtual ~LiveConnection() = default;
    virtual void Shutdown() = 0;
};

// How a connection is closed when its place goes to another user's.
std::function<void()> CloserOf(const std::shared_ptr<LiveConnection>& connection)
{
    return [weak = std::weak_ptr<LiveConnection>(connection)] {
        if (auto live = weak.lock())
            live->Shutdown();
    };
}

} // namespace

struct CWebsocketServer::Core {
    explicit Core(const WebsocketServerTimings& stageTimings) : io(IO_THREADS), timings(stageTimings) {}

    net::io_context io;
    std::unique_ptr<ssl::context> tls; // null: plain connections only
    COriginPolicy origins;
    WebsocketServerTimings timings;
    std::shared_ptr<CBodyMemoryBudget> bodyBudget;
    std::atomic<bool> stopping{false};
    const std::shared_ptr<CConnectionBounds> bounds = std::make_shared<CConnectionBounds>(
        "page WebSocket connections",
        ConnectionLimits::ForDescriptorShare(kConnectionShareOfDescriptors, kMostConnections));
    CAcceptPause acceptPause{"page WebSocket server"};

    std::mutex liveMutex;
    std::map<LiveConnection*, std::weak_ptr<LiveConnection>> live;

    std::unique_ptr<tcp::acceptor> acceptor;
    // The acceptor's pauses while the process has no descriptor left, on
    // the acceptor's strand.
    std::unique_ptr<net::steady_timer> acceptPauseTimer;
    std::vector<std::thread> threads;
    std::mutex runningMutex;
    std::condition_variable runningCondition;
    int runningThreads = 0;

    void Register(const std::shared_ptr<LiveConnection>& connection)
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        live[connection.get()] = connection;
    }
    void Unregister(LiveConnection* connection)
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        live.erase(connection);
    }
    // Runs the context on this thread; a handler that throws ends only this
    // thread's share of the work.
    void Serve()
    {
        try {
            io.run();
        } catch (const std::exception& error) {
            LogSetupError(std::string("an I/O thread ended: ") + error.what());
        }
        std::lock_guard<std::mutex> lock(runningMutex);
        --runningThreads;
        runningCondition.notify_all();
    }
};

using Core = CWebsocketServer::Core;

CWebsocketBaseSession::CWebsocketBaseSession(std::string origin, std::string referer, std::string peerAddress,
                                             std::int32_t peerPort)
    : m_origin(std::move(origin)), m_referer(std::move(referer)), m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort)
{
    if (m_origin.empty() && !m_referer.empty())
        m_origin = COriginPolicy::OriginOfReferer(m_referer);
    if (m_referer.empty() && !m_origin.empty())
        m_referer = m_origin;
}

namespace {

// ---- WebSocket sessions ----

class PageSession : public CWebsocketBaseSession, public LiveConnection {
public:
    PageSession(std::shared_ptr<Core> core, std::unique_ptr<CWebsocketStream> stream, CConnectionSlot slot,
                std::string origin, std::string referer, std::string peerAddress, std::int32_t peerPort)
        : CWebsocketBaseSession(std::move(origin), std::move(referer), std::move(peerAddress), peerPort),
          m_core(std::move(core)), m_slot(std::move(slot)), m_ws(std::move(stream))
    {
    }
    ~PageSession() override { m_core->Unregister(this); }

    std::shared_ptr<PageSession> Self() { return std::static_pointer_cast<PageSession>(shared_from_this()); }

    // Answers the upgrade request that the stream read.
    void DoAccept()
    {
        if (!m_slot.SetCloser(CloserOf(Self()))) {
            Shutdown();
            return;
        }
        WebsocketTimeouts timeouts;
        timeouts.handshake = m_core->timings.websocketHandshake;
        timeouts.idle = m_core->timings.idle;
        timeouts.keepAlivePings = true;
        m_ws->SetTimeouts(timeouts);
        m_ws->SetResponseField(http::field::server, "quandrel");
        m_ws->ReadMessageMax(CWebsocketServer::MAX_MESSAGE_BYTES);
        // Every message leaves as one frame, whatever its size.
        m_ws->AutoFragment(false);
        m_ws->AsyncAccept([self = Self()](error_code error) { self->OnAccept(error); });
    }

    void Write(const std::string& text) override
    {
        if (text.empty())
            return;
        if (!IsOpen())
            return;
        // Runs inline when called on the strand, so the lock is not held here.
        net::dispatch(m_ws->GetExecutor(), [self = Self(), text] { self->Enqueue(text, false); });
    }

    bool IsOpen() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_ended;
    }

    void AddEndListener(std::function<void()> listener) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_ended) {
                m_endListeners.push_back(std::move(listener));
                return;
            }
        }
        listener();
    }

    void Shutdown() override
    {
        net::dispatch(m_ws->GetExecutor(), [self = Self()] {
            error_code ignored;
            self->m_ws->Lowest().socket().close(ignored);
            self->End();
        });
    }

private:
    struct Outgoing {
        std::string text;
        bool readAfter = false; // the reply to the message just read
    };

    void OnAccept(const error_code& error)
    {
        if (error) {
            Fail(error, "accept");
            End();
            return;
        }
        DoRead();
    }

    void DoRead()
    {
        if (m_core->stopping) {
            End();
            return;
        }
        m_buffer.clear();
        m_message = std::make_unique<CBodyMemoryShare>("page message");
        m_message->Use(m_core->bodyBudget);
        m_messageRefused = false;
        m_refusedHead.clear();
        m_awaitingMessage = true;
        if (!m_writing)
            m_slot.MarkIdle();
        ReadPiece();
    }

    // One piece of the message, charged first: the buffer it may grow to,
    // and the old buffer while its bytes are copied over. A refused message
    // is read to its end without being kept.
    void ReadPiece()
    {
        const std::size_t piece = CWebsocketServer::READ_PIECE_BYTES;
        const std::size_t size = m_buffer.size();
        const std::size_t capacity = m_buffer.capacity();
        const std::size_t grown =
            capacity - size >= piece ? capacity : std::max(2 * size, size + piece) + capacity;
        if (!m_messageRefused && !m_message->CoverHeld(grown)) {
            m_messageRefused = true;
            const auto bytes = m_buffer.data();
            m_refusedHead.assign(static_cast<const char*>(bytes.data()),
                                 std::min(bytes.size(), kRefusedMessageHead));
        }
        if (m_messageRefused) {
            m_buffer.clear();
            m_buffer.shrink_to_fit();
        }
        m_readPending = true;
        m_ws->AsyncReadSome(m_buffer, m_messageRefused ? kRefusedMessageHead : piece,
                            [self = Self()](error_code error, std::size_t) { self->OnReadPiece(error); });
    }

    void OnReadPiece(const error_code& error)
    {
        m_readPending = false;
        if (error) {
            if (error != websocket::error::closed && error != net::error::connection_reset &&
                error != net::error::connection_aborted && error != net::error::operation_aborted)
                Fail(error, "read");
            End();
            return;
        }
        if (m_awaitingMessage) {
            m_awaitingMessage = false;
            if (!m_slot.MarkBusy()) {
                Shutdown();
                return;
            }
        }
        if (!m_ws->IsMessageDone()) {
            ReadPiece();
            return;
        }
        m_lastReadBinary = m_ws->GotBinary();
        const auto bytes = m_buffer.data();
        const std::string_view message(static_cast<const char*>(bytes.data()), bytes.size());
        std::string reply;
        try {
            CTolvWebsocketModule module(GetOrigin(), GetReferer(), GetPeerAddress(), GetPeerPort(),
                                        GetSender());
            reply = m_messageRefused ? module.RefusedReply(m_refusedHead)
                                     : module.Run(message, shared_from_this(), *m_message);
        } catch (const std::exception& exception) {
            LogErrorLine(std::string("page WebSocket message failed: ") + exception.what());
        }
        m_buffer.clear();
        if (m_buffer.capacity() > kKeptReadBuffer)
            m_buffer.shrink_to_fit();
        // What the message made is given back before the next is read.
        m_message.reset();
        m_refusedHead.clear();
        m_refusedHead.shrink_to_fit();
        if (reply.empty())
            DoRead();
        else
            Enqueue(std::move(reply), true);
    }

    void Enqueue(std::string text, bool readAfter)
    {
        if (IsEndedOnStrand())
            return;
        m_outbox.push_back(Outgoing{std::move(text), readAfter});
        if (!m_writing)
            WriteNext();
    }

    void WriteNext()
    {
        m_writing = true;
        m_slot.MarkBusy();
        m_ws->Binary(m_lastReadBinary);
        m_ws->AsyncWrite(net::buffer(m_outbox.front().text),
                         [self = Self()](error_code error, std::size_t) { self->OnWrite(error); });
    }

    void OnWrite(const error_code& error)
    {
        const bool readAfter = m_outbox.front().readAfter;
        m_outbox.pop_front();
        m_writing = false;
        if (IsEndedOnStrand()) {
            m_outbox.clear();
            return;
        }
        if (error) {
            Fail(error, "write");
            error_code ignored;
            m_ws->Lowest().socket().close(ignored);
            End();
            return;
        }
        if (readAfter && !m_readPending)
            DoRead();
        if (!m_outbox.empty())
            WriteNext();
        else if (m_awaitingMessage)
            m_slot.MarkIdle();
    }

    bool IsEndedOnStrand()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

    // Ends the session once: later writes are dropped and the holders are
    // told, so that what they parked goes with it.
    void End()
    {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ended)
                return;
            m_ended = true;
            listeners.swap(m_endListeners);
        }
        // A write in flight still owns the front entry until it completes.
        if (!m_writing)
            m_outbox.clear();
        m_core->Unregister(this);
        for (auto& listener : listeners)
            listener();
    }

    std::shared_ptr<Core> m_core;
    const CConnectionSlot m_slot;
    const std::unique_ptr<CWebsocketStream> m_ws;
    beast::flat_buffer m_buffer;
    // Strand-only state.
    std::unique_ptr<CBodyMemoryShare> m_message; // of the message being read
    bool m_messageRefused = false;
    std::string m_refusedHead; // the start of a refused message
    std::deque<Outgoing> m_outbox;
    bool m_writing = false;
    bool m_readPending = false;
    // No byte of the next message has come: the session is idle unless it
    // writes.
    bool m_awaitingMessage = false;
    bool m_lastReadBinary = false;
    // Shared with other threads.
    mutable std::mutex m_mutex;
    bool m_ended = false;
    std::vector<std::function<void()>> m_endListeners;
};

// ---- the upgrade request ----

// Reads the upgrade request on the plain or the TLS stream, checks the
// page's origin and hands the connection to a session.
class UpgradeReader : public LiveConnection, public std::enable_shared_from_this<UpgradeReader> {
public:
    UpgradeReader(std::shared_ptr<Core> core, beast::tcp_stream&& stream, CConnectionSlot slot,
                  beast::flat_buffer buffer, bool tls)
        : m_core(std::move(core)), m_executor(stream.get_executor()), m_slot(std::move(slot)),
          m_buffer(std::move(buffer)),
          m_stream(std::make_unique<CWebsocketStream>(std::move(stream), tls ? m_core->tls.get() : nullptr))
    {
    }
    ~UpgradeReader() override { m_core->Unregister(this); }

    void Run()
    {
        m_core->Register(shared_from_this());
        if (!m_slot.SetCloser(CloserOf(shared_from_this()))) {
            error_code ignored;
            m_stream->Lowest().socket().close(ignored);
            return;
        }
        if (!m_stream->IsTls()) {
            DoRead();
            return;
        }
        m_stream->Lowest().expires_after(m_core->timings.tlsHandshake);
        m_stream->AsyncTlsServerHandshake(m_buffer.data(),
                                          [self = shared_from_this()](error_code error, std::size_t used) {
                                              self->OnHandshake(error, used);
                                          });
    }

    void Shutdown() override
    {
        net::dispatch(m_executor, [self = shared_from_this()] {
            if (self->m_released)
                return;
            error_code ignored;
            self->m_stream->Lowest().socket().close(ignored);
        });
    }

private:
    void OnHandshake(const error_code& error, std::size_t used)
    {
        if (error) {
            Fail(error, "handshake");
            return;
        }
        m_buffer.consume(used);
        DoRead();
    }

    void DoRead()
    {
        m_stream->Lowest().expires_after(m_core->timings.upgradeRead);
        m_stream->AsyncReadRequest(
            m_buffer, kHeaderLimit, kUpgradeBodyLimit,
            [self = shared_from_this()](error_code error, std::size_t) { self->OnRead(error); });
    }

    void OnRead(const error_code& error)
    {
        if (error == http::error::end_of_stream) {
            DoClose();
            return;
        }
        if (error) {
            Fail(error, "read");
            return;
        }
        if (!m_stream->IsUpgradeRequest())
            return; // not a page session: closed without a reply
        const std::optional<std::string> origin = m_stream->RequestField(http::field::origin);
        const std::optional<std::string> referer = m_stream->RequestField(http::field::referer);
        const std::optional<std::string> site = m_stream->RequestField("Sec-Fetch-Site");
        const std::optional<std::string> host = m_stream->RequestField(http::field::host);
        COriginPolicy::PageHeaders page;
        page.origin = origin ? origin->c_str() : nullptr;
        page.referer = referer ? referer->c_str() : nullptr;
        page.secFetchSite = site ? site->c_str() : nullptr;
        page.host = host ? host->c_str() : nullptr;
        const std::string refusal = m_core->origins.RefusalOf(page);
        if (!refusal.empty()) {
            LogErrorLine("page WebSocket upgrade refused: " + LogExcerpt(refusal));
            m_stream->AsyncRefuseRequest(
                [self = shared_from_this()](error_code, std::size_t) { self->DoClose(); });
            return;
        }
        error_code endpointError;
        const tcp::endpoint peer = m_stream->Lowest().socket().remote_endpoint(endpointError);
        if (endpointError) {
            Fail(endpointError, "read");
            return;
        }
        m_stream->Lowest().expires_never();
        m_core->Unregister(this);
        m_released = true;
        // Who opened the page's connection: looked up while its socket is
        // still ours, before any message is read.
        std::optional<LocalUser> sender =
            SenderOfSocket(ConnectedSenderSocket(m_stream->Lowest().socket().native_handle()));
        auto session = std::make_shared<PageSession>(
            m_core, std::move(m_stream), std::move(m_slot), origin.value_or(std::string()),
            referer.value_or(std::string()), peer.address().to_string(), peer.port());
        session->SetSender(std::move(sender));
        m_core->Register(session);
        if (m_core->stopping) {
            session->Shutdown();
            return;
        }
        session->DoAccept();
    }

    // No TLS close is sent: the sending side of the socket is shut.
    void DoClose()
    {
        error_code ignored;
        m_stream->Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    std::shared_ptr<Core> m_core;
    beast::tcp_stream::executor_type m_executor;
    CConnectionSlot m_slot; // goes to the session
    beast::flat_buffer m_buffer;
    std::unique_ptr<CWebsocketStream> m_stream; // goes to the session
    bool m_released = false;                    // the stream went to a session (strand only)
};

// ---- detection and accepting ----

class DetectSession : public std::enable_shared_from_this<DetectSession>, public LiveConnection {
public:
    DetectSession(std::shared_ptr<Core> core, tcp::socket&& socket, CConnectionSlot slot)
        : m_core(std::move(core)), m_stream(std::move(socket)), m_executor(m_stream.get_executor()),
          m_slot(std::move(slot))
    {
    }
    ~DetectSession() override { m_core->Unregister(this); }

    void Run()
    {
        m_slot.SetCloser(CloserOf(shared_from_this()));
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            self->m_stream.expires_after(self->m_core->timings.detect);
            beast::async_detect_ssl(self->m_stream, self->m_buffer,
                                    [self](error_code error, bool isTls) { self->OnDetect(error, isTls); });
        });
    }

    void Shutdown() override
    {
        net::dispatch(m_executor, [self = shared_from_this()] {
            if (self->m_released)
                return;
            error_code ignored;
            self->m_stream.socket().close(ignored);
        });
    }

private:
    void OnDetect(const error_code& error, bool isTls)
    {
        m_core->Unregister(this);
        m_released = true;
        if (error) {
            Fail(error, "detect");
            return;
        }
        if (m_core->stopping)
            return;
        if (isTls && !m_core->tls)
            return; // no TLS material: plain connections only
        std::make_shared<UpgradeReader>(m_core, std::move(m_stream), std::move(m_slot), std::move(m_buffer),
                                        isTls)
            ->Run();
    }

    std::shared_ptr<Core> m_core;
    beast::tcp_stream m_stream;
    beast::tcp_stream::executor_type m_executor;
    CConnectionSlot m_slot; // goes to the reader
    beast::flat_buffer m_buffer;
    bool m_released = false; // the stream went to a reader (strand only)
};

void DoAccept(const std::shared_ptr<Core>& core)
{
    core->acceptor->async_accept(net::make_strand(core->io), [core](error_code error, tcp::socket socket) {
        if (core->stopping || error == net::error::operation_aborted)
            return;
        if (error && error.category() == boost::system::system_category() &&
            core->acceptPause.PauseAfter(error.value())) {
            // Out of descriptors: accepting at once would fail at once again.
            core->acceptPauseTimer->expires_after(CAcceptPause::kPause);
            core->acceptPauseTimer->async_wait([core](error_code waited) {
                if (!waited && !core->stopping)
                    DoAccept(core);
            });
            return;
        }
        // Asio accepts without SOCK_CLOEXEC.
        if (!error && !SetCloseOnExec(socket.native_handle()))
            error = error_code(errno, boost::system::system_category());
        CConnectionSlot slot;
        std::string peer;
        if (error)
            Fail(error, "accept");
        else
            slot = core->bounds->Admit(socket.native_handle(), peer);
        if (slot) {
            auto detector = std::make_shared<DetectSession>(core, std::move(socket), std::move(slot));
            core->Register(detector);
            detector->Run();
        }
        DoAccept(core);
    });
}

// TLS 1.2 only with ECDHE suites, compression off, no client certificate;
// the chain and then the key from the one PEM file. Null (with an error-log
// line) when the material does not load.
std::unique_ptr<ssl::context> MakeTlsContext(const std::string& pemPath)
{
    std::unique_ptr<ssl::context> tls;
    try {
        tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    } catch (const boost::system::system_error& error) {
        LogSetupError(std::string("TLS context: ") + error.what());
        return nullptr;
    }
    SSL_CTX* native = tls->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_ALL | SSL_OP_NO_COMPRESSION);
    if (!OfferForwardSecretSuitesOnly(native)) {
        LogSetupError("TLS context: its suites cannot be set, plain connections only");
        return nullptr;
    }
    tls->set_verify_mode(ssl::verify_none);
    error_code error;
    tls->use_certificate_chain_file(pemPath, error);
    if (!error)
        tls->use_private_key_file(pemPath, ssl::context::pem, error);
    if (error || SSL_CTX_check_private_key(native) != 1) {
        LogSetupError(pemPath + " - certificate and key cannot be loaded, plain connections only: " +
                      (error ? error.message() : std::string("the key does not match the certificate")));
        return nullptr;
    }
    return tls;
}

} // namespace

CWebsocketServer::CWebsocketServer() = default;

CWebsocketServer::~CWebsocketServer()
{
    Stop();
}

void CWebsocketServer::Run(const std::string& serverConfigPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_core)
        return;
    CMongooseSettingBase portSettings;
    portSettings.ReadConfigFile(serverConfigPath);
    m_port = portSettings.GetWebsocketServerPort();
    // The certificate file as the HTTPS listeners find it.
    CMongooseSetting settings;
    settings.ReadConfigFile(serverConfigPath);

    auto core = std::make_shared<Core>(m_timings);
    core->bodyBudget = m_bodyBudget;
    core->origins = COriginPolicy(settings.GetAllowedOrigins());
    core->tls = MakeTlsContext(settings.GetCertificatePath());

    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(m_port));
    core->acceptor = std::make_unique<tcp::acceptor>(net::make_strand(core->io));
    core->acceptPauseTimer = std::make_unique<net::steady_timer>(core->acceptor->get_executor());
    error_code error;
    const char* step = "open";
    core->acceptor->open(endpoint.protocol(), error);
    // No program the agent starts may keep the port.
    if (!error && !SetCloseOnExec(core->acceptor->native_handle()))
        error = error_code(errno, boost::system::system_category());
    if (!error) {
        step = "set_option";
        core->acceptor->set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        step = "bind";
        core->acceptor->bind(endpoint, error);
    }
    if (!error) {
        step = "listen";
        core->acceptor->listen(kListenBacklog, error);
    }
    if (error) {
        // The agent runs on without page sessions.
        LogSetupError(std::string(step) + " 127.0.0.1:" + std::to_string(m_port) + ": " + error.message());
        core->acceptor.reset();
    } else {
        DoAccept(core);
    }

    for (int i = 0; i < IO_THREADS; ++i) {
        {
            std::lock_guard<std::mutex> runningLock(core->runningMutex);
            ++core->runningThreads;
        }
        try {
            core->threads.emplace_back([core] {
                NameThisThread("page-ws-io");
                core->Serve();
            });
        } catch (const std::system_error& threadError) {
            std::lock_guard<std::mutex> runningLock(core->runningMutex);
            --core->runningThreads;
            LogSetupError(std::string("I/O thread not started: ") + threadError.what());
            break;
        }
    }
    m_core = std::move(core);
}

void CWebsocketServer::Stop()
{
    std::shared_ptr<Core> core;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        core.swap(m_core);
    }
    if (!core)
        return;
    core->stopping = true;
    if (core->acceptor) {
        net::dispatch(core->acceptor->get_executor(), [core] {
            error_code ignored;
            core->acceptor->close(ignored);
            core->acceptPauseTimer->cancel();
        });
    }
    std::vector<std::shared_ptr<LiveConnection>> live;
    {
        std::lock_guard<std::mutex> lock(core->liveMutex);
        for (auto& entry : core->live) {
            if (auto connection = entry.second.lock())
                live.push_back(std::move(connection));
        }
    }
    for (auto& connection : live)
        connection->Shutdown();
    live.clear();
    {
        // Closed sockets end their operations; the threads return from run
        // once nothing is left, or the context is stopped after a while.
        std::unique_lock<std::mutex> lock(core->runningMutex);
        core->runningCondition.wait_for(lock, kDrainWait, [&] { return core->runningThreads == 0; });
    }
    core->io.stop();
    for (std::thread& thread : core->threads)
        thread.join();
    core->threads.clear();
    // Handlers left queued hold connections that hold the core: run them
    // out here so that everything is released.
    core->io.restart();
    core->io.run_for(std::chrono::milliseconds(200));
    core->acceptor.reset();
}

void CWebsocketServer::FreeInstance()
{
    if (std::shared_ptr<CWebsocketServer> server = CurrentInstance())
        server->Stop();
    CSingleton<CWebsocketServer>::FreeInstance();
}

std::int32_t CWebsocketServer::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

bool CWebsocketServer::IsListening() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_core && m_core->acceptor;
}

bool CWebsocketServer::HasTls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_core && m_core->tls;
}

void CWebsocketServer::SetTimings(const WebsocketServerTimings& timings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timings = timings;
}

void CWebsocketServer::SetBodyBudget(std::shared_ptr<CBodyMemoryBudget> budget)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyBudget = std::move(budget);
}
