#pragma once

// The agent as a person starts it: `make run` of the checkout the tests were
// built from, with the build folder of the tests, into a folder of the
// test's own (RUN_DIR) on free ports, so that it never meets a developer's
// run/ folder or agent. `make run` installs both programs into that folder,
// and the agent launches the tray program from there, with the environment
// it was started in (DISPLAY, and HOME and TMPDIR of the test's own).
// Stopped with `make stop`, then, if still there, by its pid; the tray it
// launched goes with it. While the object lives the test process is a
// subreaper, so it reaps the daemon itself.

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>

namespace tolv::test {

class MakeRunAgent {
public:
    MakeRunAgent();
    ~MakeRunAgent();
    MakeRunAgent(const MakeRunAgent&) = delete;
    MakeRunAgent& operator=(const MakeRunAgent&) = delete;

    // Runs `make run`; the reason it failed (with what it printed), or empty.
    std::string Start();
    void Stop();

    // What `make run` printed.
    const std::string& output() const { return output_; }
    pid_t pid() const { return daemon_; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    int wsPort() const { return wsPort_; }
    // RUN_DIR: the agent folder, with both programs and the configuration.
    const TempDir& folder() const { return folder_; }
    std::string ErrorLog() const;

private:
    TempDir folder_;
    TempDir home_;
    std::string output_;
    pid_t daemon_ = -1;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int wsPort_ = 0;
};

} // namespace tolv::test
