// A stand-in for the tray program in the agent's tests, built as
// "tolvtray.bin" into a folder of its own (the agent recognises the tray by
// that name in the process table). Environment:
//   TOLV_FAKE_TRAY_RECORD  file that gets its pid, arguments, signal
//                          dispositions and signal mask, one "name=value" a line
//   TOLV_FAKE_TRAY_PEM     certificate and key: serve the tray's TLS 1.2
//                          WebSocket on a free loopback port and write that
//                          port to the port file in the agent folder (argv[1])
//   TOLV_FAKE_TRAY_REPLY   the answer to every message (default "true");
//                          "terminate" is always answered "true" and ends it
// Without a certificate it waits for SIGTERM.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

const char* Disposition(int signal)
{
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_IGN ? "ignore" : "default";
}

void Record(int argc, char** argv)
{
    const std::string file = Env("TOLV_FAKE_TRAY_RECORD");
    if (file.empty())
        return;
    std::ofstream out(file + ".part");
    out << "pid=" << ::getpid() << "\n" << "argc=" << argc << "\n";
    for (int i = 0; i < argc; ++i)
        out << "arg" << i << "=" << argv[i] << "\n";
    out << "hup=" << Disposition(SIGHUP) << "\n" << "chld=" << Disposition(SIGCHLD) << "\n";
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    sigset_t none;
    sigemptyset(&none);
    bool empty = true;
    for (int s = 1; s < 32; ++s)
        empty = empty && !sigismember(&blocked, s);
    out << "mask=" << (empty ? "empty" : "blocked") << "\n";
    out.close();
    std::rename((file + ".part").c_str(), file.c_str());
}

void Serve(const std::string& pem, const std::string& portFile)
{
    asio::io_context context;
    ssl::context tls(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.use_certificate_chain_file(pem);
    tls.use_private_key_file(pem, ssl::context::pem);
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    {
        std::ofstream port(portFile + ".part");
        port << acceptor.local_endpoint().port();
    }
    std::rename((portFile + ".part").c_str(), portFile.c_str());
    const std::string answer = Env("TOLV_FAKE_TRAY_REPLY").empty() ? "true" : Env("TOLV_FAKE_TRAY_REPLY");
    for (;;) {
        tcp::socket socket(context);
        acceptor.accept(socket);
        bool terminate = false;
        try {
            websocket::stream<beast::ssl_stream<tcp::socket>> stream(std::move(socket), tls);
            stream.next_layer().handshake(ssl::stream_base::server);
            stream.accept();
            beast::flat_buffer buffer;
            stream.read(buffer);
            const std::string message = beast::buffers_to_string(buffer.data());
            terminate = message.find("\"terminate\"") != std::string::npos;
            stream.text(true);
            stream.write(asio::buffer(terminate ? std::string("true") : answer));
            beast::flat_buffer rest;
            beast::error_code error;
            stream.read(rest, error);  // the client's close
        } catch (const std::exception&) {
            // A client that failed the handshake (a wrong pin): next one.
        }
        if (terminate) {
            ::unlink(portFile.c_str());
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Record(argc, argv);
    const std::string pem = Env("TOLV_FAKE_TRAY_PEM");
    if (!pem.empty() && argc > 5) {
        const std::string user = argv[5];
        Serve(pem, std::string(argv[1]) + "/" + (user.empty() ? "trayport" : user));
        return 0;
    }
    for (;;)
        ::pause();
}
