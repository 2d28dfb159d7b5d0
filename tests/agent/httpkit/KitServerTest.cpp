// The web server kit on real sockets: keep-alive, answers held for another
// thread, bodies, 404 for declined requests, and a stop that does not wait
// for a blocked callback.
#include "agent/httpkit/HttpKit.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using tolv::test::AnswerBody;
using tolv::test::ClosedLoopbackPort;
using tolv::test::RawConnection;
using tolv::test::WaitUntil;

namespace {

// What the test callback shares with the test.
struct Shared {
    // Guards held, which a server thread writes and the test thread takes; the flags and the
    // counter are atomics and need no lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<CHeldRequest> held;
    // Raised by the notice given to Hold, which runs when a held request ends without an answer.
    std::atomic<int> ended{0};
    std::atomic<bool> blockForever{false};
    std::atomic<bool> blockEntered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> blockDone{false};
};
// The callback reaches the test's state through this pointer, so it must be set before the server
// starts and cleared only after the stop.
Shared* g_shared = nullptr;

// Returning 1 means the request was answered or is held; 0 declines it, and the kit then sends the
// 404 itself. The path picks the behaviour a test needs.
int TestCallback(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info->uri == "/held") {
        // No answer is written here: returning 1 frees the callback, and the answer comes later
        // through the held object.
        auto held = connection->Hold([] { ++g_shared->ended; }, std::chrono::seconds(30));
        std::lock_guard<std::mutex> lock(g_shared->mutex);
        g_shared->held = held;
        g_shared->changed.notify_all();
        return 1;
    }
    if (info->uri == "/block") {
        // The loop can outlast context.reset(), after which g_shared becomes null, so it keeps its
        // own copy of the pointer.
        Shared* shared = g_shared;
        shared->blockEntered = true;
        while (shared->blockForever && !shared->released)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shared->blockDone = true;
        return 0;
    }
    if (info->uri == "/echo") {
        std::string body;
        // Deliberately tiny, so that longer bodies need many reads: 100000 bytes take at least
        // 14286.
        char buffer[7];
        int count;
        // Both the end of the body (0) and a failed read (negative) end the loop, and what came so
        // far is echoed.
        while ((count = mg_read(connection, buffer, sizeof buffer)) > 0)
            body.append(buffer, static_cast<std::size_t>(count));
        mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n%s", body.size(), body.c_str());
        return 1;
    }
    if (info->uri == "/noLength") {
        // Without a Content-Length only the end of the connection marks the end of the body, so
        // the kit must close it even with keep-alive on.
        mg_printf(connection, "HTTP/1.1 200 OK\r\n\r\nbody");
        return 1;
    }
    return 0;
}

// Runs a server with four workers and keep-alive on a free loopback port for each test, with its
// callback state in shared.
class KitServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_shared = &shared;
        port = ClosedLoopbackPort();
        const std::string ports = std::to_string(port);
        // Names and values alternate and a nullptr ends the list. The array only points into
        // ports, which therefore has to live through mg_start.
        const char* options[] = {"num_threads", "4",    "listening_ports", ports.c_str(), "enable_keep_alive",
                                 "yes",         nullptr};
        mg_callbacks callbacks;
        callbacks.begin_request = &TestCallback;
        context.reset(mg_start(&callbacks, nullptr, options));
        ASSERT_TRUE(context);
    }
    void TearDown() override
    {
        // Set before the reset so that a callback still in /block can leave. If the test already
        // stopped the server, the reset does nothing.
        shared.released = true;
        context.reset();
        g_shared = nullptr;
    }

    // Takes the held request out, so that the next call waits for a new one. Returns null if none
    // came within 20 seconds, which callers must check.
    std::shared_ptr<CHeldRequest> WaitForHeld()
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared.held != nullptr; });
        return std::exchange(shared.held, nullptr);
    }

    // Declared before context so that it is destroyed after it, since callbacks of a running
    // server use it.
    Shared shared;
    int port = 0;
    MgContextPtr context;
};

