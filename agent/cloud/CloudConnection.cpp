#include "agent/cloud/CloudConnection.h"

#include "agent/cloud/CloudProtocol.h"
#include "common/constants/ConfigNames.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "common/websocket/WebsocketStream.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/OwnAddresses.h"
#include "engine/job/EngineThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/thread/thread.hpp>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <shared_mutex>
#include <unistd.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto kStepTimeLimit = std::chrono::seconds(30);
// How long Run waits for its new attempt to be connected.
constexpr auto kConnectWait = std::chrono::milliseconds(2500);

std::string ErrorLine(const char* step, const beast::error_code& error)
{
    return std::string(step) + (step[0] ? " " : "") + std::to_string(error.value()) + " - " + error.message();
}

// The lost-connection errors: the peer reset the connection, or the
// socket timed out or would block.
bool IsLostConnection(const beast::error_code& error)
{
    return error == net::error::connection_reset || error == net::error::timed_out ||
           error == net::error::would_block || error == net::error::try_again ||
           error == beast::error::timeout;
}

std::string DeviceChannel(const std::string& uniqueId)
{
    return uniqueId.empty() ? WideToUtf8(GetLocalMAC(GetLocalIP())) : uniqueId;
}

std::string MachineName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof(name) - 1) == 0 ? std::string(name) : std::string();
}

struct CloudUrl {
    bool tls = false;
    std::string host;
    std::string port = "80";
};

CloudUrl ParseCloudUrl(std::string url)
{
    CloudUrl parsed;
    if (url.rfind("https://", 0) == 0) {
        parsed.tls = true;
        parsed.port = "443";
        url.erase(0, 8);
    } else if (url.rfind("http://", 0) == 0) {
        url.erase(0, 7);
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos) {
        parsed.host = url;
    } else {
        parsed.host = url.substr(0, colon);
        parsed.port = url.substr(colon + 1);
        parsed.port = parsed.port.substr(0, parsed.port.find('/'));
    }
    return parsed;
}

// A JSON text with the values of the named members (at any depth of the
// reply bodies) blanked, for the log.
void BlankMembers(rapidjson::Value& value, const std::set<std::string>& names)
{
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            if (names.count(member.name.GetString()))
                member.value.SetString("");
            else
                BlankMembers(member.value, names);
        }
    } else if (value.IsArray()) {
        for (auto& item : value.GetArray())
            BlankMembers(item, names);
    }
}

void BlankMembers(WValue& value, const std::wstring& name)
{
    if (!value.IsObject())
        return;
    for (auto& member : value.GetObject())
        if (member.name.GetString() == name)
            member.value.SetString(L"");
}

} // namespace

// ---------------------------------------------------------------------------
// One connection attempt: from name resolution to the end of its connection,
// on an I/O context and thread of its own.
class CloudSocketSession : public std::enable_shared_from_this<CloudSocketSession> {
public:
    explicit CloudSocketSession(std::weak_ptr<CCloudConnection> owner)
        : m_owner(std::move(owner)), m_tlsContext(net::ssl::context::tls_client), m_resolver(m_ioc)
    {
    }

    // Builds the streams for the URL and starts the name resolution.
    void Start(const std::string& url)
    {
        const CloudUrl parsed = ParseCloudUrl(url);
        m_isSsl = parsed.tls;
        m_host = parsed.host;
        if (m_isSsl) {
            SSL_CTX* context = m_tlsContext.native_handle();
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
            m_tlsContext.set_options(net::ssl::context::no_compression);
            m_tlsContext.set_default_verify_paths();
            m_tlsContext.set_verify_mode(net::ssl::verify_peer);
            m_tlsContext.set_verify_callback(net::ssl::host_name_verification(m_host));
        }
        m_ws = std::make_unique<CWebsocketStream>(m_ioc.get_executor(), m_isSsl ? &m_tlsContext : nullptr);
        m_resolver.async_resolve(m_host, parsed.port,
                                 [self = shared_from_this()](const beast::error_code& error,
                                                             const tcp::resolver::results_type& results) {
                                     self->OnResolve(error, results);
                                 });
    }

