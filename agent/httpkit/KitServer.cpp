// The kit's listeners and connections on Boost.Asio and Boost.Beast. This is
// the only file of the agent's local HTTP server that includes them.
//
// Two I/O threads run every socket operation; each connection's operations
// go through its own strand. A request whose head has arrived is queued for
// the worker threads, which run the begin-request callback. The callback's
// reads and writes are socket operations posted to the connection's strand;
// the worker waits for each one to finish.
#include "agent/httpkit/ConnectionBounds.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/KitText.h"
#include "agent/httpkit/RequestSender.h"
#include "common/thread/ThreadName.h"

#include "common/log/TolvLog.h"
#include "common/system/AcceptPause.h"
#include "common/system/Descriptors.h"
#include "common/thread/BlockingQueue.h"
#include "engine/http/LocalTlsServer.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kHeadLimit = 64 * 1024;
// A request head must arrive within this time, also on an idle keep-alive
// connection waiting for its next request.
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// A peer that sends no byte of a body, or takes none of an answer, for this
// long ends its request.
constexpr auto kPeerIdleTime = std::chrono::seconds(10);
// After kPeerIdleTime of grace a body must keep coming at this rate on
// average, counted from the callback's first read.
constexpr std::uint64_t kMinBodyBytesPerSecond = 4096;
// The connections of all peers together may hold a quarter of the
// process's descriptors, at most this many; 127.0.0.1, which the pages, the
// tray and local tools share, keeps a part of them that other addresses
// cannot take, and no local user keeps another out of it (ConnectionBounds.h).
// More are closed at once.
constexpr int kConnectionShareOfDescriptors = 4;
constexpr int kMostConnections = 1024;
constexpr std::uint32_t kLoopbackAddress = 0x7F000001;
// Requests of addresses other than 127.0.0.1 served at once, each by a
// worker of its own; more are answered 503 at once.
constexpr int kMostOtherRequests = 128;
constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr auto kCloseTime = std::chrono::seconds(2);
constexpr auto kWorkerStopWait = std::chrono::seconds(5);
constexpr auto kIoStopWait = std::chrono::seconds(2);
constexpr int kIoThreadCount = 2;
constexpr int kMaxWorkerThreads = 1024;
constexpr char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found";
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

void LogKitError(const std::string& text)
{
    CTolvLog log;
    log.WriteLine(LOG_LEVEL_ERROR, text);
}

std::string OpenSslErrorText()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return std::string();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct OpResult {
    error_code error;
    std::size_t bytes = 0;
};

class KitState;

// A worker's wait for one socket operation.
class OpWaiter {
public:
    void Finish(error_code error, std::size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result.error = error;
        m_result.bytes = bytes;
        m_done = true;
        m_condition.notify_all();
    }
    // True when the operation finished within a moment.
    bool WaitBriefly()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; });
    }
    OpResult Wait(const std::atomic<bool>& ioStopped)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            // Once the I/O threads are gone nothing will finish the operation.
            if (ioStopped)
                return OpResult{net::error::operation_aborted, 0};
            m_condition.wait_for(lock, std::chrono::milliseconds(200));
        }
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
    OpResult m_result;
};

class KitConnectionBase : public mg_connection, public std::enable_shared_from_this<KitConnectionBase> {
public:
    // Worker: runs the callback for the request whose head has arrived.
    virtual void Serve() = 0;
    // Kit stop, any thread: ends the connection now.
    virtual void Shutdown() = 0;
};

// A listening port: its acceptor, and the timer of its pauses when the
// process has no descriptor left, on one strand.
struct KitListening {
    KitListening(net::io_context& io, bool isTls)
        : strand(net::make_strand(io)), acceptor(strand), pause(strand), tls(isTls)
    {
    }
    net::strand<net::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    net::steady_timer pause;
    const bool tls;
};

class KitState {
public:
    KitState()
        : workGuard(net::make_work_guard(io)),
          bounds(std::make_shared<CConnectionBounds>(
              "connections",
              ConnectionLimits::ForDescriptorShare(kConnectionShareOfDescriptors, kMostConnections))),
          otherRequestBound(std::min(kMostOtherRequests, bounds->Limits().othersTotal)),
          // Each open connection has at most one request in the callback:
          // every wait for a peer is stood in for.
          peerWaitBound(bounds->Limits().loopback + otherRequestBound)
    {
    }

    net::io_context io{kIoThreadCount};
    net::executor_work_guard<net::io_context::executor_type> workGuard;
    std::unique_ptr<net::ssl::context> tls;
    std::vector<std::unique_ptr<KitListening>> listening;
    CAcceptPause acceptPause{"local HTTP server"};
    mg_callbacks callbacks;
    bool keepAlive = false;

