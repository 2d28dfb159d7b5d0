#include "tests/support/PythonHttpServer.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolv::test {

std::string Python3Program()
{
    for (const char* path : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (::access(path, X_OK) == 0)
            return path;
    return std::string();
}

PythonHttpServer::PythonHttpServer(const std::string& folder)
{
    const std::string program = Python3Program();
    if (program.empty())
        return;
    // Port 0: the server binds a free port and names it in its first line
    // ("Serving HTTP on 127.0.0.1 port N (...) ..."), unbuffered with -u, so
    // that no port chosen here can be taken before it binds.
    process_ = std::make_unique<ChildProcess>(program, std::vector<std::string>{"-u", "-m", "http.server",
                                                                                "0", "--bind", "127.0.0.1",
                                                                                "--directory", folder});
    std::string line;
    if (!process_->started() || !process_->ReadLine(line))
        return;
    const std::string before = " port ";
    const std::string::size_type at = line.find(before);
    if (at == std::string::npos)
        return;
    const int port = std::atoi(line.c_str() + at + before.size());
    if (port > 0 && LoopbackPortAccepts(port))
        port_ = port;
}

std::string PythonHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace tolv::test