    // The session's I/O thread: runs until the connection's work is done
    // or the context is stopped.
    void RunIo()
    {
        try {
            m_ioc.run();
        } catch (const std::exception& error) {
            LogErrorLine(std::string("cloud connection: ") + error.what());
        }
        std::vector<std::string> unanswered;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_ended = true;
            m_open = false;
        }
        m_stateChanged.notify_all();
        {
            std::lock_guard<std::mutex> lock(m_mapMutex);
            unanswered.assign(m_pages.begin(), m_pages.end());
            m_pages.clear();
        }
        if (std::shared_ptr<CCloudConnection> owner = m_owner.lock())
            owner->SessionEnded(this, unanswered);
    }

    bool IsOpen() const { return m_open; }
    bool IsConnected() const { return m_connected; }
    // Until the service's connect packet or the end of the session, at most
    // bound; true when connected.
    bool WaitConnected(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stateChanged.wait_for(lock, bound, [this] { return m_connected.load() || m_ended; });
        return m_connected;
    }
    bool IsCompletedFirstCommand() const { return m_completedFirstCommand; }
    void Abandon() { m_abandoned = true; }

    // Close handshake with a bounded wait, then the context is stopped.
    void Close()
    {
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            if (!m_ended && m_open) {
                closing = true;
                m_closeDone = false;
                net::post(m_ioc, [self = shared_from_this()] { self->StartClose(); });
                m_stateChanged.wait_for(lock, std::chrono::seconds(1),
                                        [this] { return m_closeDone || m_ended; });
            }
        }
        (void)closing;
        m_ioc.stop();
    }

    // Writes one message as a single text frame; one writer at a time.
    bool Write(const std::string& message)
    {
        std::lock_guard<std::mutex> writer(m_writeMutex);
        auto done = std::make_shared<std::pair<bool, beast::error_code>>(false, beast::error_code());
        std::unique_lock<std::mutex> lock(m_stateMutex);
        if (m_ended || !m_open) {
            LogErrorLine("Write " + std::to_string(static_cast<int>(net::error::not_connected)) +
                         " - not connected");
            return false;
        }
        auto text = std::make_shared<std::string>(message);
        net::post(m_ioc, [self = shared_from_this(), text, done] {
            auto finish = [self, text, done](const beast::error_code& error, std::size_t) {
                {
                    std::lock_guard<std::mutex> lock(self->m_stateMutex);
                    done->first = true;
                    done->second = error;
                }
                self->m_stateChanged.notify_all();
            };
            self->m_ws->Binary(false);
            self->m_ws->AsyncWrite(net::buffer(*text), finish);
        });
        m_stateChanged.wait(lock, [&] { return done->first || m_ended; });
        if (done->first && !done->second)
            return true;
        const beast::error_code error =
            done->first ? done->second : beast::error_code(net::error::operation_aborted);
        lock.unlock();
        LogErrorLine(ErrorLine("Write", error));
        return false;
    }

    // ---- Page requests written on this session ----
    void RecordPage(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        m_pages.insert(uuid);
    }
    void ForgetPage(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        m_pages.erase(uuid);
    }
    bool TakePage(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        return m_pages.erase(uuid) != 0;
    }

    // ---- Keys ----
    void SetPrivateKey(const CryptoPP::InvertibleRSAFunction& key)
    {
        std::unique_lock<std::shared_mutex> lock(m_keyMutex);
        m_previousPrivateKey = m_privateKey;
        m_hasPrevious = m_hasCurrent;
        m_privateKey = key;
        m_hasCurrent = true;
    }
    std::string DecryptCommand(const std::string& text, bool& failed)
    {
        std::shared_lock<std::shared_mutex> lock(m_keyMutex);
        failed = true;
        std::string plain;
        if (m_hasCurrent)
            plain = CloudDecrypt(text, m_privateKey, failed);
        if (failed && m_hasPrevious)
            plain = CloudDecrypt(text, m_previousPrivateKey, failed);
        return failed ? std::string() : plain;
    }
    CryptoPP::RSAFunction GetServerKey()
    {
        std::shared_lock<std::shared_mutex> lock(m_keyMutex);
        return m_serverKey;
    }

    // ---- Remote commands ----
    void RemoveCommand(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        m_commands.erase(uuid);
    }
    void RemoveTrayCommand()
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        for (auto it = m_commands.begin(); it != m_commands.end();) {
            if (it->second->IsTrayCommand())
                it = m_commands.erase(it);
            else
                ++it;
        }
    }
    std::size_t CommandCount()
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        return m_commands.size();
    }