    CBlockingQueue<std::shared_ptr<KitConnectionBase>> ready;
    std::atomic<bool> stopping{false};
    // Set, under postMutex, once the I/O threads are gone: no operation is
    // posted to the connections' strands after that.
    std::mutex postMutex;
    std::atomic<bool> ioStopped{false};

    std::mutex liveMutex;
    std::map<const KitConnectionBase*, std::weak_ptr<KitConnectionBase>> live;
    const std::shared_ptr<CConnectionBounds> bounds;

    // Requests of other addresses queued or in the callback; whether their
    // surplus was logged since they were last down to half their bound.
    const int otherRequestBound;
    std::mutex otherMutex;
    int otherRequests = 0;
    bool otherRequestsAtBound = false;

    std::mutex threadMutex;
    std::condition_variable threadCondition;
    const int peerWaitBound;
    int workerCount = 0;    // num_threads
    int runningWorkers = 0; // worker threads alive
    int peerWaits = 0;      // workers stood in for while their callback waits
    int runningIo = 0;
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread> endedWorkers; // to be joined
    std::vector<std::thread> ioThreads;
};

void WorkerLoop(const std::shared_ptr<KitState>& state);

// Called with threadMutex held. False when no thread could be started.
bool StartWorker(const std::shared_ptr<KitState>& state)
{
    try {
        std::thread worker([state] {
            NameThisThread("http-worker");
            WorkerLoop(state);
        });
        ++state->runningWorkers;
        state->workers.emplace(worker.get_id(), std::move(worker));
        return true;
    } catch (const std::system_error& error) {
        LogKitError(std::string("web server worker did not start: ") + error.what());
        return false;
    }
}

// Called with threadMutex held by a worker that leaves: its thread object
// goes to the ended ones, joined by the next start or the stop.
void EndWorker(KitState& state)
{
    auto self = state.workers.find(std::this_thread::get_id());
    if (self != state.workers.end()) {
        state.endedWorkers.push_back(std::move(self->second));
        state.workers.erase(self);
    }
    --state.runningWorkers;
    state.threadCondition.notify_all();
}

void JoinEndedWorkers(KitState& state)
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(state.threadMutex);
        ended.swap(state.endedWorkers);
    }
    for (std::thread& worker : ended)
        worker.join();
}

void WorkerLoop(const std::shared_ptr<KitState>& state)
{
    JoinEndedWorkers(*state);
    for (;;) {
        std::shared_ptr<KitConnectionBase> connection = state->ready.Pop();
        if (!connection)
            break;
        connection->Serve();
        connection.reset();
        // A stand-in leaves once the worker it stood in for is back.
        std::lock_guard<std::mutex> lock(state->threadMutex);
        if (state->runningWorkers - state->peerWaits > state->workerCount) {
            EndWorker(*state);
            return;
        }
    }
    std::lock_guard<std::mutex> lock(state->threadMutex);
    EndWorker(*state);
}

// A worker's wait for its peer inside the callback: another worker takes
// its place meanwhile, so that a slow or silent peer keeps no worker from
// the requests of others.
class PeerWait {
public:
    explicit PeerWait(const std::shared_ptr<KitState>& state) : m_state(state)
    {
        std::lock_guard<std::mutex> lock(m_state->threadMutex);
        ++m_state->peerWaits;
        if (!m_state->stopping && m_state->peerWaits <= m_state->peerWaitBound &&
            m_state->runningWorkers - m_state->peerWaits < m_state->workerCount)
            StartWorker(m_state);
    }
    ~PeerWait()
    {
        std::lock_guard<std::mutex> lock(m_state->threadMutex);
        --m_state->peerWaits;
    }
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

private:
    std::shared_ptr<KitState> m_state;
};

// A request of another address takes its place among those queued or
// served at once; false, logged once until they are down to half their
// bound, when there is none.
bool TakeOtherRequest(KitState& state)
{
    std::lock_guard<std::mutex> lock(state.otherMutex);
    if (state.otherRequests < state.otherRequestBound) {
        ++state.otherRequests;
        return true;
    }
    if (!state.otherRequestsAtBound) {
        state.otherRequestsAtBound = true;
        LogKitError("requests from addresses other than 127.0.0.1 answered 503: " +
                    std::to_string(state.otherRequestBound) + " are being served");
    }
    return false;
}

void GiveOtherRequest(KitState& state)
{
    std::lock_guard<std::mutex> lock(state.otherMutex);
    if (--state.otherRequests <= state.otherRequestBound / 2)
        state.otherRequestsAtBound = false;
}

// The later answer of a held request.
class HeldRequest;

