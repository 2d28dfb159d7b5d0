#include "tests/agent/cloud/FakeCloudService.h"

#include "tests/support/TestCertificates.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace tolv::test {
namespace {

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Unbase64(std::string text)
{
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r')
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return std::string();
    std::size_t size = static_cast<std::size_t>(n);
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=')
        --size;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=')
        --size;
    out.resize(size);
    return out;
}

std::string EventName(const std::string& data)
{
    rapidjson::Document document;
    document.Parse(data.c_str());
    if (!document.IsObject() || !document.HasMember("event") || !document["event"].IsString())
        return std::string();
    return document["event"].GetString();
}

} // namespace

std::string EnvelopeData(const std::string& message)
{
    if (message.rfind("420[", 0) != 0)
        return std::string();
    rapidjson::Document document;
    document.Parse(message.c_str() + 3);
    if (!document.IsArray() || document.Size() < 2 || !document[1].IsObject() || !document[1].HasMember("data"))
        return std::string();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document[1]["data"].Accept(writer);
    return buffer.GetString();
}

struct FakeCloudService::State : std::enable_shared_from_this<FakeCloudService::State> {
    struct Connection {
        std::unique_ptr<websocket::stream<beast::tcp_stream>> plain;
        std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> tls;
        beast::flat_buffer buffer;
        std::deque<std::shared_ptr<std::string>> outgoing;
        bool open = false;
    };

    net::io_context ioc;
    net::ssl::context tlsContext{net::ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    bool tls = false;
    std::thread thread;
    EVP_PKEY* key = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Script script;
    std::vector<std::string> messages;
    int connections = 0;
    std::string target, host, userAgent;
    std::shared_ptr<Connection> newest;

    ~State()
    {
        if (key)
            EVP_PKEY_free(key);
    }

    template <typename Socket>
    void Accept(std::shared_ptr<Connection> connection, Socket& socket)
    {
        auto request = std::make_shared<beast::http::request<beast::http::string_body>>();
        auto self = shared_from_this();
        beast::http::async_read(socket.next_layer(), connection->buffer, *request,
                                [self, connection, request, &socket](const beast::error_code& error, std::size_t) {
                                    if (error)
                                        return;
                                    {
                                        std::lock_guard<std::mutex> lock(self->mutex);
                                        self->target = std::string(request->target());
                                        self->host = std::string((*request)[beast::http::field::host]);
                                        self->userAgent = std::string((*request)[beast::http::field::user_agent]);
                                    }
                                    socket.async_accept(*request, [self, connection](const beast::error_code& acceptError) {
                                        if (!acceptError)
                                            self->Opened(connection);
                                    });
                                });
    }

    void Opened(std::shared_ptr<Connection> connection)
    {
        Script current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
            newest = connection;
            connection->open = true;
            current = script;
        }
        changed.notify_all();
        if (!current.openPacket.empty())
            Queue(connection, current.openPacket);
        if (current.sendConnect)
            Queue(connection, "40");
        connection->buffer.consume(connection->buffer.size());
        Read(connection);
    }

    void Read(std::shared_ptr<Connection> connection)
    {
        auto self = shared_from_this();
        auto handler = [self, connection](const beast::error_code& error, std::size_t) {
            if (error) {
                connection->open = false;
                return;
            }
            const std::string text = beast::buffers_to_string(connection->buffer.data());
            connection->buffer.consume(connection->buffer.size());
            self->Received(connection, text);
            self->Read(connection);
        };
        if (connection->tls)
            connection->tls->async_read(connection->buffer, handler);
        else
            connection->plain->async_read(connection->buffer, handler);
    }

    void Received(const std::shared_ptr<Connection>& connection, const std::string& text)
    {
        Script current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(text);
            current = script;
        }
        changed.notify_all();
        const std::string event = EventName(EnvelopeData(text));
        if (event == "websocket_connect" && current.answerAnnouncement) {
            Queue(connection, "430[{\"statusCode\":200,\"headers\":{},\"body\":{\"success\":true,\"key\":\"" +
                                  PublicKeyText() + "\"" +
                                  (current.announcementExtra.empty() ? "" : "," + current.announcementExtra) + "}}]");
        } else if (event == "websocket_sync" && current.answerSync) {
            Queue(connection,
                  "430[{\"statusCode\":200,\"headers\":{},\"body\":{\"success\":true,\"event\":\"websocket_sync\"}}]");
        }
    }

    // On the I/O thread: one write at a time per connection.
    void Queue(const std::shared_ptr<Connection>& connection, const std::string& text)
    {
        connection->outgoing.push_back(std::make_shared<std::string>(text));
        if (connection->outgoing.size() == 1)
            WriteNext(connection);
    }

    void WriteNext(std::shared_ptr<Connection> connection)
    {
        if (connection->outgoing.empty())
            return;
        auto self = shared_from_this();
        auto text = connection->outgoing.front();
        auto handler = [self, connection, text](const beast::error_code&, std::size_t) {
            connection->outgoing.pop_front();
            self->WriteNext(connection);
        };
        if (connection->tls) {
            connection->tls->text(true);
            connection->tls->async_write(net::buffer(*text), handler);
        } else {
            connection->plain->text(true);
            connection->plain->async_write(net::buffer(*text), handler);
        }
    }

    void StartAccept()
    {
        auto self = shared_from_this();
        acceptor.async_accept([self](const beast::error_code& error, tcp::socket socket) {
            if (error)
                return;
            auto connection = std::make_shared<Connection>();
            if (self->tls) {
                connection->tls = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(
                    beast::tcp_stream(std::move(socket)), self->tlsContext);
                connection->tls->next_layer().async_handshake(
                    net::ssl::stream_base::server, [self, connection](const beast::error_code& tlsError) {
                        if (!tlsError)
                            self->Accept(connection, *connection->tls);
                    });
            } else {
                connection->plain =
                    std::make_unique<websocket::stream<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)));
                self->Accept(connection, *connection->plain);
            }
            self->StartAccept();
        });
    }

    std::string PublicKeyText() const
    {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key, &der);
        std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        return Base64(bytes);
    }
};