private:
    void StartWebsocketHandshake()
    {
        WebsocketTimeouts limits;
        limits.handshake = kStepTimeLimit;
        limits.idle = WebsocketTimeouts::kNone;
        limits.keepAlivePings = false;
        m_ws->SetTimeouts(limits);
        m_ws->AutoFragment(false);
        m_ws->SetRequestField(beast::http::field::user_agent, CLOUD_USER_AGENT);
        m_ws->AsyncHandshake(
            m_hostAndPort, CLOUD_SOCKET_TARGET,
            [self = shared_from_this()](const beast::error_code& error) { self->OnHandshake(error); });
    }

    beast::tcp_stream& Tcp() { return m_ws->Lowest(); }

    void OnResolve(const beast::error_code& error, const tcp::resolver::results_type& results)
    {
        if (error) {
            LogErrorLine(ErrorLine("OnResolve", error));
            return;
        }
        Tcp().expires_after(kStepTimeLimit);
        Tcp().async_connect(
            results, [](const beast::error_code&, const tcp::endpoint& next) { return MayConnect(next); },
            [self = shared_from_this()](const beast::error_code& connectError,
                                        const tcp::endpoint& endpoint) {
                self->OnConnect(connectError, endpoint);
            });
    }

    // Never one of this agent's own servers, whatever the host's spelling.
    static bool MayConnect(const tcp::endpoint& endpoint)
    {
        const std::string refusal = RefusalOfAddress(*endpoint.data(), false);
        if (refusal.empty())
            return true;
        LogErrorLine("cloud connection: " + refusal + ", not connected");
        return false;
    }

    void OnConnect(const beast::error_code& error, const tcp::endpoint& endpoint)
    {
        if (error) {
            LogErrorLine(ErrorLine("OnConnect", error));
            return;
        }
        // Asio opens its sockets without SOCK_CLOEXEC.
        if (!SetCloseOnExec(Tcp().socket().native_handle())) {
            LogErrorLine(ErrorLine("OnConnect", beast::error_code(errno, boost::system::system_category())));
            return;
        }
        m_hostAndPort = m_host + ":" + std::to_string(endpoint.port());
        if (m_ws->IsTls()) {
            Tcp().expires_after(kStepTimeLimit);
            if (!SSL_set_tlsext_host_name(m_ws->NativeTls(), m_host.c_str())) {
                LogErrorLine("OnSslHandshake - the TLS library refused the server name");
                return;
            }
            m_ws->AsyncTlsHandshake(CWebsocketStream::TlsSide::client,
                                    [self = shared_from_this()](const beast::error_code& tlsError) {
                                        self->OnSslHandshake(tlsError);
                                    });
            return;
        }
        Tcp().expires_never();
        StartWebsocketHandshake();
    }

    void OnSslHandshake(const beast::error_code& error)
    {
        if (error) {
            LogErrorLine(ErrorLine("OnSslHandshake", error));
            return;
        }
        Tcp().expires_never();
        StartWebsocketHandshake();
    }

    void OnHandshake(const beast::error_code& error)
    {
        if (error) {
            LogErrorLine(ErrorLine("OnHandshake", error));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_open = true;
        }
        StartRead();
    }

    void StartRead()
    {
        auto handler = [self = shared_from_this()](const beast::error_code& error, std::size_t) {
            self->OnRead(error);
        };
        m_ws->AsyncRead(m_buffer, handler);
    }

    void StartClose()
    {
        auto handler = [self = shared_from_this()](const beast::error_code&) {
            {
                std::lock_guard<std::mutex> lock(self->m_stateMutex);
                self->m_closeDone = true;
                self->m_open = false;
            }
            self->m_stateChanged.notify_all();
        };
        m_ws->AsyncClose(handler);
    }

    void MarkClosed()
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_open = false;
        }
        m_stateChanged.notify_all();
    }

    void LostConnection()
    {
        m_completedFirstCommand = false;
        m_connected = false;
        // An abandoned attempt no longer speaks for the connection.
        if (m_abandoned)
            return;
        if (std::shared_ptr<CCloudConnection> owner = m_owner.lock()) {
            owner->Notify();
            owner->RunSendTaskbarFrameThread(TASKBAR_FRAME_DISCONNECTED);
        }
    }

    void OnRead(const beast::error_code& error)
    {
        if (error == websocket::error::closed) {
            MarkClosed(); // the layer has answered the service's close
            return;
        }
        if (error) {
            MarkClosed();
            if (IsLostConnection(error))
                LostConnection();
            else if (error != net::error::operation_aborted)
                LogErrorLine(ErrorLine("", error));
            return;
        }
        const std::string message = beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        if (!Dispatch(message))
            return;
        StartRead();
    }

    // False when reading ends.
    bool Dispatch(const std::string& message)
    {
        std::shared_ptr<CCloudConnection> owner = m_owner.lock();
        if (!owner)
            return false;
        switch (ClassifyCloudPacket(message)) {
        case CloudPacket::Open:
            OnOpenPacket(*owner, message.substr(1));
            return true;
        case CloudPacket::Replies:
            OnReplies(*owner, message.substr(3));
            return true;
        case CloudPacket::Command:
            return OnCommand(*owner, message.substr(2));
        case CloudPacket::Connect: {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_connected = true;
        }
            m_stateChanged.notify_all();
            return true;
        case CloudPacket::Other:
            return true;
        }
        return true;
    }

    void OnOpenPacket(CCloudConnection& owner, const std::string& json)
    {
        rapidjson::Document document;
        if (!ParseJson(document, json) || !document.IsObject())
            return;
        auto interval = document.FindMember("pingInterval");
        if (interval == document.MemberEnd())
            return;
        const int milliseconds = JsonValueToInt(interval->value, 0);
        if (milliseconds > 0) // a period of 0 or less would spin
            owner.SetWaitTime(milliseconds);
    }

    void OnReplies(CCloudConnection& owner, const std::string& json)
    {
        rapidjson::Document document;
        if (!ParseJson(document, json) || !document.IsArray())
            return;
        for (rapidjson::Value& element : document.GetArray()) {
            if (!element.IsObject())
                continue;
            auto status = element.FindMember("statusCode");
            if (status == element.MemberEnd() || JsonValueToInt(status->value, 0) / 100 != 2)
                continue;
            auto body = element.FindMember("body");
            if (body == element.MemberEnd() || !body->value.IsObject())
                continue;
            rapidjson::Value& reply = body->value;
            auto success = reply.FindMember("success");
            const bool accepted = success != reply.MemberEnd() && JsonValueToBool(success->value, false);
            auto uuid = reply.FindMember("uuid");
            if (accepted)
                m_completedFirstCommand = true;
            if (uuid == reply.MemberEnd()) {
                if (accepted)
                    OnConnectReply(owner, json, reply);
                continue;
            }
            const std::string requestId = JsonValueToString(uuid->value, std::string());
            if (!TakePage(requestId))
                continue;
            auto value = reply.FindMember("value");
            owner.Answer(requestId, value == reply.MemberEnd()
                                        ? std::string()
                                        : JsonValueToString(value->value, std::string()));
        }
    }

    void OnConnectReply(CCloudConnection& owner, const std::string& json, const rapidjson::Value& reply)
    {
        {
            rapidjson::Document logged;
            if (ParseJson(logged, json)) {
                BlankMembers(logged, {"veri_key", "uniqueCode"});
                LogErrorLine(WriteJson(logged));
            }
        }
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        auto text = [&reply](const char* name) {
            auto member = reply.FindMember(name);
            return member == reply.MemberEnd() ? std::string()
                                               : JsonValueToString(member->value, std::string());
        };
        auto has = [&reply](const char* name) { return reply.HasMember(name); };
        const std::string uniqueId = text("uniqueId");
        const std::string uniqueCode = text("uniqueCode");
        if (!uniqueId.empty()) {
            config->SetUniqueId(uniqueId);
            config->SetTrayUrl(Utf8ToWide(text("url")));
            if (config->GetUniqueId() == uniqueId)
                owner.RunSendTaskbarFrameThread(TASKBAR_FRAME_REGISTERED);
        } else if (!uniqueCode.empty()) {
            const std::wstring userName = config->GetTolvtrayUserName();
            const std::wstring url = Utf8ToWide(text("url"));
            config->SetUniqueId(std::string());
            config->SetUniqueCode(uniqueCode);
            config->SetTrayUrl(url);
            if (std::shared_ptr<CCloudTray> tray = owner.Tray())
                tray->SendShowNumberFrame(userName, url, uniqueCode, false);
            owner.RunSendTaskbarFrameThread(TASKBAR_FRAME_NUMBER);
        }
        if (has("key")) {
            try {
                CryptoPP::RSAFunction key = CEncryption().RSAPublicKeyFromString(text("key"));
                std::unique_lock<std::shared_mutex> lock(m_keyMutex);
                m_serverKey = key;
            } catch (const std::exception& error) {
                // The former key stays and reading goes on.
                LogErrorLine(std::string("cloud service key not read: ") + error.what());
            }
        }
        if (text("event") == "websocket_sync")
            owner.DecSyncCommandCount();
        if (has("veri_key")) {
            config->SetVerifyKey(text("veri_key"));
            if (std::shared_ptr<CCloudTray> tray = owner.Tray())
                tray->GetVerifyKey(config->GetTolvtrayUserName(), config->GetVerifyKey());
        }
        if (has("veri_url"))
            config->SetVerifyKeyUrl(Utf8ToWide(text("veri_url")));
    }

    bool OnCommand(CCloudConnection& owner, const std::string& json)
    {
        rapidjson::Document document;
        if (!ParseJson(document, json) || !document.IsArray())
            return true;
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        const std::string channel = DeviceChannel(config->GetUniqueId());
        auto items = document.GetArray();
        if (items.Size() < 1 || JsonValueToString(items[0], std::string()) != channel || items.Size() < 2)
            return true;
        if (!items[1].IsObject() || !items[1].HasMember("data")) {
            LogErrorLine(json);
            return true;
        }
        const std::string data = JsonValueToString(items[1]["data"], std::string());
        if (data.empty())
            return true;
        bool failed = false;
        const std::string plain = DecryptCommand(data, failed);
        if (failed) {
            LostConnection();
            StartClose();
            return false;
        }
        WDocument command;
        if (plain.empty() || !ParseJson(command, Utf8ToWide(plain)) || !command.IsObject())
            return true;
        {
            WDocument logged;
            logged.CopyFrom(command, logged.GetAllocator());
            BlankMembers(logged, L"param");
            LogErrorLine(WideToUtf8(WriteJson(logged)));
        }
        auto uuidMember = command.FindMember(L"uuid");
        const std::string uuid = uuidMember == command.MemberEnd()
                                     ? std::string()
                                     : JsonValueToString(uuidMember->value, std::string());
        if (uuid.empty())
            return true;
        const std::wstring userName = config->GetTolvtrayUserName();
        std::lock_guard<std::mutex> lock(m_mapMutex);
        if (m_commands.count(uuid))
            return true; // already running
        // Without a runner no command runs.
        const std::shared_ptr<CCloudCommandRunner> runner = owner.Commands();
        if (!runner)
            return true;
        std::weak_ptr<CloudSocketSession> session = weak_from_this();
        std::shared_ptr<CCloudCommand> started =
            runner->Start(userName, Utf8ToWide(plain), [session](const std::string& ended) {
                if (std::shared_ptr<CloudSocketSession> alive = session.lock())
                    alive->RemoveCommand(ended);
            });
        if (started)
            m_commands.emplace(uuid, std::move(started));
        return true;
    }

    std::weak_ptr<CCloudConnection> m_owner;
    net::io_context m_ioc;
    net::ssl::context m_tlsContext;
    tcp::resolver m_resolver;
    std::unique_ptr<CWebsocketStream> m_ws; // TLS when m_isSsl
    beast::flat_buffer m_buffer;
    std::string m_host;
    std::string m_hostAndPort;
    bool m_isSsl = false;

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_ended = false;
    bool m_closeDone = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_completedFirstCommand{false};
    std::atomic<bool> m_abandoned{false};
    std::mutex m_writeMutex;

    std::shared_mutex m_keyMutex;
    CryptoPP::InvertibleRSAFunction m_privateKey;
    CryptoPP::InvertibleRSAFunction m_previousPrivateKey;
    bool m_hasCurrent = false;
    bool m_hasPrevious = false;
    CryptoPP::RSAFunction m_serverKey;

    std::mutex m_mapMutex;
    std::map<std::string, std::shared_ptr<CCloudCommand>> m_commands;
    std::set<std::string> m_pages;
};

