#pragma once

// A tray command server on a free port of 127.0.0.1 with the test
// authority's certificate, for tests that talk to it as the agent does.

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tray/app/TrayProcess.h"
#include "tray/server/TrayWebsocketServer.h"

namespace tolv::test {

class TrayServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteWholeFile(agent.file("tolvtray.pem"),
                       ReadWholeFile(TestCa().certFile) + ReadWholeFile(TestCa().keyFile));
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = agent.wpath();
        CTrayProcess::Instance()->SetLaunchValues(launch);
    }

    void TearDown() override
    {
        CTrayWebsocketServer::FreeInstance();
        CTrayProcess::FreeInstance();
    }

    // Starts the server; the port it listens on (0: it did not).
    int StartServer()
    {
        auto server = CTrayWebsocketServer::Instance();
        server->SetPortAnnouncer([this](const std::wstring&, int port) { announcedPort = port; });
        server->Run(agent.wpath());
        return server->WaitUntilListening();
    }

    TempDir agent;
    std::atomic<int> announcedPort{0};
};

} // namespace tolv::test
