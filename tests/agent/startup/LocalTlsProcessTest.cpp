// The built agent's two local TLS ports, the HTTPS port of the local server
// and the page WebSocket's, asked by openssl's client for one suite or
// protocol version at a time: only suites with an ephemeral key exchange
// are taken, so a recorded connection cannot be read later with the
// certificate's key.
#include "tests/agent/support/AgentProgram.h"
#include "tests/support/OpenSslCli.h"

#include <gtest/gtest.h>

namespace tolv::test {
namespace {

TEST(LocalTlsProcessTest, OnlySuitesWithAnEphemeralKeyExchangeAreTaken)
{
    AgentProgram agent;
    ASSERT_EQ(agent.Start(), "");
    struct Case {
        const char* offer; // s_client's protocol and suite options
        bool https;        // taken by the HTTPS port
        bool wss;          // taken by the page WebSocket port
    } cases[] = {
        {"-tls1_2 -cipher AES128-SHA", false, false},
        {"-tls1_2 -cipher AES256-SHA", false, false},
        {"-tls1_2 -cipher AES128-SHA256", false, false},
        {"-tls1_2 -cipher AES256-SHA256", false, false},
        {"-tls1_2 -cipher AES128-GCM-SHA256", false, false},
        {"-tls1_2 -cipher AES256-GCM-SHA384", false, false},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false, false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true, true},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true, true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true, true},
        // The page WebSocket speaks TLS 1.2 alone.
        {"-tls1_3", true, false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, false},
    };
    for (const Case& c : cases) {
        for (const bool https : {true, false}) {
            const int port = https ? agent.httpsPort() : agent.wsPort();
            const bool taken = RunOpenSsl("s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                                          c.offer + " </dev/null") == 0;
            EXPECT_EQ(taken, https ? c.https : c.wss) << (https ? "HTTPS " : "WSS ") << c.offer;
        }
    }
}

} // namespace
} // namespace tolv::test