// ---------------------------------------------------------------------------

CCloudConnection::CCloudConnection(Hooks hooks, std::shared_ptr<CCloudTray> tray,
                                   std::shared_ptr<CCloudCommandRunner> commands)
    : m_hooks(std::move(hooks))
{
    SetTray(std::move(tray));
    SetCommandRunner(std::move(commands));
}

namespace {

// Joins the thread unless it is the caller's own, which is let go instead.
void JoinOrLetGo(std::shared_ptr<boost::thread>& thread)
{
    if (!JoinEngineThread(thread) && thread && thread->joinable())
        thread->detach();
    thread.reset();
}

} // namespace

CCloudConnection::~CCloudConnection()
{
    Terminate();
    std::lock_guard<std::mutex> lock(m_frameStartMutex);
    JoinOrLetGo(m_frameThread);
}

void CCloudConnection::SetTray(std::shared_ptr<CCloudTray> tray)
{
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    m_tray = std::move(tray);
}

void CCloudConnection::SetCommandRunner(std::shared_ptr<CCloudCommandRunner> commands)
{
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    m_commands = std::move(commands);
}

std::shared_ptr<CCloudTray> CCloudConnection::Tray()
{
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    return m_tray;
}

std::shared_ptr<CCloudCommandRunner> CCloudConnection::Commands()
{
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    return m_commands;
}