template <class Stream> class KitConnection : public KitConnectionBase {
public:
    static constexpr bool kTls = !std::is_same<Stream, beast::tcp_stream>::value;

    // peerAddress: the address whose bounds gave the connection its slot.
    template <class... Args>
    KitConnection(std::shared_ptr<KitState> state, std::string peerAddress, CConnectionSlot slot,
                  tcp::socket socket, Args&&... tlsContext)
        : m_state(std::move(state)), m_peer(std::move(peerAddress)), m_slot(std::move(slot)),
          m_stream(std::move(socket), std::forward<Args>(tlsContext)...), m_holdTimer(m_stream.get_executor())
    {
        error_code ignored;
        const tcp::endpoint peer = beast::get_lowest_layer(m_stream).socket().remote_endpoint(ignored);
        if (!ignored && peer.address().is_v4())
            m_info.remoteIp = peer.address().to_v4().to_uint();
        m_info.remotePort = ignored ? 0 : peer.port();
        const tcp::endpoint local = beast::get_lowest_layer(m_stream).socket().local_endpoint(ignored);
        if (!ignored && local.address().is_v4())
            m_info.localIp = local.address().to_v4().to_uint();
        m_info.localPort = ignored ? 0 : local.port();
        m_info.isSsl = kTls;
        m_loopback = m_info.remoteIp == kLoopbackAddress;
    }

    ~KitConnection() override
    {
        // A request queued when the kit stopped was never served.
        if (m_otherTurn)
            GiveOtherRequest(*m_state);
        std::lock_guard<std::mutex> lock(m_state->liveMutex);
        m_state->live.erase(this);
    }

    void Start()
    {
        auto self = Self();
        // Its place may go to another user's connection: see ConnectionBounds.h.
        m_slot.SetCloser([weak = std::weak_ptr<KitConnectionBase>(self)] {
            if (auto connection = weak.lock())
                connection->Shutdown();
        });
        Post([self] {
            if constexpr (kTls) {
                beast::get_lowest_layer(self->m_stream).expires_after(kHandshakeTime);
                self->m_stream.async_handshake(net::ssl::stream_base::server, [self](error_code error) {
                    if (error)
                        self->CloseNow();
                    else
                        self->ReadHead();
                });
            } else {
                self->ReadHead();
            }
        });
    }

    // ---- mg_connection ----
    const mg_request_info& RequestInfo() const override { return m_info; }

    const char* Header(const char* name) const override
    {
        for (const auto& header : m_headers) {
            if (boost::algorithm::iequals(header.first, name))
                return header.second.c_str();
        }
        return nullptr;
    }

    int Read(void* buffer, std::size_t length) override
    {
        if (m_expectContinue && !m_continueSent && m_written == 0) {
            m_continueSent = true;
            if (WriteRaw(kContinue, sizeof kContinue - 1).error)
                return -1;
        }
        std::size_t wanted = std::min<std::uint64_t>(std::min<std::size_t>(length, INT_MAX), m_bodyLeft);
        if (wanted == 0)
            return 0;
        char* out = static_cast<char*>(buffer);
        std::size_t got = 0;
        if (m_buffer.size() > 0) {
            got = net::buffer_copy(net::buffer(out, wanted), m_buffer.data());
            m_buffer.consume(got);
        }
        m_bodyReceived += got;
        if (got < wanted) {
            auto self = Self();
            char* rest = out + got;
            const std::size_t restSize = wanted - got;
            OpResult result = WaitFor([self, rest, restSize](auto done) {
                self->ReadBodyBytes(rest, restSize, 0, std::move(done));
            });
            got += result.bytes;
            if (result.error)
                m_failed = true;
        }
        m_bodyLeft -= got;
        return got == 0 && m_failed ? -1 : static_cast<int>(got);
    }

    int Write(const void* data, std::size_t length) override
    {
        if (length == 0)
            return 0;
        if (length > INT_MAX)
            return -1;
        NoteAnswerBytes(static_cast<const char*>(data), length);
        if (WriteRaw(data, length).error) {
            m_failed = true;
            return -1;
        }
        return static_cast<int>(length);
    }

    std::uint64_t WrittenBytes() const override { return m_written; }
    std::shared_ptr<CBodyMemoryBudget> BodyBudget() const override { return m_state->callbacks.bodyBudget; }

    std::optional<LocalUser> Sender() const override
    {
        std::call_once(m_senderFound, [this] { m_sender = SenderOfRequest(m_info); });
        return m_sender;
    }

    std::shared_ptr<CHeldRequest> Hold(std::function<void()> onEnded, std::chrono::seconds limit) override;

    // ---- worker side ----
    void Serve() override
    {
        m_servingThread = std::this_thread::get_id();
        {
            // Another address's request never keeps a worker from those of
            // 127.0.0.1: a new worker takes this one's place for the whole
            // callback, whatever it waits for.
            std::optional<PeerWait> standIn;
            if (m_otherTurn)
                standIn.emplace(m_state);
            m_stoodIn = m_otherTurn;
            int answered = 0;
            if (!m_state->stopping && m_state->callbacks.begin_request != nullptr)
                answered = m_state->callbacks.begin_request(this);
            bool held;
            {
                std::lock_guard<std::mutex> lock(m_holdMutex);
                held = m_hold != HoldState::None;
            }
            if (!held && answered == 0 && m_written == 0)
                Write(kNotFound, sizeof kNotFound - 1);
            m_stoodIn = false;
            if (m_otherTurn) {
                m_otherTurn = false;
                GiveOtherRequest(*m_state);
            }
        }

        std::unique_lock<std::mutex> lock(m_holdMutex);
        m_callbackDone = true;
        if (m_hold == HoldState::Waiting) {
            lock.unlock();
            auto self = Self();
            Post([self] { self->WatchHold(); });
            return;
        }
        if (m_hold == HoldState::Answering || m_hold == HoldState::Ended)
            return; // the answering thread, or the end of the hold, goes on
        lock.unlock();
        AfterAnswer();
    }

    void Shutdown() override
    {
        auto self = Self();
        Post([self] {
            self->EndHold();
            self->CloseNow();
        });
    }

    // ---- held requests ----
    bool AnswerHeld(const std::string& bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            if (m_hold != HoldState::Waiting)
                return false;
            m_hold = HoldState::Answering;
        }
        const bool written = Write(bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
        bool callbackDone;
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_hold = HoldState::Answered;
            callbackDone = m_callbackDone;
        }
        auto self = Self();
        Post([self] { self->m_holdTimer.cancel(); });
        if (callbackDone)
            AfterAnswer();
        return written;
    }

    bool ReleaseHeld()
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (m_hold != HoldState::Waiting || m_callbackDone)
            return false;
        m_hold = HoldState::None;
        m_onEnded = nullptr;
        return true;
    }

    bool HeldOpen()
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        return m_hold == HoldState::Waiting;
    }

