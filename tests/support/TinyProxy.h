#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// Debian's tinyproxy on a free port of 127.0.0.1, with a configuration of the
// test's own; it accepts clients from 127.0.0.1 only and tunnels CONNECT to
// any port. Stopped by its pid when the object goes away.
class TinyProxy {
public:
    TinyProxy();

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::wstring Url() const;
    // Its log, which names every request it forwarded.
    std::string Log() const;

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// Path of the tinyproxy program, or empty when it is not installed.
std::string TinyProxyProgram();

} // namespace tolv::test