std::shared_ptr<CloudSocketSession> CCloudConnection::CurrentSession()
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session;
}

void CCloudConnection::SessionEnded(const CloudSocketSession* session,
                                    const std::vector<std::string>& unanswered)
{
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (m_session.get() == session)
            m_session.reset();
    }
    if (!unanswered.empty() && m_hooks.unanswered)
        m_hooks.unanswered(unanswered);
}

bool CCloudConnection::Run()
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
    if (m_finalize || m_terminate)
        return false;
    const std::string host = CTolvagentConfig::Instance()->GetHost();
    if (host.empty())
        return false;
    if (std::shared_ptr<CloudSocketSession> current = CurrentSession()) {
        const bool open = current->IsOpen();
        if (open && current->IsCompletedFirstCommand())
            return false;
        if (open && !current->IsConnected())
            return false; // an attempt is under way
        // Stale: never acknowledged, or no longer open. It is closed, and
        // its later errors no longer speak for the connection.
        current->Abandon();
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            if (m_session == current)
                m_session.reset();
        }
        current->Close();
    }
    m_syncCommandCount = 0;
    auto session = std::make_shared<CloudSocketSession>(weak_from_this());
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_session = session;
    }
    session->Start(host);
    std::shared_ptr<boost::thread> thread = StartEngineThread("cloud-io", [session] { session->RunIo(); });
    if (!thread) {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (m_session == session)
            m_session.reset();
        return false;
    }
    {
        // Threads of ended attempts are let go of as they finish.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        std::vector<std::shared_ptr<boost::thread>> running;
        for (std::shared_ptr<boost::thread>& earlier : m_ioThreads)
            if (!earlier->try_join_for(boost::chrono::milliseconds(0)))
                running.push_back(std::move(earlier));
        running.push_back(thread);
        m_ioThreads.swap(running);
    }
    // The service's connect packet ends the wait; a stop closes the session,
    // whose end ends it too.
    if (!session->WaitConnected(kConnectWait) || CurrentSession() != session)
        return false;
    std::lock_guard<std::mutex> lock(m_syncStartMutex);
    // Joined by Terminate before the connection goes.
    if (!m_syncThread && !m_terminate)
        m_syncThread = StartEngineThread("cloud-sync", [this] { SyncCommand(); });
    return true;
}