private:
    enum class HoldState { None, Waiting, Answering, Answered, Ended };

    std::shared_ptr<KitConnection> Self()
    {
        return std::static_pointer_cast<KitConnection>(shared_from_this());
    }

    // Posts to the connection's strand; false once the I/O threads are gone.
    // Such a handler would never run, and it would hold this connection,
    // and through it the kit's state (whose queue holds the handler), for
    // good: a worker whose callback returns after the stop must not post.
    template <class Handler> bool Post(Handler&& handler)
    {
        std::lock_guard<std::mutex> lock(m_state->postMutex);
        if (m_state->ioStopped)
            return false;
        net::post(m_stream.get_executor(), std::forward<Handler>(handler));
        return true;
    }

    // Runs the socket operation on the strand and waits for it. A worker
    // whose operation waits for the peer longer than a moment is stood in
    // for meanwhile.
    template <class Start> OpResult WaitFor(Start start)
    {
        auto waiter = std::make_shared<OpWaiter>();
        if (!Post([waiter, start]() mutable {
                start([waiter](error_code error, std::size_t bytes) { waiter->Finish(error, bytes); });
            }))
            return OpResult{net::error::operation_aborted, 0};
        if (std::this_thread::get_id() != m_servingThread || m_stoodIn || waiter->WaitBriefly())
            return waiter->Wait(m_state->ioStopped);
        PeerWait standIn(m_state);
        return waiter->Wait(m_state->ioStopped);
    }

    OpResult WriteRaw(const void* data, std::size_t length)
    {
        auto self = Self();
        const auto limit = kPeerIdleTime + std::chrono::seconds(length / kMinBodyBytesPerSecond);
        return WaitFor([self, data, length, limit](auto done) {
            beast::get_lowest_layer(self->m_stream).expires_after(limit);
            net::async_write(self->m_stream, net::buffer(data, length), done);
        });
    }

    // Strand: reads body bytes into out[done, size). Each wait for the peer
    // ends after kPeerIdleTime, and earlier when the peer has used up the
    // time its bytes so far allow at the minimum rate (only time spent
    // waiting for the peer counts). handler(error, bytes read here).
    template <class Handler>
    void ReadBodyBytes(char* out, std::size_t size, std::size_t done, Handler handler)
    {
        if (done == size) {
            handler(error_code(), done);
            return;
        }
        const auto allowance = kPeerIdleTime +
                               std::chrono::milliseconds(m_bodyReceived * 1000 / kMinBodyBytesPerSecond) -
                               m_bodyWaited;
        if (allowance <= std::chrono::steady_clock::duration::zero()) {
            LogKitError("request body from " + m_peer + " slower than " +
                        std::to_string(kMinBodyBytesPerSecond) + " bytes per second: request ended");
            handler(beast::error::timeout, done);
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        beast::get_lowest_layer(m_stream).expires_after(
            std::min<std::chrono::steady_clock::duration>(kPeerIdleTime, allowance));
        auto self = Self();
        m_stream.async_read_some(net::buffer(out + done, size - done),
                                 [self, out, size, done, started,
                                  handler = std::move(handler)](error_code error, std::size_t bytes) mutable {
                                     self->m_bodyWaited += std::chrono::steady_clock::now() - started;
                                     self->m_bodyReceived += bytes;
                                     if (error)
                                         handler(error, done + bytes);
                                     else
                                         self->ReadBodyBytes(out, size, done + bytes, std::move(handler));
                                 });
    }

    void NoteAnswerBytes(const char* data, std::size_t length)
    {
        m_written += length;
        if (!m_head.complete && m_headBytes.size() < kHeadLimit) {
            m_headBytes.append(data, std::min(length, kHeadLimit - m_headBytes.size()));
            m_head = ReadAnswerHead(m_headBytes);
        }
    }

    // Strand: waits for the next request head.
    void ReadHead()
    {
        if (m_state->stopping) {
            CloseNow();
            return;
        }
        m_slot.MarkIdle();
        m_parser.emplace();
        m_parser->header_limit(kHeadLimit);
        // No limit on the body here: the callback reads it (Beast 1.74 compares
        // a disabled limit wrongly, so the largest value stands for none).
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::get_lowest_layer(m_stream).expires_after(kHeadTime);
        auto self = Self();
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self](error_code error, std::size_t) { self->OnHead(error); });
    }

    void OnHead(error_code error)
    {
        if (error || m_state->stopping || !m_slot.MarkBusy()) {
            CloseNow();
            return;
        }
        beast::get_lowest_layer(m_stream).expires_never();
        const auto& request = m_parser->get();
        m_info.method = std::string(request.method_string());
        const std::string target(request.target());
        const std::string::size_type question = target.find('?');
        m_info.uri = NormaliseRequestPath(target.substr(0, question));
        m_info.hasQueryString = question != std::string::npos;
        m_info.queryString = m_info.hasQueryString ? target.substr(question + 1) : std::string();
        m_headers.clear();
        for (const auto& field : request)
            m_headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        const boost::optional<std::uint64_t> length = m_parser->content_length();
        m_bodyLeft = length ? *length : 0;
        m_chunked = m_parser->chunked();
        m_keepAliveAsked = m_parser->keep_alive();
        const char* expect = Header("Expect");
        m_expectContinue = expect != nullptr && boost::algorithm::iequals(expect, "100-continue");
        m_continueSent = false;
        m_bodyReceived = 0;
        m_bodyWaited = std::chrono::steady_clock::duration::zero();
        m_written = 0;
        m_headBytes.clear();
        m_head = AnswerHead();
        m_failed = false;
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_hold = HoldState::None;
            m_callbackDone = false;
            m_onEnded = nullptr;
        }
        if (!m_loopback) {
            if (!TakeOtherRequest(*m_state)) {
                AnswerBusy();
                return;
            }
            m_otherTurn = true;
        }
        m_state->ready.Push(shared_from_this());
    }

    // Strand: the answer of a request that finds no room, without a worker.
    void AnswerBusy()
    {
        auto self = Self();
        beast::get_lowest_layer(m_stream).expires_after(kCloseTime);
        net::async_write(m_stream, net::buffer(kBusy, sizeof kBusy - 1),
                         [self](error_code error, std::size_t) {
                             if (error)
                                 self->CloseNow();
                             else
                                 self->CloseGracefully();
                         });
    }

    // Any thread, once the answer is complete.
    void AfterAnswer()
    {
        const bool keep = m_state->keepAlive && m_keepAliveAsked && !m_state->stopping && !m_failed &&
                          !m_chunked && m_bodyLeft == 0 && m_head.complete && !m_head.interim &&
                          m_head.hasContentLength && !m_head.connectionClose &&
                          m_written == m_head.headLength + m_head.contentLength;
        auto self = Self();
        Post([self, keep] {
            if (keep)
                self->ReadHead();
            else
                self->CloseGracefully();
        });
    }

    // Strand: the callback returned and the request waits for its answer.
    void WatchHold()
    {
        if (!HeldOpen())
            return;
        auto self = Self();
        m_holdTimer.expires_after(m_holdLimit);
        m_holdTimer.async_wait([self](error_code error) {
            if (!error)
                self->EndHoldAndClose();
        });
        WatchPeer();
    }

    // Strand: ends the hold when the peer closes its side. Bytes that arrive
    // (a next request) wait for the answer; the peer is then no longer watched.
    void WatchPeer()
    {
        auto self = Self();
        beast::get_lowest_layer(m_stream).socket().async_wait(
            tcp::socket::wait_read, [self](error_code error) {
                if (error || !self->HeldOpen())
                    return;
                char byte;
                const int fd = beast::get_lowest_layer(self->m_stream).socket().native_handle();
                const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    self->EndHoldAndClose();
                else if (peeked < 0)
                    self->WatchPeer();
            });
    }

    void EndHoldAndClose()
    {
        if (EndHold())
            CloseNow();
    }

    // Strand. True when a waiting hold was ended (its holder is told).
    bool EndHold()
    {
        std::function<void()> onEnded;
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            if (m_hold != HoldState::Waiting)
                return false;
            m_hold = HoldState::Ended;
            onEnded.swap(m_onEnded);
        }
        m_holdTimer.cancel();
        if (onEnded)
            onEnded();
        return true;
    }

    // Strand.
    void CloseNow()
    {
        error_code ignored;
        m_holdTimer.cancel();
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(m_stream).close();
    }

    // Strand: the peer sees the end of the answer before the socket closes.
    void CloseGracefully()
    {
        m_slot.MarkIdle();
        auto self = Self();
        beast::get_lowest_layer(m_stream).expires_after(kCloseTime);
        if constexpr (kTls) {
            m_stream.async_shutdown([self](error_code) { self->CloseNow(); });
        } else {
            error_code ignored;
            beast::get_lowest_layer(m_stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
            DrainUntilClosed();
        }
    }

    void DrainUntilClosed()
    {
        auto self = Self();
        m_stream.async_read_some(net::buffer(m_drain), [self](error_code error, std::size_t) {
            if (error)
                self->CloseNow();
            else
                self->DrainUntilClosed();
        });
    }

    friend class HeldRequest;

    std::shared_ptr<KitState> m_state;
    const std::string m_peer;
    const CConnectionSlot m_slot;
    bool m_loopback = false;
    Stream m_stream;
    net::steady_timer m_holdTimer;
    beast::flat_buffer m_buffer{kHeadLimit + 16 * 1024};
    std::optional<http::request_parser<http::empty_body>> m_parser;
    char m_drain[4096];

    // The current request; written on the strand before the request is
    // queued, then used by the worker.
    mg_request_info m_info;
    // The sender, the same for every request of the connection.
    mutable std::once_flag m_senderFound;
    mutable std::optional<LocalUser> m_sender;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::uint64_t m_bodyLeft = 0;
    bool m_chunked = false;
    bool m_keepAliveAsked = false;
    bool m_expectContinue = false;
    bool m_continueSent = false;
    bool m_failed = false;
    // Body bytes taken so far and the time spent waiting for them.
    std::uint64_t m_bodyReceived = 0;
    std::chrono::steady_clock::duration m_bodyWaited{};
    std::thread::id m_servingThread;
    // Set on the strand before the request is queued, then the worker's:
    // the request holds a place among those of other addresses, and its
    // worker is stood in for already.
    bool m_otherTurn = false;
    bool m_stoodIn = false;
    std::uint64_t m_written = 0;
    std::string m_headBytes;
    AnswerHead m_head;

    std::mutex m_holdMutex;
    HoldState m_hold = HoldState::None;
    bool m_callbackDone = false;
    std::function<void()> m_onEnded;
    std::chrono::seconds m_holdLimit{0};
};

