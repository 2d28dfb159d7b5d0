/*
 * Runs a proxy as a child process on a loopback port of its own choosing. The constructor writes
 * the configuration into the object's folder, starts the program and publishes the port once it
 * accepts connections; a port_ still at 0 means that no proxy came up.
 */
#include "tests/support/TinyProxy.h"
#include "tests/support/WaitUntil.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace tolv::test {

std::string TinyProxyProgram()
{
    for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"})
        if (::access(path, X_OK) == 0)
            return path;
    return std::string();
}

TinyProxy::TinyProxy()
{
    const std::string program = TinyProxyProgram();
    if (program.empty())
        return;
    // A free port can be taken between the choice and the start: try again.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        // Each attempt takes a new port and rewrites the same configuration file; setting port_
        // ends the loop.
        const int port = ClosedLoopbackPort();
        const std::string configuration = folder_.file("tinyproxy.conf");
        WriteWholeFile(configuration, "Port " + std::to_string(port) +
                                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n"
                                          "LogLevel Info\nLogFile \"" +
                                          folder_.file("tinyproxy.log") + "\"\n");
        // With -d tinyproxy stays in the foreground, so the child's pid is the proxy's own.
        process_ =
            std::make_unique<ChildProcess>(program, std::vector<std::string>{"-d", "-c", configuration});
        if (process_->started() &&
            WaitUntil([&] { return LoopbackPortAccepts(port); }, std::chrono::seconds(10)))
            port_ = port;
    }
}

std::wstring TinyProxy::Url() const
{
    return L"http://127.0.0.1:" + std::to_wstring(port_);
}

std::string TinyProxy::Log() const
{
    return ReadWholeFile(folder_.file("tinyproxy.log"));
}

} // namespace tolv::test
