/*
 * Runs a headless Chromium on one URL as a child process and ends it again. Open builds the
 * command line and spawns the browser, pid_ marks it as running, and Stop, which the destructor
 * also calls, signals and reaps it.
 */
#include "tests/support/HeadlessChromium.h"

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolv::test {

const char* const HeadlessChromium::kProgram = "/usr/bin/chromium";

HeadlessChromium::~HeadlessChromium()
{
    Stop();
}

bool HeadlessChromium::Installed()
{
    // Tests only that this user may execute the file; nothing is started.
    return ::access(kProgram, X_OK) == 0;
}

bool HeadlessChromium::Open(const std::string& url, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = {"--headless",
                                          "--no-sandbox",
                                          "--user-data-dir=" + profile_.path(),
                                          "--disable-gpu",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-default-apps",
                                          "--disable-extensions",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--metrics-recording-only",
                                          "--no-proxy-server",
                                          "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams are discarded, so the browser's messages do not mix with the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = SpawnProgram(kProgram, arguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
}

// Asks with SIGTERM, checks every 50 ms, and kills after 10 seconds so that a test cannot hang
// here. Calling it with nothing running does nothing.
void HeadlessChromium::Stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > bound) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The pid is reaped and may be reused, so a later Stop must not signal it.
    pid_ = -1;
}

} // namespace tolv::test
