// tolv-test-server: the transfer server the tests talk to, also runnable by
// hand: tolv-test-server --port N --root DIR
#include "tests/server/ServerConnection.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kUsage =
    "usage: tolv-test-server [--address 127.0.0.x] [--port N] [--tls-port N --cert PEM --key PEM]\n"
    "                        [--port2 N] [--root DIR] [--record DIR] [--state DIR] [--skip-digest 1]\n"
    "                        [--skip-member-files 1] [--skip-decrypt 1] [--key-at-start 1]\n"
    "A port of 0 picks a free one; the ports in use are printed as \"http N\", \"https N\"\n"
    "and \"http2 N\". --state keeps what the upload routes hold; --skip-digest 1 leaves the\n"
    "SHA-256 of assembled uploads out, --skip-member-files 1 the member files of merged\n"
    "slices, whose pieces are still counted for the completion, --skip-decrypt 1 the\n"
    "decryption of an assembled encrypted upload, kept as its cipher stream, and\n"
    "--key-at-start 1 makes the key pair for encrypted uploads before it listens rather\n"
    "than at the first encrypted completion (benchmarks).\n";

bool ToPort(const char* text, int& port)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Every request keeps the first bytes of its body and form parts (64 KiB
    // each) for its record; memory freed after one request stays for the
    // next, rather than going back to the system and faulting in again on
    // every connection's thread for each slice of an upload.
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    tolv::testserver::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--address")
            options.address = value;
        else if (name == "--port")
            ok = ToPort(value, options.port);
        else if (name == "--tls-port")
            ok = ToPort(value, options.tlsPort);
        else if (name == "--cert")
            options.certFile = value;
        else if (name == "--key")
            options.keyFile = value;
        else if (name == "--root")
            options.root = value;
        else if (name == "--record")
            options.recordDir = value;
        else if (name == "--port2")
            ok = ToPort(value, options.port2);
        else if (name == "--state")
            options.stateDir = value;
        else if (name == "--skip-digest")
            options.skipDigest = std::string(value) == "1";
        else if (name == "--skip-member-files")
            options.skipMemberFiles = std::string(value) == "1";
        else if (name == "--skip-decrypt")
            options.skipDecrypt = std::string(value) == "1";
        else if (name == "--key-at-start")
            options.keyAtStart = std::string(value) == "1";
        else
            ok = false;
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (options.port < 0 && options.tlsPort < 0)
        options.port = 0;
    std::signal(SIGPIPE, SIG_IGN);
    return tolv::testserver::RunServer(options);
}