class HeldRequest : public CHeldRequest {
public:
    using Answerer = std::function<bool(const std::string&)>;
    using Check = std::function<bool()>;
    HeldRequest(Answerer answer, Check open, Check release)
        : m_answer(std::move(answer)), m_open(std::move(open)), m_release(std::move(release))
    {
    }
    bool Answer(const std::string& bytes) override { return m_answer(bytes); }
    bool IsOpen() const override { return m_open(); }
    bool Release() override { return m_release(); }

private:
    Answerer m_answer;
    Check m_open;
    Check m_release;
};

template <class Stream>
std::shared_ptr<CHeldRequest> KitConnection<Stream>::Hold(std::function<void()> onEnded,
                                                          std::chrono::seconds limit)
{
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (m_hold != HoldState::None || m_callbackDone)
            return nullptr;
        m_hold = HoldState::Waiting;
        m_onEnded = std::move(onEnded);
        m_holdLimit = limit;
    }
    auto self = Self();
    return std::make_shared<HeldRequest>([self](const std::string& bytes) { return self->AnswerHeld(bytes); },
                                         [self] { return self->HeldOpen(); },
                                         [self] { return self->ReleaseHeld(); });
}

using PlainConnection = KitConnection<beast::tcp_stream>;
using TlsConnection = KitConnection<beast::ssl_stream<beast::tcp_stream>>;

