#pragma once

// The agent's local HTTP(S) server, started in the test process on free
// ports with the test authority's certificate, over an agent folder of the
// test's own, and raw clients that show the exact bytes it answers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ForwardingPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserSockets.h"

namespace tolv::test {

// One TCP connection to 127.0.0.1, optionally from another loopback address.
class RawConnection {
public:
    RawConnection(int port, const std::string& fromAddress = "127.0.0.1");
    // The same over a socket another user made (TcpSocketsOf): the
    // connection is that user's.
    RawConnection(int port, UserSocket made);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool Send(std::string_view bytes);
    // Sends what the socket takes now, without waiting; false once the
    // connection is gone.
    bool SendWithoutWaiting(std::string_view bytes);
    // One answer: head, then Content-Length bytes of body, or everything up
    // to the close when there is no Content-Length. Empty on a close or a
    // time-out before any byte.
    std::string ReadAnswer(int boundMilliseconds = 20000);
    // True when the server closed the connection (within the bound).
    bool ClosedByPeer(int boundMilliseconds = 20000);
    void Close();

private:
    RawConnection(int port, UserSocket made, const std::string& fromAddress);

    int fd_ = -1;
    std::string pending_;
};

// Sends the request on a new connection and returns the answer.
std::string RawExchange(int port, const std::string& request, const std::string& fromAddress = "127.0.0.1");

// The body of an answer (after the empty line).
std::string AnswerBody(const std::string& answer);

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines of "server.conf" besides the ports and threads, e.g.
    // R"("allowed_origins": ["*"])".
    virtual std::string ExtraServerConf() const { return std::string(); }
    // Members added to "tolvagent.conf".
    virtual std::string ExtraAgentConf() const { return std::string(); }

    // "server.conf" of the current ports and ExtraServerConf().
    void WriteServerConf();

    // httpPort as another process of the test's user reaches it, as a
    // browser or curl does: the server finds a sender for what comes there
    // (never for the test process's own connections).
    int PeerHttpPort();

    std::string HttpUrl(const std::string& path) const;
    std::string HttpsUrl(const std::string& path) const;
    // curl with the given arguments, trusting the test authority; its output
    // (answer bytes with -i --raw).
    std::string Curl(const std::vector<std::string>& arguments) const;

    // Everything the server wrote to the error log.
    std::string ErrorLog() const;

    TempDir agent;
    TempDir dest;
    TempDir orig;
    int httpPort = 0;
    int httpsPort = 0;
    std::string previousLogPath;
    std::unique_ptr<ForwardingPeer> httpPeer;
};

} // namespace tolv::test
