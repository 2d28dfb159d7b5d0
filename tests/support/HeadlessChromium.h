#pragma once

// Headless Chromium with a profile of its own, opening one page; ended by its
// pid (SIGTERM, then SIGKILL after a bound) when the object goes away. Every
// name but 127.0.0.1 resolves to nothing, so the page reaches only loopback.

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolv::test {

class HeadlessChromium {
public:
    static const char* const kProgram;

    HeadlessChromium() = default;
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    static bool Installed();
    // Opens the page; extra: more switches. False when it did not start.
    bool Open(const std::string& url, const std::vector<std::string>& extra = {});
    void Stop();

private:
    TempDir profile_;
    pid_t pid_ = -1;
};

} // namespace tolv::test