template <class Connection, class... TlsContext>
void StartConnection(const std::shared_ptr<KitState>& state, std::string peer, CConnectionSlot slot,
                     tcp::socket socket, TlsContext&... tlsContext)
{
    auto made = std::make_shared<Connection>(state, std::move(peer), std::move(slot), std::move(socket),
                                             tlsContext...);
    {
        std::lock_guard<std::mutex> lock(state->liveMutex);
        state->live[made.get()] = made;
    }
    made->Start();
}

void Accept(const std::shared_ptr<KitState>& state, KitListening& listening)
{
    listening.acceptor.async_accept(net::make_strand(state->io), [state, &listening](error_code error,
                                                                                     tcp::socket socket) {
        if (state->stopping || error == net::error::operation_aborted || !listening.acceptor.is_open())
            return;
        if (error && error.category() == boost::system::system_category() &&
            state->acceptPause.PauseAfter(error.value())) {
            // Out of descriptors: accepting at once would fail at once again.
            listening.pause.expires_after(CAcceptPause::kPause);
            listening.pause.async_wait([state, &listening](error_code waited) {
                if (!waited && !state->stopping)
                    Accept(state, listening);
            });
            return;
        }
        // Asio accepts without SOCK_CLOEXEC.
        if (!error && !SetCloseOnExec(socket.native_handle()))
            error = error_code(errno, boost::system::system_category());
        std::string peer;
        CConnectionSlot slot;
        if (!error)
            slot = state->bounds->Admit(socket.native_handle(), peer);
        if (slot) {
            if (listening.tls)
                StartConnection<TlsConnection>(state, std::move(peer), std::move(slot), std::move(socket),
                                               *state->tls);
            else
                StartConnection<PlainConnection>(state, std::move(peer), std::move(slot), std::move(socket));
        } else if (!error) {
            error_code ignored;
            socket.close(ignored);
        }
        Accept(state, listening);
    });
}

