#pragma once

#include <string>

namespace tolv::testserver {

struct ServerOptions {
    std::string address = "127.0.0.1"; // must be a loopback address
    int port = -1;                     // plain HTTP; -1 none, 0 a free port
    int tlsPort = -1;                  // HTTPS; -1 none, 0 a free port
    int port2 = -1;                    // a second plain HTTP port; -1 none, 0 a free port
    std::string certFile;              // HTTPS certificate chain (PEM)
    std::string keyFile;               // its key (PEM)
    std::string root = ".";            // served files
    std::string recordDir;             // one record per request; empty: none
    std::string stateDir;              // the upload routes' files; empty: a folder of its own
    bool skipDigest = false;           // no SHA-256 of assembled uploads (benchmarks)
    bool skipMemberFiles = false;      // merged pieces counted, not written to member files (benchmarks)
    bool skipDecrypt = false;          // encrypted uploads kept as their cipher stream (benchmarks)
    bool keyAtStart = false;           // key pair made before listening, not at first use (benchmarks)
};

// The ports in use, once the server listens (0: none).
struct ListeningPorts {
    std::string address = "127.0.0.1"; // the address all of them listen on
    int http = 0;
    int https = 0;
    int http2 = 0;
};

// Listens as the options ask, writes "http <port>", "https <port>" and
// "http2 <port>" lines to
// standard output once it accepts connections, and serves until the process
// ends. Returns a non-zero exit status when it cannot start.
int RunServer(const ServerOptions& options);

} // namespace tolv::testserver
