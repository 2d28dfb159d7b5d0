/*
 * Serves the tray's commands over TLS WebSocket connections on a loopback port. CListener accepts
 * a socket and checks its peer, CHttpSession does the TLS handshake and reads the upgrade request,
 * and CTrayWebsocketConnection then loops: read a message, call the handler, write the reply, read
 * again. Each connection has its own strand on one shared io_context, which Serve and the worker
 * threads run. Late replies are posted to that strand and counted, so that WaitForLateWrites can
 * let them out; it has to be called before Stop, and JoinWorkers after it.
 */
#include "tray/server/TrayConnections.h"
#include "common/thread/ThreadName.h"

#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/system/AcceptPause.h"
#include "common/system/Descriptors.h"
#include "common/system/PeerSocketOwner.h"
#include "common/websocket/WebsocketStream.h"
#include "engine/http/LocalTlsServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr int LISTEN_BACKLOG = 4096;
constexpr std::uint32_t UPGRADE_HEADER_LIMIT = 8192;
// This is 2^31, one more than a signed 32-bit integer holds, hence the unsigned 64-bit type.
constexpr std::uint64_t UPGRADE_BODY_LIMIT = 2147483648ull;
constexpr const char* SERVER_HEADER_VALUE = "quandrel-tray";

LoopbackEnd EndOf(const tcp::endpoint& endpoint)
{
    LoopbackEnd end;
    // The conversion throws for an IPv6 address that is not IPv4-mapped, so callers check the
    // address first, as IsAcceptedPeer does.
    const net::ip::address_v4 address =
        endpoint.address().is_v4() ? endpoint.address().to_v4() : endpoint.address().to_v6().to_v4();
    const auto bytes = address.to_bytes();
    std::memcpy(&end.address, bytes.data(), sizeof end.address);
    end.port = endpoint.port();
    return end;
}

// The agent's connection comes from the loopback and from root or this user.
bool IsAcceptedPeer(const tcp::socket& socket)
{
    boost::system::error_code error;
    // Fails when the peer has already disconnected; such a socket is refused.
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return false;
    const tcp::endpoint local = socket.local_endpoint(error);
    if (error)
        return false;
    const net::ip::address address = peer.address();
    const bool loopback = address.is_loopback() || (address.is_v6() && address.to_v6().is_v4_mapped() &&
                                                    address.to_v6().to_v4().is_loopback());
    // The local end must be IPv4 or IPv4-mapped as well. This turns away a connection over ::1,
    // which passes the loopback test but which EndOf could not convert.
    if (!loopback || !(local.address().is_v4() || local.address().to_v6().is_v4_mapped()))
        return false;
    // A peer without a matching row has no known owner and is refused.
    const std::optional<uid_t> owner = PeerSocketOwner(EndOf(peer), EndOf(local));
    return owner && IsTrustedPeerOwner(*owner);
}

// Whole content of a regular file; empty when it is none or cannot be read.
std::string ReadReplyFile(const std::string& path)
{
    std::string content;
    ReadFileContent(path, content);
    return content;
}

