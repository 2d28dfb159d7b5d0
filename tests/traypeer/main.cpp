// A stand-in for the tray program in the agent's tests, built as
// "tolvtray.bin" into a folder of its own (the agent recognises the tray by
// that name in the process table). Environment:
//   TOLV_FAKE_TRAY_RECORD  file that gets its pid, arguments, signal
//                          dispositions and signal mask, one "name=value" a
//                          line; every connection and message it reads is
//                          appended to the file of that name + ".messages"
//                          ("<connection>\tUA <user agent>", then
//                          "<connection>\t<message>" lines)
//   TOLV_FAKE_TRAY_PEM     certificate and key: serve the tray's TLS 1.2
//                          WebSocket on a free loopback port and write that
//                          port to the port file in the agent folder (argv[1])
//   TOLV_FAKE_TRAY_PORT    the port to listen on (default: a free one)
//   TOLV_FAKE_TRAY_REPLY   the answer to every message (default "true");
//                          "terminate" is always answered "true" and ends it
//   TOLV_FAKE_TRAY_SCRIPT  a folder read at each message: "reply.<action>"
//                          replaces the answer to that action; for a message
//                          with a "uuid", the lines of the file named by the
//                          uuid are sent after the answer, each one message,
//                          where "!close" closes the connection and "!reset"
//                          resets it
// Without a certificate it waits for SIGTERM.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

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
    out << "pid=" << ::getpid() << "\n"
        << "argc=" << argc << "\n";
    for (int i = 0; i < argc; ++i)
        out << "arg" << i << "=" << argv[i] << "\n";
    out << "hup=" << Disposition(SIGHUP) << "\n"
        << "chld=" << Disposition(SIGCHLD) << "\n";
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    bool empty = true;
    for (int s = 1; s < 32; ++s)
        empty = empty && !sigismember(&blocked, s);
    out << "mask=" << (empty ? "empty" : "blocked") << "\n";
    out.close();
    std::rename((file + ".part").c_str(), file.c_str());
}

std::mutex g_logMutex;

void LogLine(int connection, const std::string& text)
{
    const std::string file = Env("TOLV_FAKE_TRAY_RECORD");
    if (file.empty())
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::ofstream out(file + ".messages", std::ios::app);
    out << connection << "\t" << text << "\n";
}

// The text of a JSON string member (no escapes in what the tests send).
std::string Member(const std::string& message, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const std::string::size_type start = message.find(key);
    if (start == std::string::npos)
        return "";
    const std::string::size_type end = message.find('"', start + key.size());
    return end == std::string::npos ? "" : message.substr(start + key.size(), end - start - key.size());
}

bool ReadFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return true;
}

using Stream = websocket::stream<beast::ssl_stream<tcp::socket>>;

// Serves one connection until it ends; true when "terminate" came.
bool ServeConnection(tcp::socket socket, ssl::context& tls, int number)
{
    const std::string script = Env("TOLV_FAKE_TRAY_SCRIPT");
    const std::string defaultAnswer =
        Env("TOLV_FAKE_TRAY_REPLY").empty() ? "true" : Env("TOLV_FAKE_TRAY_REPLY");
    Stream stream(std::move(socket), tls);
    stream.next_layer().handshake(ssl::stream_base::server);
    beast::flat_buffer upgradeBuffer;
    beast::http::request<beast::http::string_body> upgrade;
    beast::http::read(stream.next_layer(), upgradeBuffer, upgrade);
    LogLine(number, "UA " + std::string(upgrade[beast::http::field::user_agent]));
    stream.accept(upgrade);
    for (;;) {
        beast::flat_buffer buffer;
        beast::error_code error;
        stream.read(buffer, error);
        if (error)
            return false;
        const std::string message = beast::buffers_to_string(buffer.data());
        LogLine(number, message);
        const std::string action = Member(message, "action");
        const bool terminate = action == "terminate";
        std::string answer = defaultAnswer;
        if (terminate)
            answer = "true";
        else if (!script.empty())
            ReadFile(script + "/reply." + action, answer);
        stream.binary(action == "sendImage" || action == "sendPreview");
        stream.write(asio::buffer(answer));
        if (terminate) {
            stream.read(buffer, error); // the client's close
            return true;
        }
        std::string late;
        const std::string uuid = Member(message, "uuid");
        if (script.empty() || uuid.empty() || !ReadFile(script + "/" + uuid, late))
            continue;
        std::istringstream lines(late);
        std::string line;
        stream.text(true);
        while (std::getline(lines, line)) {
            if (line == "!close") {
                stream.close(websocket::close_code::normal);
                for (;;) { // until the client's close answer ends the read
                    stream.read(buffer, error);
                    if (error)
                        return false;
                }
            }
            if (line == "!reset") {
                struct linger hard {
                    1, 0
                };
                auto& raw = beast::get_lowest_layer(stream);
                ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                raw.close(error);
                return false;
            }
            stream.write(asio::buffer(line));
        }
    }
}

void Serve(const std::string& pem, const std::string& portFile)
{
    asio::io_context context;
    ssl::context tls(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.use_certificate_chain_file(pem);
    tls.use_private_key_file(pem, ssl::context::pem);
    const std::string fixedPort = Env("TOLV_FAKE_TRAY_PORT");
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                  fixedPort.empty() ? 0 : std::stoi(fixedPort)));
    {
        std::ofstream port(portFile + ".part");
        port << acceptor.local_endpoint().port();
    }
    std::rename((portFile + ".part").c_str(), portFile.c_str());
    std::atomic<int> connections{0};
    for (;;) {
        tcp::socket socket(context);
        acceptor.accept(socket);
        const int number = ++connections;
        std::thread([socket = std::move(socket), &tls, number, portFile]() mutable {
            bool terminate = false;
            try {
                terminate = ServeConnection(std::move(socket), tls, number);
            } catch (const std::exception&) {
                // A client that failed the handshake (a wrong pin) or went.
            }
            if (terminate) {
                ::unlink(portFile.c_str());
                LogLine(number, "terminated");
                ::_exit(0);
            }
        }).detach();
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