bool ParseThreadCount(const std::string& text, int& count)
{
    if (text.empty() || text.size() > 4)
        return false;
    count = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + (c - '0');
    }
    return count >= 1 && count <= kMaxWorkerThreads;
}

bool LoadCertificate(KitState& state, const std::string& path)
{
    SSL_load_error_strings();
    try {
        state.tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    } catch (const boost::system::system_error&) {
        LogKitError("SSL_CTX_new (server) error: " + OpenSslErrorText());
        return false;
    }
    state.tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                           net::ssl::context::no_sslv3);
    if (!OfferForwardSecretSuitesOnly(state.tls->native_handle())) {
        LogKitError("TLS suites cannot be set: " + OpenSslErrorText());
        return false;
    }
    error_code error;
    state.tls->use_certificate_chain_file(path, error);
    if (!error)
        state.tls->use_private_key_file(path, net::ssl::context::pem, error);
    if (error || SSL_CTX_check_private_key(state.tls->native_handle()) != 1) {
        LogKitError(path + " - certificate and private key cannot be loaded: " +
                    (error ? error.message() : OpenSslErrorText()));
        return false;
    }
    return true;
}

bool Listen(KitState& state, const KitListener& listener)
{
    auto listening = std::make_unique<KitListening>(state.io, listener.tls);
    tcp::acceptor& acceptor = listening->acceptor;
    error_code error;
    const tcp::endpoint endpoint(net::ip::address_v4::any(), listener.port);
    acceptor.open(endpoint.protocol(), error);
    // No program the agent starts may keep its ports.
    if (!error && !SetCloseOnExec(acceptor.native_handle()))
        error = error_code(errno, boost::system::system_category());
    if (!error)
        acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        if (listener.required)
            LogKitError("cannot bind to " + std::to_string(listener.port) + (listener.tls ? "s" : "") + ": " +
                        error.message());
        return false;
    }
    state.listening.push_back(std::move(listening));
    return true;
}