bool CCloudConnection::SendFirstCommand()
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    CloudDeviceAnnouncement device;
    device.deviceId = config->GetUniqueId();
    device.channel = DeviceChannel(device.deviceId);
    device.host = config->GetHost();
    device.ip = WideToUtf8(GetLocalIP());
    device.macAddress = WideToUtf8(GetLocalMAC(GetLocalIP()));
    device.ssl = config->IsSsl();
    device.port = m_hooks.localPort ? m_hooks.localPort(device.ssl) : std::string();
    device.origPath = WideToUtf8(config->GetOrigPath());
    device.destPath = WideToUtf8(config->GetDestPath());
    device.hostName = MachineName();
    device.processor = GetCpuModel();
    device.platform64Bit = sizeof(void*) == 8;
    device.agentVersion = WideToUtf8(TOLVANE_VERSION);
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    CEncryption encryption;
    try {
        if (!encryption.CreateRSAKey(privateKey, publicKey))
            return false;
        device.publicKey = encryption.RSAPublicKeyToString(publicKey);
    } catch (const std::exception& error) {
        LogErrorLine(std::string("cloud key pair not made: ") + error.what());
        return false;
    }
    const std::string event = CloudConnectEvent(device);
    LogErrorLine(event + " ");
    std::shared_ptr<CloudSocketSession> session = SessionForWrite();
    if (!session || !session->Write(BuildCloudEnvelope(event)))
        return false;
    session->SetPrivateKey(privateKey);
    std::lock_guard<std::mutex> lock(m_publicKeyMutex);
    m_publicKeyString = device.publicKey;
    return true;
}