// Late replies handed to connections and neither written nor dropped yet:
// the server's stop lets them go out first, within a bound.
class CLateWrites {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    void Done(std::size_t count = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clamped so that the unsigned count cannot wrap: with 2 outstanding, Done(3) leaves 0.
        // Done(0) is allowed too and comes from DropWrites when no late reply was queued.
        m_count -= std::min(count, m_count);
        if (m_count == 0)
            m_none.notify_all();
    }
    bool WaitForNone(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns at once when nothing is outstanding, and false when the bound passes with
        // replies still counted.
        return m_none.wait_for(lock, bound, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_none;
    std::size_t m_count = 0;
};

// One connection from its upgrade to its end. Pending operations hold a shared pointer to it, so
// it lives as long as a read, a write or a posted late reply is outstanding, or the command
// handler's side keeps the session. Ending it means starting no further operation.
class CTrayWebsocketConnection final : public CWebsocketSession,
                                       public std::enable_shared_from_this<CTrayWebsocketConnection> {
public:
    CTrayWebsocketConnection(std::unique_ptr<CWebsocketStream> stream, TrayMessageHandler handler,
                             const TrayConnectionLimits& limits, std::shared_ptr<CLateWrites> lateWrites)
        : m_ws(std::move(stream)), m_handler(std::move(handler)), m_limits(limits),
          m_lateWrites(std::move(lateWrites))
    {
    }

    ~CTrayWebsocketConnection() override
    {
        // The flag can still be set when the io_context is destroyed with a write handler that
        // never ran. Clearing it makes DropWrites take the front entry too, so a late reply there
        // is also counted off.
        m_writing = false; // no handler is left to run
        DropWrites();
    }

    // Answers the upgrade request that the stream read.
    void DoAccept()
    {
        WebsocketTimeouts timeouts;
        timeouts.handshake = m_limits.handshakeTimeout;
        timeouts.idle = m_limits.idleTimeout;
        timeouts.keepAlivePings = true;
        m_ws->SetTimeouts(timeouts);
        m_ws->SetResponseField(http::field::server, SERVER_HEADER_VALUE);
        m_ws->ReadMessageMax(m_limits.maxMessageBytes);
        // One reply, one frame.
        m_ws->AutoFragment(false);
        m_ws->AsyncAccept(beast::bind_front_handler(&CTrayWebsocketConnection::OnAccept, shared_from_this()));
    }

    void LateWrite(const std::string& text) override
    {
        // Counted on the caller's thread, before the hand-over, so a WaitForLateWrites that
        // follows cannot miss a reply still on its way to the strand.
        m_lateWrites->Add();
        // The queue belongs to the strand, so other threads must not touch it directly. The lambda
        // owns a copy of the text and keeps the connection alive. The frame type follows the last
        // message received, read on the strand.
        net::dispatch(m_ws->GetExecutor(), [self = shared_from_this(), text]() {
            self->Enqueue(text, self->m_lastBinary, false);
        });
    }

private:
    struct PendingWrite {
        std::string text;
        bool binary = false;
        bool resumeReading = false; // the reply of the message loop
    };

    void OnAccept(beast::error_code error)
    {
        // On an error no operation is started, so the last reference goes and the connection
        // closes.
        if (!error)
            DoRead();
    }

    void DoRead()
    {
        m_buffer.clear();
        m_ws->AsyncRead(m_buffer,
                        beast::bind_front_handler(&CTrayWebsocketConnection::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code error, std::size_t)
    {
        if (error) {
            // From now on Enqueue discards whatever arrives, including late replies from handlers
            // that still hold the session.
            m_ended = true;
            DropWrites();
            return;
        }
        m_lastBinary = m_ws->GotBinary();
        const std::string message = beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        bool isFile = false;
        std::string reply;
        try {
            // Runs on the connection's strand, so a slow handler holds up this connection's reads
            // and writes. The session pointer lets it answer again later through LateWrite.
            reply = m_handler(message, shared_from_this(), isFile);
        } catch (const std::exception& exception) {
            // A handler's failure ends this connection only.
            CTolvLog().Write(LOG_LEVEL_ERROR, std::string("tray command failed: ") + exception.what(),
                             LOG_FLAG_TIME);
            m_ended = true;
            DropWrites();
            return;
        }
        // For a file the handler's reply is a path, and the file's content goes out as a binary
        // message. Otherwise the reply takes the frame type of the request.
        if (isFile)
            Enqueue(ReadReplyFile(reply), true, true);
        else
            Enqueue(reply, m_lastBinary, true);
    }

    void Enqueue(std::string text, bool binary, bool resumeReading)
    {
        // A discarded late reply must still be counted off, or the server's stop would wait its
        // full bound for it. Replies of the message loop were never counted.
        if (m_ended) {
            if (!resumeReading)
                m_lateWrites->Done();
            return;
        }
        m_writes.push_back(PendingWrite{std::move(text), binary, resumeReading});
        // A WebSocket stream allows one write at a time; while one is in flight, OnWrite starts
        // the next.
        if (!m_writing)
            DoWrite();
    }

    void DoWrite()
    {
        m_writing = true;
        m_ws->Binary(m_writes.front().binary);
        // The buffer points into the front entry's string. Appending to a deque does not move its
        // elements, and DropWrites spares the front while a write is in flight, so the text stays
        // valid until OnWrite.
        m_ws->AsyncWrite(net::buffer(m_writes.front().text),
                         beast::bind_front_handler(&CTrayWebsocketConnection::OnWrite, shared_from_this()));
    }

    void OnWrite(beast::error_code error, std::size_t)
    {
        // Cleared before the error branch, so that DropWrites also removes the entry whose write
        // has just failed.
        m_writing = false;
        if (error) {
            m_ended = true;
            DropWrites();
            return;
        }
        const bool resume = m_writes.front().resumeReading;
        m_writes.pop_front();
        if (!resume)
            m_lateWrites->Done();
        // The next message is read only after the reply to the previous one is written, so
        // commands of one connection are handled one at a time. A late reply must not do this,
        // because a second read would then overlap the pending one.
        if (resume)
            DoRead();
        if (!m_writes.empty() && !m_ended)
            DoWrite();
    }

    // Drops the writes not begun; the one in flight keeps its text until its
    // handler runs. The late ones among them go uncounted.
    void DropWrites()
    {
        // With three entries queued and the first in flight, this points at the second and two are
        // dropped; with no write in flight, all three go.
        const auto first = m_writes.begin() + (m_writing && !m_writes.empty() ? 1 : 0);
        std::size_t late = 0;
        for (auto write = first; write != m_writes.end(); ++write)
            late += write->resumeReading ? 0 : 1;
        m_writes.erase(first, m_writes.end());
        m_lateWrites->Done(late);
    }

    const std::unique_ptr<CWebsocketStream> m_ws;
    beast::flat_buffer m_buffer;
    TrayMessageHandler m_handler;
    TrayConnectionLimits m_limits;
    std::shared_ptr<CLateWrites> m_lateWrites;
    // Touched on the connection's strand only.
    std::deque<PendingWrite> m_writes;
    // True from DoWrite until OnWrite, while the stream uses the text of the front entry.
    bool m_writing = false;
    bool m_lastBinary = false;
    // Never goes back to false.
    bool m_ended = false;
};

// Takes a connection from the accepted socket to its upgrade request and then gives the stream
// away. A handler that returns without starting another operation drops the last reference, which
// closes the socket.
class CHttpSession : public std::enable_shared_from_this<CHttpSession> {
public:
    CHttpSession(tcp::socket&& socket, ssl::context& context, TrayMessageHandler handler,
                 const TrayConnectionLimits& limits, std::shared_ptr<CLateWrites> lateWrites)
        : m_stream(std::make_unique<CWebsocketStream>(beast::tcp_stream(std::move(socket)), &context)),
          m_handler(std::move(handler)), m_limits(limits), m_lateWrites(std::move(lateWrites))
    {
    }

    void Run()
    {
        // Run is called from the listener's handler; the dispatch moves the work to the stream's
        // own executor.
        net::dispatch(m_stream->GetExecutor(), [self = shared_from_this()]() {
            self->m_stream->Lowest().expires_after(self->m_limits.handshakeTimeout);
            self->m_stream->AsyncTlsHandshake(CWebsocketStream::TlsSide::server,
                                              beast::bind_front_handler(&CHttpSession::OnHandshake, self));
        });
    }

private:
    void OnHandshake(beast::error_code error)
    {
        if (!error)
            DoRead();
    }

    void DoRead()
    {
        // The deadline is set anew, so the handshake and the request may each take the full
        // handshake timeout.
        m_stream->Lowest().expires_after(m_limits.handshakeTimeout);
        m_stream->AsyncReadRequest(m_buffer, UPGRADE_HEADER_LIMIT, UPGRADE_BODY_LIMIT,
                                   beast::bind_front_handler(&CHttpSession::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code error, std::size_t)
    {
        if (error == http::error::end_of_stream) {
            beast::error_code ignored;
            // The peer has gone; our half is closed in turn.
            m_stream->Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (error)
            return;
        // Browsers put an Origin field into their WebSocket requests, so a connection opened by a
        // web page is dropped here without an answer, as is a request that is no upgrade.
        if (!m_stream->IsUpgradeRequest() || m_stream->RequestField(http::field::origin))
            return;
        // The WebSocket layer has timeouts of its own, set in DoAccept; a deadline left on the
        // lower stream would cut the connection off in the middle of its work.
        m_stream->Lowest().expires_never();
        // m_stream is null after this move, so the session must not start anything more.
        std::make_shared<CTrayWebsocketConnection>(std::move(m_stream), m_handler, m_limits, m_lateWrites)
            ->DoAccept();
    }

    std::unique_ptr<CWebsocketStream> m_stream;
    beast::flat_buffer m_buffer;
    TrayMessageHandler m_handler;
    TrayConnectionLimits m_limits;
    std::shared_ptr<CLateWrites> m_lateWrites;
};

class CListener : public std::enable_shared_from_this<CListener> {
public:
    CListener(net::io_context& context, ssl::context& tls, TrayMessageHandler handler,
              const TrayConnectionLimits& limits, std::shared_ptr<CLateWrites> lateWrites)
        : m_context(context), m_tls(tls), m_acceptor(net::make_strand(context)),
          m_handler(std::move(handler)), m_limits(limits), m_lateWrites(std::move(lateWrites))
    {
    }

    // Each step runs only while there is no error, so the first failure skips the rest. The
    // acceptor is then closed, and the caller can try another port with a new listener.
    bool Listen(const tcp::endpoint& endpoint)
    {
        beast::error_code error;
        m_acceptor.open(endpoint.protocol(), error);
        // No program the tray starts may keep its port.
        if (!error && !SetCloseOnExec(m_acceptor.native_handle()))
            error = beast::error_code(errno, boost::system::system_category());
        // Must precede the bind: it lets a restarted tray take its port again while old
        // connections linger in TIME_WAIT.
        if (!error)
            m_acceptor.set_option(net::socket_base::reuse_address(true), error);
        if (!error)
            m_acceptor.bind(endpoint, error);
        if (!error)
            m_acceptor.listen(LISTEN_BACKLOG, error);
        if (error) {
            beast::error_code ignored;
            m_acceptor.close(ignored);
            return false;
        }
        return true;
    }

    void Run() { DoAccept(); }

private:
    void DoAccept()
    {
        // The new socket gets a strand of its own, so its handlers never run at the same time
        // although several threads serve the context.
        m_acceptor.async_accept(net::make_strand(m_context),
                                beast::bind_front_handler(&CListener::OnAccept, shared_from_this()));
    }

    void OnAccept(beast::error_code error, tcp::socket socket)
    {
        // The pending accept was cancelled, so accepting is not taken up again.
        if (error == net::error::operation_aborted)
            return;
        if (error && error.category() == boost::system::system_category() &&
            m_acceptPause.PauseAfter(error.value())) {
            // Out of descriptors: accepting at once would fail at once again.
            m_pause.expires_after(CAcceptPause::kPause);
            // The captured pointer keeps the listener alive, since no accept is pending during the
            // pause.
            m_pause.async_wait([self = shared_from_this()](beast::error_code waited) {
                if (!waited)
                    self->DoAccept();
            });
            return;
        }
        // Who is at the other end is settled before any byte is read, TLS
        // included: a refused peer costs its socket and nothing more.
        // Asio accepts without SOCK_CLOEXEC: the flag is set first, so the
        // socket is never without it while the peer check runs.
        if (!error && SetCloseOnExec(socket.native_handle()) && IsAcceptedPeer(socket))
            std::make_shared<CHttpSession>(std::move(socket), m_tls, m_handler, m_limits, m_lateWrites)
                ->Run();
        // Reached after a started session, a refused peer and other accept errors alike, so one
        // bad socket does not end the listening.
        DoAccept();
    }

    net::io_context& m_context;
    ssl::context& m_tls;
    tcp::acceptor m_acceptor;
    // Runs on the acceptor's strand, so the end of a pause and OnAccept cannot overlap. It needs
    // m_acceptor declared before it.
    net::steady_timer m_pause{m_acceptor.get_executor()};
    CAcceptPause m_acceptPause{"tray command server"};
    TrayMessageHandler m_handler;
    TrayConnectionLimits m_limits;
    std::shared_ptr<CLateWrites> m_lateWrites;
};

class CAsioTrayServing final : public CTrayServing {
public:
    // The 50 is the io_context's concurrency hint, not a number of threads; those come from
    // StartWorkers and from the caller of Serve.
    CAsioTrayServing(TrayMessageHandler handler, const TrayConnectionLimits& limits)
        : m_context(50), m_tls(ssl::context::tls_server), m_signals(m_context), m_handler(std::move(handler)),
          m_limits(limits)
    {
    }

    ~CAsioTrayServing() override
    {
        // The order matters: with an accept pending, run does not return until the context is
        // stopped, and the join would wait forever.
        Stop();
        JoinWorkers();
    }

    bool LoadTls(const std::string& pem)
    {
        try {
            SSL_CTX* native = m_tls.native_handle();
            // Minimum and maximum are the same, so TLS 1.2 is the only version offered.
            SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
            m_tls.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
            if (!OfferForwardSecretSuitesOnly(native)) {
                CTolvLog().Write(LOG_LEVEL_ERROR, "tray command server: TLS suites cannot be set",
                                 LOG_FLAG_TIME);
                return false;
            }
            // Clients are not asked for a certificate; the listener has judged the peer by its
            // socket's owner before TLS starts.
            m_tls.set_verify_mode(ssl::verify_none);
            // The same PEM text must hold both the certificate chain and the private key. Either
            // call throws when its part is unusable, which ends in the handler below and a false
            // result.
            m_tls.use_certificate_chain(net::buffer(pem));
            m_tls.use_private_key(net::buffer(pem), ssl::context::pem);
        } catch (const boost::system::system_error& error) {
            CTolvLog().Write(LOG_LEVEL_ERROR,
                             std::string("tray command server: certificate or key not usable: ") +
                                 error.what(),
                             LOG_FLAG_TIME);
            return false;
        }
        return true;
    }

    // Returns the first port that can be bound, or 0 when none can. With the candidates 0, 8443
    // and 8444 and 8443 taken, 0 is skipped as out of range, 8443 fails and 8444 is returned.
    int Listen(const std::vector<int>& candidatePorts) override
    {
        for (int port : candidatePorts) {
            if (port < 1 || port > 65535)
                continue;
            auto listener = std::make_shared<CListener>(m_context, m_tls, m_handler, m_limits, m_lateWrites);
            if (listener->Listen(
                    tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)))) {
                // The pending accept now holds the listener, so the local pointer may go. Nothing
                // is accepted until a thread runs the context.
                listener->Run();
                return port;
            }
        }
        return 0;
    }

    void OnStopSignal(std::function<void()> handler) override
    {
        beast::error_code error;
        m_signals.add(SIGINT, error);
        m_signals.add(SIGTERM, error);
        // Stored before the wait begins, because the wait's handler calls it.
        m_stopSignal = std::move(handler);
        WaitForSignal();
    }

    bool StartWorkers(int count) override
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        try {
            for (int i = 0; i < count; ++i)
                m_workers.emplace_back([this]() {
                    NameThisThread("tray-command");
                    ServeGuarded();
                });
        } catch (const std::system_error& error) {
            CTolvLog().Write(LOG_LEVEL_ERROR,
                             std::string("tray command server: worker not started: ") + error.what(),
                             LOG_FLAG_TIME);
            return false;
        }
        return true;
    }

    void Serve() override { ServeGuarded(); }

    // Does not wait: handlers not yet run are left undone, replies still queued among them.
    void Stop() override { m_context.stop(); }

    bool WaitForLateWrites(std::chrono::milliseconds bound) override
    {
        // Needs a thread still serving the context. Called on the only such thread, it would block
        // the very writes it waits for until the bound passes.
        return m_lateWrites->WaitForNone(bound);
    }

    void JoinWorkers() override
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_workersMutex);
            // The threads are joined outside the lock. A second call, such as the destructor's
            // after an explicit one, finds an empty list and joins nothing. A worker must not call
            // this, as it would join itself.
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers)
            worker.join();
        beast::error_code ignored;
        m_signals.clear(ignored);
    }

private:
    void WaitForSignal()
    {
        m_signals.async_wait([this](const beast::error_code& error, int) {
            if (error)
                return;
            if (m_stopSignal)
                m_stopSignal();
            // One wait reports one signal, so it is started again for the next.
            WaitForSignal();
        });
    }

    void ServeGuarded()
    {
        try {
            // Returns at once when nothing is pending, so Listen or OnStopSignal has to come
            // before the threads that serve.
            m_context.run();
        } catch (const std::exception& exception) {
            CTolvLog().Write(LOG_LEVEL_ERROR,
                             std::string("tray command server thread ended: ") + exception.what(),
                             LOG_FLAG_TIME);
        }
    }

    net::io_context m_context;
    ssl::context m_tls;
    net::signal_set m_signals;
    TrayMessageHandler m_handler;
    TrayConnectionLimits m_limits;
    // Shared with the connections because those still pending are destroyed with m_context, which
    // is declared first and so outlives this member; their destructors still count off late
    // replies.
    std::shared_ptr<CLateWrites> m_lateWrites = std::make_shared<CLateWrites>();
    std::function<void()> m_stopSignal;
    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
};

} // namespace

std::unique_ptr<CTrayServing> CTrayServing::Create(const std::string& pem, TrayMessageHandler handler,
                                                   TrayConnectionLimits limits)
{
    auto serving = std::make_unique<CAsioTrayServing>(std::move(handler), limits);
    // Without a usable certificate and key no server is handed out, and the caller gets null.
    if (!serving->LoadTls(pem))
        return nullptr;
    return serving;
}