void StopThreads(KitState& state)
{
    state.ready.Terminate(true);
    std::vector<std::thread> running;
    {
        std::unique_lock<std::mutex> lock(state.threadMutex);
        state.threadCondition.wait_for(lock, kWorkerStopWait, [&] { return state.runningWorkers == 0; });
        for (auto& worker : state.workers)
            running.push_back(std::move(worker.second));
        state.workers.clear();
    }
    JoinEndedWorkers(state);
    // A worker still blocked in its callback keeps the kit's state alive
    // and ends by itself once the callback returns.
    for (std::thread& worker : running)
        worker.detach();
    state.workGuard.reset();
    {
        std::unique_lock<std::mutex> lock(state.threadMutex);
        state.threadCondition.wait_for(lock, kIoStopWait, [&] { return state.runningIo == 0; });
    }
    state.io.stop();
    for (std::thread& thread : state.ioThreads)
        thread.join();
    state.ioThreads.clear();
    {
        std::lock_guard<std::mutex> lock(state.postMutex);
        state.ioStopped = true;
    }
    // What a blocked worker posted while the I/O threads were stopping is
    // run here on sockets already shut, so that it lets go of its
    // connection.
    state.io.restart();
    state.io.poll();
    state.ready.Clear();
}

} // namespace

struct mg_context {
    std::shared_ptr<KitState> state;
};

mg_context* mg_start(const mg_callbacks* callbacks, void*, const char** options)
{
    auto state = std::make_shared<KitState>();
    if (callbacks != nullptr)
        state->callbacks = *callbacks;
    int threadCount = 50;
    std::string ports;
    std::string certificate;
    for (const char** option = options; option != nullptr && *option != nullptr && **option != '\0';
         option += 2) {
        const std::string name = option[0];
        const std::string value = option[1] == nullptr ? std::string() : option[1];
        if (name == "num_threads") {
            if (!ParseThreadCount(value, threadCount)) {
                LogKitError("num_threads \"" + value + "\" is not a thread count");
                return nullptr;
            }
        } else if (name == "listening_ports") {
            ports = value;
        } else if (name == "enable_keep_alive") {
            state->keepAlive = value == "yes";
        } else if (name == "ssl_certificate") {
            certificate = value;
        } else {
            LogKitError("unknown web server option " + name);
            return nullptr;
        }
    }

    std::vector<KitListener> listeners;
    if (!ParseListeningPorts(ports, listeners)) {
        LogKitError("listening_ports \"" + ports + "\" cannot be read");
        return nullptr;
    }
    bool anyTls = false;
    for (const KitListener& listener : listeners)
        anyTls = anyTls || listener.tls;
    if (anyTls) {
        if (certificate.empty()) {
            LogKitError("Cannot add SSL socket, is -ssl_certificate option set?");
            return nullptr;
        }
        if (!LoadCertificate(*state, certificate))
            return nullptr;
    }

    for (const KitListener& listener : listeners) {
        if (!Listen(*state, listener) && listener.required)
            return nullptr;
    }

    for (auto& listening : state->listening)
        Accept(state, *listening);
    KitState* raw = state.get();
    for (int i = 0; i < kIoThreadCount; ++i) {
        {
            std::lock_guard<std::mutex> lock(raw->threadMutex);
            ++raw->runningIo;
        }
        raw->ioThreads.emplace_back([raw] {
            NameThisThread("http-io");
            raw->io.run();
            std::lock_guard<std::mutex> lock(raw->threadMutex);
            --raw->runningIo;
            raw->threadCondition.notify_all();
        });
    }
    {
        std::lock_guard<std::mutex> lock(raw->threadMutex);
        raw->workerCount = threadCount;
        // Workers own the state: one that outlives mg_stop keeps it alive.
        for (int i = 0; i < threadCount; ++i)
            StartWorker(state);
    }
    auto context = std::make_unique<mg_context>();
    context->state = std::move(state);
    return context.release();
}

void mg_stop(mg_context* context)
{
    if (context == nullptr)
        return;
    std::unique_ptr<mg_context> owned(context);
    std::shared_ptr<KitState> state = owned->state;
    state->stopping = true;

    for (auto& listening : state->listening) {
        auto closed = std::make_shared<OpWaiter>();
        net::post(listening->strand, [state, &listening = *listening, closed] {
            error_code ignored;
            listening.acceptor.close(ignored);
            listening.pause.cancel();
            closed->Finish(error_code(), 0);
        });
        closed->Wait(state->ioStopped);
    }

    std::vector<std::shared_ptr<KitConnectionBase>> connections;
    {
        std::lock_guard<std::mutex> lock(state->liveMutex);
        for (auto& entry : state->live) {
            if (auto connection = entry.second.lock())
                connections.push_back(std::move(connection));
        }
    }
    for (auto& connection : connections)
        connection->Shutdown();
    connections.clear();
    StopThreads(*state);
}
