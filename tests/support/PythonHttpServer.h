#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace tolv::test {

// Python's own file server (`python3 -m http.server`) over a folder, on a
// port of 127.0.0.1 it chooses itself. It answers every GET with the whole
// file (200) and the file's Last-Modified, whatever Range the request asks:
// a plain server that does not answer ranges. Stopped by its pid when the
// object goes away.
class PythonHttpServer {
public:
    explicit PythonHttpServer(const std::string& folder);

    bool started() const { return port_ > 0; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// Path of a python3 program, or empty when none is installed.
std::string Python3Program();

} // namespace tolv::test
