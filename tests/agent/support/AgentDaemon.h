#pragma once

// The agent program run as a daemon ("start") in a configuration folder of
// the test's own (TOLVANE_CONFIG_DIR): its certificate, main ports, page
// WebSocket port, send and receive folders. The test process adopts the
// daemon (child subreaper), so it ends it by its pid and reaps it.

#include <string>
#include <sys/types.h>

#include "tests/support/TempDir.h"

namespace tolv::test {

class AgentDaemon {
public:
    struct Settings {
        std::string threads = "4";
        // Members added to "server.conf", e.g. R"("allowed_origins": ["*"])".
        std::string extraServerConf;
    };

    explicit AgentDaemon(const Settings& settings);
    AgentDaemon() : AgentDaemon(Settings()) {}
    // SIGKILL by pid when it still runs, then reaped.
    ~AgentDaemon();
    AgentDaemon(const AgentDaemon&) = delete;
    AgentDaemon& operator=(const AgentDaemon&) = delete;

    // Runs "start"; true once the daemon's pid file names it (its local
    // servers run then).
    bool Start();
    pid_t pid() const { return pid_; }

    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    int wsPort() const { return wsPort_; }
    // The folders of "orig_path" and "dest_path".
    std::string SendFolder() const { return folder_.file("send"); }
    std::string ReceiveFolder() const { return folder_.file("receive"); }
    // Everything the daemon wrote to its error log.
    std::string ErrorLog() const;

private:
    TempDir folder_;
    ScopedEnv configDir_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int wsPort_ = 0;
    pid_t pid_ = -1;
};

} // namespace tolv::test
