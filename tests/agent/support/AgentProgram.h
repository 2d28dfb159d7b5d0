#pragma once

// The built agent program as a daemon in a configuration folder of its own
// (TOLVANE_CONFIG_DIR for the life of the object, and for its own "start"
// and "stop" whatever another agent of the test set since), its local
// servers and its page WebSocket server on free ports of 127.0.0.1 (the
// settings add to its configuration files): started with "start",
// ended with "stop" and then, if still there, by its pid. While the object
// lives the test process is a subreaper, so it reaps the daemon itself.

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolv::test {

class AgentProgram {
public:
    struct Settings {
        std::string threads = "4";
        // Members added to "server.conf", e.g. R"("allowed_origins": ["*"])".
        std::string extraServerConf;
        // Members added to "tolvagent.conf", e.g. its "dest_path".
        std::string extraAgentConf;
        // The daemon's descriptor limit, set with prlimit(1) on "start";
        // 0 keeps the test's own.
        unsigned descriptorLimit = 0;
        // The transfer settings file ("property.conf") of the agent folder,
        // e.g. R"({"socketTimeoutSecond": 2})"; empty: none.
        std::string propertyConf = {};
        // Variables of the daemon alone, "NAME=value" (given to "start"
        // through env(1), so the test's own environment stays as it is),
        // e.g. a preloaded library that moves its wall clock.
        std::vector<std::string> environment = {};
    };

    AgentProgram() : AgentProgram(Settings()) {}
    explicit AgentProgram(Settings settings);
    ~AgentProgram();
    AgentProgram(const AgentProgram&) = delete;
    AgentProgram& operator=(const AgentProgram&) = delete;

    // Runs "start" and waits (bounded, against a hang only) until the page
    // WebSocket server and the local HTTP server take connections. The
    // reason it failed, or empty.
    std::string Start();
    void Stop();
    // SIGKILL to the daemon by its pid, reaped: it ends as a crash ends it,
    // leaving its stores and files as they are. Start may follow, on the
    // same configuration folder.
    void Kill();

    // Sets the running daemon's soft descriptor limit (prlimit --pid): what
    // it opens from now on counts against it. False when prlimit failed.
    bool SetDescriptorLimit(unsigned limit);

    pid_t pid() const { return daemon_; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    int wsPort() const { return wsPort_; }
    // The configuration folder (the agent's own folder is "agent" in it).
    const TempDir& folder() const { return folder_; }
    // Everything the agent wrote to its error logs so far.
    std::string ErrorLog() const;

private:
    Settings settings_;
    TempDir folder_;
    ScopedEnv configDir_;
    pid_t daemon_ = -1;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int wsPort_ = 0;
};

} // namespace tolv::test