FakeCloudService::FakeCloudService(bool tls, Script script) : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.tls = tls;
    state.script = std::move(script);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048);
    EVP_PKEY_keygen(context, &state.key);
    EVP_PKEY_CTX_free(context);
    if (tls) {
        state.tlsContext.use_certificate_chain_file(TestCa().certFile);
        state.tlsContext.use_private_key_file(TestCa().keyFile, net::ssl::context::pem);
    }
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.2"), 0);
    state.acceptor.open(endpoint.protocol());
    state.acceptor.set_option(net::socket_base::reuse_address(true));
    state.acceptor.bind(endpoint);
    state.acceptor.listen();
    state.StartAccept();
    state.thread = std::thread([&state] { state.ioc.run(); });
}

FakeCloudService::~FakeCloudService()
{
    m_state->ioc.stop();
    m_state->thread.join();
}

int FakeCloudService::Port() const
{
    return m_state->acceptor.local_endpoint().port();
}

std::string FakeCloudService::Url() const
{
    return std::string(m_state->tls ? "https" : "http") + "://127.0.0.2:" + std::to_string(Port());
}

void FakeCloudService::SetScript(Script script)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->script = std::move(script);
}

std::vector<std::string> FakeCloudService::Messages() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->messages;
}

std::vector<std::string> FakeCloudService::Events(const std::string& name) const
{
    std::vector<std::string> events;
    for (const std::string& message : Messages()) {
        const std::string data = EnvelopeData(message);
        if (EventName(data) == name)
            events.push_back(data);
    }
    return events;
}

bool FakeCloudService::WaitFor(const std::function<bool()>& condition) const
{
    // Generous: the whole agent program starts behind some of these waits,
    // and a loaded two-core machine makes that slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int FakeCloudService::Connections() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->connections;
}

std::string FakeCloudService::UpgradeTarget() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->target;
}

std::string FakeCloudService::UpgradeHost() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->host;
}

std::string FakeCloudService::UpgradeUserAgent() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->userAgent;
}

void FakeCloudService::Send(const std::string& text)
{
    std::shared_ptr<State> state = m_state;
    net::post(state->ioc, [state, text] {
        std::shared_ptr<State::Connection> connection;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            connection = state->newest;
        }
        if (connection)
            state->Queue(connection, text);
    });
}

void FakeCloudService::CloseNewest()
{
    std::shared_ptr<State> state = m_state;
    net::post(state->ioc, [state] {
        std::shared_ptr<State::Connection> connection;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            connection = state->newest;
        }
        if (!connection)
            return;
        auto done = [connection](const beast::error_code&) {};
        if (connection->tls)
            connection->tls->async_close(websocket::close_code::normal, done);
        else
            connection->plain->async_close(websocket::close_code::normal, done);
    });
}

void FakeCloudService::ResetNewest()
{
    std::shared_ptr<State> state = m_state;
    net::post(state->ioc, [state] {
        std::shared_ptr<State::Connection> connection;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            connection = state->newest;
        }
        if (!connection)
            return;
        tcp::socket& socket = connection->tls ? beast::get_lowest_layer(*connection->tls).socket()
                                              : beast::get_lowest_layer(*connection->plain).socket();
        beast::error_code ignored;
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    });
}

std::string FakeCloudService::PublicKeyText() const
{
    return m_state->PublicKeyText();
}

std::string FakeCloudService::EncryptFor(const std::string& agentKeyText, const std::string& plain) const
{
    const std::string der = Unbase64(agentKeyText);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* agentKey = d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der.size()));
    if (!agentKey)
        return std::string();
    std::string cipher;
    for (std::size_t at = 0; at < plain.size() || (at == 0 && plain.empty()); at += 214) {
        const std::string piece = plain.substr(at, 214);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(agentKey, nullptr);
        EVP_PKEY_encrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        std::size_t length = 0;
        EVP_PKEY_encrypt(context, nullptr, &length, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        std::string block(length, '\0');
        EVP_PKEY_encrypt(context, reinterpret_cast<unsigned char*>(&block[0]), &length,
                         reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        block.resize(length);
        cipher += block;
        EVP_PKEY_CTX_free(context);
        if (plain.empty())
            break;
    }
    EVP_PKEY_free(agentKey);
    return Base64(cipher);
}

std::string FakeCloudService::Decrypt(const std::string& base64, bool& failed) const
{
    failed = true;
    const std::string cipher = Unbase64(base64);
    if (cipher.empty() || cipher.size() % 256 != 0)
        return std::string();
    std::string plain;
    for (std::size_t at = 0; at < cipher.size(); at += 256) {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_state->key, nullptr);
        EVP_PKEY_decrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        std::string block(256, '\0');
        std::size_t length = block.size();
        const int ok = EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(&block[0]), &length,
                                        reinterpret_cast<const unsigned char*>(cipher.data() + at), 256);
        EVP_PKEY_CTX_free(context);
        if (ok != 1)
            return std::string();
        plain.append(block.data(), length);
    }
    failed = false;
    return plain;
}

} // namespace tolv::test