void CCloudConnection::Terminate()
{
    m_terminate = true;
    m_terminateFrame = true;
    {
        std::lock_guard<std::mutex> lock(m_frameWaitMutex);
    }
    m_frameWake.notify_all();
    Notify();
    {
        std::lock_guard<std::mutex> lock(m_syncStartMutex);
        JoinOrLetGo(m_syncThread);
    }
    Close();
    std::vector<std::shared_ptr<boost::thread>> ioThreads;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        ioThreads.swap(m_ioThreads);
    }
    for (std::shared_ptr<boost::thread>& thread : ioThreads)
        JoinOrLetGo(thread);
}

void CCloudConnection::Close()
{
    if (std::shared_ptr<CloudSocketSession> session = CurrentSession())
        session->Close();
}

void CCloudConnection::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_syncWaitMutex);
        m_syncWakePending = true;
    }
    m_syncWake.notify_all();
}

void CCloudConnection::SetWaitTime(int milliseconds)
{
    if (milliseconds > 0)
        m_waitTime = milliseconds;
}

bool CCloudConnection::IsReady()
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    return session && session->IsOpen() && session->IsConnected() && session->IsCompletedFirstCommand();
}

std::size_t CCloudConnection::RunningCommandCount()
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    return session ? session->CommandCount() : 0;
}

void CCloudConnection::SyncCommand()
{
    int period = m_waitTime;
    while (!m_terminate) {
        {
            std::shared_ptr<CloudSocketSession> session = CurrentSession();
            const bool open = session && session->IsOpen();
            if (!open)
                period = 1000;
            std::unique_lock<std::mutex> lock(m_syncWaitMutex);
            m_syncWake.wait_for(lock, std::chrono::milliseconds(period),
                                [this] { return m_syncWakePending || m_terminate; });
            m_syncWakePending = false;
        }
        if (m_terminate)
            break;
        std::shared_ptr<CloudSocketSession> session = CurrentSession();
        if (session && session->IsOpen() && session->IsCompletedFirstCommand() && session->IsConnected()) {
            if (m_syncCommandCount > 5) {
                Close();
                RunSendTaskbarFrameThread(TASKBAR_FRAME_DISCONNECTED);
                continue;
            }
            const std::string uniqueId = CTolvagentConfig::Instance()->GetUniqueId();
            if (session->Write(BuildCloudEnvelope(CloudSyncEvent(DeviceChannel(uniqueId), uniqueId))))
                ++m_syncCommandCount;
            period = m_waitTime;
            continue;
        }
        if (Run())
            SendFirstCommand();
        else
            period = 1000;
    }
}

std::shared_ptr<CloudSocketSession> CCloudConnection::SessionForWrite()
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    if (!session) {
        Run();
        session = CurrentSession();
    }
    return session;
}

bool CCloudConnection::Write(const std::string& eventJson)
{
    std::shared_ptr<CloudSocketSession> session = SessionForWrite();
    if (!session)
        return false;
    const std::string message = BuildCloudEnvelope(eventJson);
    for (int attempt = 0; attempt < 4; ++attempt)
        if (session->Write(message))
            return true;
    return false;
}

bool CCloudConnection::SendEvent(const std::string& event, const std::string& requestId,
                                 const std::map<std::string, std::string>& data)
{
    auto value = [&data](const char* name) {
        auto found = data.find(name);
        return found == data.end() ? std::string() : found->second;
    };
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::string uniqueId = config->GetUniqueId();
    std::string json;
    if (event == "register") {
        if (!uniqueId.empty())
            return false; // already linked
        const CryptoPP::RSAFunction serverKey = GetServerKey();
        if (!CEncryption().ValidateRSAPublicKey(serverKey))
            return false; // no key from the service yet
        const std::string encrypted = CloudEncrypt(
            CloudRegistrationData(value("id"), value("password"), value("uniqueCode")), serverKey);
        json = CloudRegisterEvent(requestId, WideToUtf8(GetLocalMAC(GetLocalIP())), uniqueId, encrypted);
    } else if (event == "cancelRegister") {
        json = CloudCancelRegisterEvent(requestId, WideToUtf8(GetLocalMAC(GetLocalIP())));
    } else if (event == "check_device") {
        json = CloudCheckDeviceEvent(requestId, uniqueId, value("user"), value("password"));
    } else if (event == "get_devices") {
        json = CloudGetDevicesEvent(requestId, uniqueId);
    } else if (event == "get_uploadurl") {
        json = CloudGetUploadUrlEvent(requestId, uniqueId, value("group"), value("name"));
    } else if (event == "get_objectstorage") {
        json = CloudGetObjectStorageEvent(requestId, uniqueId, value("group"), value("name"));
    } else if (event == "disconnect") {
        json = CloudDisconnectEvent(requestId, uniqueId);
        LogErrorLine(json + " ");
    } else if (event == "newfile") {
        return Write(CloudNewFileEvent(requestId, uniqueId, value("scheduleId")));
    } else {
        LogErrorLine("cloud event not known: " + event);
        return false;
    }
    std::shared_ptr<CloudSocketSession> session = SessionForWrite();
    if (!session)
        return false;
    // Recorded before the write: the answer may come at once.
    session->RecordPage(requestId);
    if (session->Write(BuildCloudEnvelope(json)))
        return true;
    session->ForgetPage(requestId);
    return false;
}

