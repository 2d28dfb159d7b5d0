#pragma once

// The local HTTP server and the page WebSocket server of the agent, started
// in the test process on free ports with the test authority's certificate
// and a fake tray program.

#include <memory>
#include <string>

#include "tests/agent/support/FakePageDispatcher.h"
#include "tests/agent/support/FakePageTray.h"
#include "tests/agent/support/LocalServerFixture.h"

struct WebsocketServerTimings;

namespace tolv::test {

class PageServerTest : public LocalServerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string ExtraServerConf() const override;
    // Stage limits of the page server (short ones for time-out tests).
    virtual WebsocketServerTimings Timings() const;

    // A "/webpage" POST of "_action" and "_param" as a URL-encoded body.
    std::string WebpagePost(const std::string& action, const std::string& param) const;

    // wsPort as another process of the test's user reaches it (PeerHttpPort).
    int PeerWsPort();

    int wsPort = 0;
    std::unique_ptr<ForwardingPeer> wsPeer;
    std::shared_ptr<FakePageTray> tray;
    std::shared_ptr<FakePageDispatcher> dispatcher;
};

// application/x-www-form-urlencoded text of a value.
std::string FormEncode(const std::string& value);

} // namespace tolv::test