TEST_F(KitServerTest, HeldRequestAnsweredFromAnotherThreadThenKeepAlive)
{
    RawConnection connection(port);
    // Both requests go out in one send, so the second is already waiting while the first is held.
    ASSERT_TRUE(connection.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\n"
                                "Content-Length: 5\r\n\r\nhello"));
    std::shared_ptr<CHeldRequest> held = WaitForHeld();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->IsOpen());
    // The pipelined request waits for the answer of the held one.
    EXPECT_EQ(connection.ReadAnswer(300), "");

    std::thread answerer(
        [&] { EXPECT_TRUE(held->Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate")); });
    answerer.join();
    EXPECT_EQ(connection.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
    EXPECT_EQ(connection.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_FALSE(held->IsOpen());
    EXPECT_FALSE(held->Release()) << "too late once answered";
    EXPECT_FALSE(held->Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) << "one answer per request";
    // An answered hold gives no end notice, unlike one whose peer leaves or whose server stops.
    EXPECT_EQ(shared.ended, 0);

    // Third request on the same connection, so keep-alive has to survive both the held answer and
    // the echoed body.
    ASSERT_TRUE(connection.Send("GET /none HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.ReadAnswer(),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found");
}

TEST_F(KitServerTest, HeldRequestWhosePeerLeftReachesNoOne)
{
    {
        RawConnection connection(port);
        ASSERT_TRUE(connection.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The test keeps no reference to this hold, yet its end notice must still come once the
        // connection closes at the end of the block.
        ASSERT_TRUE(WaitForHeld() == nullptr ? false : (shared.held = nullptr, true));
    }
    EXPECT_TRUE(WaitUntil([&] { return shared.ended == 1; }));

    RawConnection second(port);
    ASSERT_TRUE(second.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    // This time the reference is kept, to see the hold close and a late answer refused.
    std::shared_ptr<CHeldRequest> held = WaitForHeld();
    ASSERT_TRUE(held);
    second.Close();
    EXPECT_TRUE(WaitUntil([&] { return !held->IsOpen(); }));
    EXPECT_FALSE(held->Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // The end notice runs on the server's thread just after the hold closes.
    EXPECT_TRUE(WaitUntil([&] { return shared.ended == 2; })) << shared.ended;
}

TEST_F(KitServerTest, BodiesAndAnswersWithoutLength)
{
    RawConnection connection(port);
    const std::string body(100000, 'b');
    // Only the head is sent at first; the interim answer has to arrive before the client sends any
    // of the body.
    ASSERT_TRUE(connection.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_EQ(connection.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
    // The next request follows the body directly, so a read past Content-Length would swallow it
    // into the echo.
    ASSERT_TRUE(connection.Send(body + "GET /noLength HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(AnswerBody(connection.ReadAnswer()), body) << "the read stops at Content-Length";
    EXPECT_EQ(connection.ReadAnswer(), "HTTP/1.1 200 OK\r\n\r\nbody");
    EXPECT_TRUE(connection.ClosedByPeer());

    RawConnection closing(port);
    // The client's wish to close must win over the keep-alive the fixture switched on.
    ASSERT_TRUE(closing.Send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(closing.ReadAnswer().find("404 Not Found"), std::string::npos);
    EXPECT_TRUE(closing.ClosedByPeer());

    RawConnection huge(port);
    ASSERT_TRUE(huge.Send("GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n"));
    EXPECT_TRUE(huge.ClosedByPeer()) << "a head above the bound ends the connection";
}

TEST_F(KitServerTest, StopEndsHeldRequestsAndDoesNotWaitForABlockedCallback)
{
    RawConnection held(port);
    ASSERT_TRUE(held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::shared_ptr<CHeldRequest> request = WaitForHeld();
    ASSERT_TRUE(request);
    // Must be set before the request goes out, or the callback would find it false and return at
    // once.
    shared.blockForever = true;
    RawConnection blocked(port);
    ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Makes sure a worker really sits in the callback before the stop begins.
    ASSERT_TRUE(WaitUntil([&] { return shared.blockEntered.load(); }));

    const auto start = std::chrono::steady_clock::now();
    context.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // Checked without waiting: the notice for a held request must have run by the time the stop
    // returns.
    EXPECT_EQ(shared.ended, 1);
    EXPECT_FALSE(request->Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(held.ClosedByPeer());
    // The callback ends by itself later; its worker then leaves on its own
    // and lets go of the kit's state.
    const int threadsAfterStop = ThreadCount();
    // Only now can the blocked worker leave. The thread count was taken before this, so its exit
    // shows as a lower number.
    shared.released = true;
    EXPECT_TRUE(WaitUntil([&] { return shared.blockDone.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() < threadsAfterStop; }));
    // Another thread's end can lower the count first; the state is let go
    // of only once the last worker has gone.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed("http-worker") == 0; }));
}

// A worker whose callback waits for body bytes that do not come is stood in
// for: with a single worker, other requests are still answered, and the
// waiting one goes on once its bytes arrive.
TEST(KitWorkerTest, AWorkerWaitingForItsPeerIsStoodInFor)
{
    // Set up by hand rather than by the fixture, because this test needs a single worker. It
    // stands before context so that an early return stops the server first.
    Shared shared;
    g_shared = &shared;
    const int port = ClosedLoopbackPort();
    const std::string ports = std::to_string(port);
    const char* options[] = {"num_threads", "1", "listening_ports", ports.c_str(), nullptr};
    mg_callbacks callbacks;
    callbacks.begin_request = &TestCallback;
    MgContextPtr context(mg_start(&callbacks, nullptr, options));
    ASSERT_TRUE(context);

    RawConnection slow(port);
    // Only three of the ten announced bytes are sent, so the callback waits in mg_read for the
    // other seven.
    ASSERT_TRUE(slow.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
    // Each round uses a new connection while the slow one still waits, so one lucky answer is not
    // enough.
    for (int i = 0; i < 3; ++i) {
        RawConnection other(port);
        ASSERT_TRUE(other.Send("GET /none HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_NE(other.ReadAnswer().find("404 Not Found"), std::string::npos) << i;
    }
    ASSERT_TRUE(slow.Send("defghij"));
    EXPECT_EQ(AnswerBody(slow.ReadAnswer()), "abcdefghij");
    context.reset();
    g_shared = nullptr;
}

// Only the first entry of each kind must bind: a busy extra port is left out.
TEST(KitStartTest, BusyExtraPortIsLeftOutBusyMainPortFails)
{
    const int busyPort = ClosedLoopbackPort();
    int freePort;
    // Two calls may return the same port, and the test needs one that can be bound and one that
    // cannot.
    do {
        freePort = ClosedLoopbackPort();
    } while (freePort == busyPort);
    tolv::test::BusyPort holder(busyPort);
    ASSERT_TRUE(holder.held());
    mg_callbacks callbacks;
    // The order decides: the free port comes first here and must bind, while the busy one is an
    // extra. The second list below swaps them.
    const std::string extraBusy = std::to_string(freePort) + ", " + std::to_string(busyPort);
    const char* options[] = {"listening_ports", extraBusy.c_str(), nullptr};
    MgContextPtr started(mg_start(&callbacks, nullptr, options));
    EXPECT_TRUE(started);
    EXPECT_TRUE(tolv::test::LoopbackPortAccepts(freePort));
    // Frees freePort again, so that the next start can fail only because of the busy main port.
    started.reset();
    const std::string mainBusy = std::to_string(busyPort) + ", " + std::to_string(freePort);
    const char* mainOptions[] = {"listening_ports", mainBusy.c_str(), nullptr};
    // The temporary owner stops the server again should it start after all.
    EXPECT_FALSE(MgContextPtr(mg_start(&callbacks, nullptr, mainOptions)));
}

TEST(KitStartTest, RefusedOptions)
{
    const int port = ClosedLoopbackPort();
    const std::string plain = std::to_string(port);
    // The suffix s asks for TLS on that port, which needs a certificate that can be loaded; the
    // first two cases give none and a path that does not exist.
    const std::string tls = plain + "s";
    mg_callbacks callbacks;
    struct Case {
        std::vector<const char*> options;
    } cases[] = {
        {{"listening_ports", tls.c_str(), nullptr}},
        {{"listening_ports", tls.c_str(), "ssl_certificate", "/nonexistent.pem", nullptr}},
        {{"listening_ports", "", nullptr}},
        {{"listening_ports", plain.c_str(), "num_threads", "0", nullptr}},
        {{"listening_ports", plain.c_str(), "unknown_option", "1", nullptr}},
    };
    for (const Case& c : cases) {
        // The cast only fits the parameter type of mg_start: c is const, so data() yields pointers
        // to const elements.
        MgContextPtr context(mg_start(&callbacks, nullptr, const_cast<const char**>(c.options.data())));
        EXPECT_FALSE(context) << c.options[1];
    }
}

} // namespace