std::string CCloudConnection::GetPublicKeyString()
{
    std::lock_guard<std::mutex> lock(m_publicKeyMutex);
    return m_publicKeyString;
}

std::wstring CCloudConnection::DecryptText(const std::string& base64Text)
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    if (!session)
        return std::wstring();
    bool failed = false;
    const std::string plain = session->DecryptCommand(base64Text, failed);
    return failed ? std::wstring() : Utf8ToWide(plain);
}

CryptoPP::RSAFunction CCloudConnection::GetServerKey()
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    return session ? session->GetServerKey() : CryptoPP::RSAFunction();
}

bool CCloudConnection::GetServerKey(CryptoPP::RSAFunction& key)
{
    std::shared_ptr<CloudSocketSession> session = CurrentSession();
    if (!session)
        return false;
    key = session->GetServerKey();
    return true;
}

void CCloudConnection::RemoveCommand(const std::string& uuid)
{
    if (std::shared_ptr<CloudSocketSession> session = CurrentSession())
        session->RemoveCommand(uuid);
}

void CCloudConnection::RemoveTrayCommand()
{
    if (std::shared_ptr<CloudSocketSession> session = CurrentSession())
        session->RemoveTrayCommand();
}

void CCloudConnection::Answer(const std::string& uuid, const std::string& value)
{
    if (m_hooks.answer)
        m_hooks.answer(uuid, value);
}

void CCloudConnection::RunSendTaskbarFrameThread(eTaskBarFrameType frame)
{
    std::lock_guard<std::mutex> lock(m_frameStartMutex);
    if (m_frameThread) {
        m_terminateFrame = true;
        {
            std::lock_guard<std::mutex> waitLock(m_frameWaitMutex);
        }
        m_frameWake.notify_all();
        JoinOrLetGo(m_frameThread);
    }
    if (m_terminate)
        return;
    m_terminateFrame = false;
    // Joined by the next frame or by the destructor.
    m_frameThread = StartEngineThread("cloud-frame", [this, frame] { SendTaskbarFrame(frame); });
}

void CCloudConnection::WaitFrame(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(m_frameWaitMutex);
    m_frameWake.wait_for(lock, time, [this] { return m_terminate || m_terminateFrame; });
}

void CCloudConnection::SendTaskbarFrame(eTaskBarFrameType frame)
{
    if (frame != TASKBAR_FRAME_NUMBER)
        WaitFrame(std::chrono::seconds(3));
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::wstring userName = config->GetTolvtrayUserName();
    while (!m_terminate && !m_terminateFrame) {
        const std::string uniqueId = config->GetUniqueId();
        const std::string uniqueCode = config->GetUniqueCode();
        // Without a tray nothing is shown, and the frame waits as for a
        // tray that did not show it.
        const std::shared_ptr<CCloudTray> tray = Tray();
        bool shown = false;
        if (frame == TASKBAR_FRAME_REGISTERED) {
            shown = tray && tray->SendShowRegistered(userName, config->GetTrayUrl());
        } else if (frame == TASKBAR_FRAME_NUMBER) {
            if (!uniqueId.empty() || uniqueCode.empty())
                return;
            shown = tray && tray->SendShowNumberFrame(userName, config->GetTrayUrl(), uniqueCode, true);
        } else if (frame == TASKBAR_FRAME_DISCONNECTED) {
            if (uniqueId.empty())
                return;
            shown = tray && tray->SendShowDisconnectServer(userName);
        } else {
            return;
        }
        if (shown)
            return;
        WaitFrame(std::chrono::milliseconds(500));
    }
}
