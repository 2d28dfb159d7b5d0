#include "agent/traylink/WebsocketTrayClient.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayCertificate.h"
#include "agent/traylink/TrayCommandMaps.h"
#include "agent/traylink/WebsocketSession.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>

TrayClientSettings AgentTrayClientSettings()
{
    TrayClientSettings settings;
    settings.trayPort = [](const std::wstring& userName) {
        return CTolvtrayManager::Instance()->GetTolvtrayPort(userName, false);
    };
    settings.certificatePath = [] { return AgentTrayCertificatePath(); };
    settings.verifyKey = [] { return CTolvagentConfig::Instance()->GetVerifyKey(); };
    settings.askResume = [](const std::string& payload) {
        CTolvtrayManager::Instance()->HandAskResumeAnswer(payload);
    };
    settings.onTrayGone = [] { CWebsocketSailsClient::Instance()->RemoveTrayCommand(); };
    settings.stopped = [] { return CTolvtrayManager::WaitsEnded(); };
    return settings;
}

CWebsocketTrayClient::CWebsocketTrayClient() : CWebsocketTrayClient(AgentTrayClientSettings()) {}

CWebsocketTrayClient::CWebsocketTrayClient(TrayClientSettings settings) : m_settings(std::move(settings)) {}

CWebsocketTrayClient::~CWebsocketTrayClient()
{
    Finalize(true);
}

void CWebsocketTrayClient::FreeInstance(bool finalize)
{
    std::shared_ptr<CWebsocketTrayClient> client = CurrentInstance();
    if (client)
        client->Finalize(finalize);
}

void CWebsocketTrayClient::Finalize(bool finalize)
{
    m_isFinalize = finalize;
    if (finalize) {
        m_linkChanged.Stop();
    } else {
        m_linkChanged.Reset();
        m_linkThreads.Open();
    }
    Terminate();
    if (finalize)
        m_linkThreads.Close();
}

int CWebsocketTrayClient::GetPort(const std::wstring& userName)
{
    std::shared_lock<std::shared_mutex> lock(m_portMutex);
    auto found = m_ports.find(userName);
    return found == m_ports.end() ? 0 : found->second;
}

void CWebsocketTrayClient::SetPort(const std::wstring& userName, int port)
{
    std::unique_lock<std::shared_mutex> lock(m_portMutex);
    m_ports[userName] = port;
}

CWebsocketTrayClient::Link CWebsocketTrayClient::GetLink(const std::wstring& userName)
{
    std::shared_lock<std::shared_mutex> lock(m_sessionMutex);
    auto found = m_sessions.find(userName);
    return found == m_sessions.end() ? Link() : found->second;
}

bool CWebsocketTrayClient::IsOpen(const std::wstring& userName)
{
    const Link link = GetLink(userName);
    return link.session && link.session->IsOpen();
}

void CWebsocketTrayClient::Run(const std::wstring& userName)
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
    if (m_isFinalize)
        return;
    // Before the port is asked, which may fork a tray: ended links are not
    // left unjoined.
    m_linkThreads.JoinEnded();
    const int port = m_settings.trayPort ? m_settings.trayPort(userName) : 0;
    if (port == GetPort(userName) && IsOpen(userName))
        return;
    Close(userName);
    if (port < 1 || port > 65534)
        return;
    SetPort(userName, port);
    const std::uint64_t number = ++m_nextLink;
    if (!m_linkThreads.Start([this, userName, number] { Entry(userName, number); }))
        return; // no thread, no connection: the callers see none open
    // The new connection's handshake, its end or the finalize ends the
    // wait. The agent's stop, which wakes nothing here, is asked every
    // 100 ms.
    const auto until = std::chrono::steady_clock::now() + OPEN_WAIT;
    const auto settled = [&] {
        const Link link = GetLink(userName);
        return (link.session && link.session->IsOpen()) || m_lastEndedLink.load() >= number;
    };
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        if (m_settings.stopped && m_settings.stopped())
            break;
        const auto step =
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100));
        if (m_linkChanged.WaitFor(step, settled) || m_linkChanged.IsStopped())
            break;
    }
    if (IsOpen(userName))
        HandOverVerifyKey(port);
}

void CWebsocketTrayClient::HandOverVerifyKey(int port)
{
    rapidjson::Document message(rapidjson::kObjectType);
    auto& allocator = message.GetAllocator();
    message.AddMember("action", "getVerifyKey", allocator);
    const std::string key = m_settings.verifyKey ? m_settings.verifyKey() : std::string();
    message.AddMember("verifyKey", rapidjson::Value(key, allocator), allocator);
    // Straight to the port: the connection step would wait for the run lock
    // that Run holds.
    TrayExchangeOptions options;
    options.stopped = m_settings.stopped;
    std::string ignored;
    TrayExchange(port, m_settings.certificatePath ? m_settings.certificatePath() : std::string(),
                 WriteJson(message), ignored, options);
}

void CWebsocketTrayClient::Entry(const std::wstring& userName, std::uint64_t number)
{
    const int port = GetPort(userName);
    auto context = std::make_shared<CTrayIoContext>();
    // The client joins this thread before it goes, so the events may use it.
    TrayLinkEvents events;
    events.onOpen = [this] { m_linkChanged.Notify(); };
    events.onMessage = [this, userName, number](const std::string& message) {
        if (m_settings.onMessage)
            m_settings.onMessage(userName, number, message);
    };
    events.onAskResume = m_settings.askResume;
    events.onTrayGone = m_settings.onTrayGone;
    auto session = std::make_shared<CWebsocketTrayClientSession>(
        *context, m_settings.certificatePath ? m_settings.certificatePath() : std::string(),
        std::move(events));
    if (session->Valid() && Register(userName, Link{session, context, number})) {
        session->Run(userName, "127.0.0.1", port);
        if (context->IsStopped())
            context->Restart(); // closed before it ran
        else
            context->Run();
        // What a stop left in flight is cancelled and its handlers run, so
        // that nothing keeps the session alive.
        session->Abandon();
        context->Drain();
        // What still waits on this connection gets its one failure answer;
        // a registration from now on is refused.
        session->EndCommands();
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_sessionMutex);
        auto found = m_sessions.find(userName);
        if (found != m_sessions.end() && found->second.session == session)
            m_sessions.erase(found);
    }
    for (std::uint64_t ended = m_lastEndedLink.load(); ended < number;)
        m_lastEndedLink.compare_exchange_weak(ended, number);
    m_linkChanged.Notify();
    if (m_settings.onLinkEnded)
        m_settings.onLinkEnded(userName, number);
}

bool CWebsocketTrayClient::Register(const std::wstring& userName, const Link& link)
{
    // Under the lock that the finalize's Terminate takes after setting its
    // flag: a link is either found there or sees the flag.
    std::unique_lock<std::shared_mutex> lock(m_sessionMutex);
    if (m_isFinalize)
        return false;
    auto found = m_sessions.find(userName);
    if (found != m_sessions.end()) {
        // A link whose set-up outlasted the wait of Run: the newer one stays.
        if (found->second.number > link.number)
            return false;
        End(found->second);
    }
    m_sessions[userName] = link;
    return true;
}

void CWebsocketTrayClient::End(const Link& link)
{
    if (link.session)
        link.session->Close();
    if (link.context)
        link.context->Stop();
}

void CWebsocketTrayClient::Close(const std::wstring& userName)
{
    std::unique_lock<std::shared_mutex> lock(m_sessionMutex);
    auto found = m_sessions.find(userName);
    if (found == m_sessions.end())
        return;
    End(found->second);
    m_sessions.erase(found);
}

void CWebsocketTrayClient::Terminate()
{
    std::unique_lock<std::shared_mutex> lock(m_sessionMutex);
    for (auto& entry : m_sessions)
        End(entry.second);
    m_sessions.clear();
}

std::shared_ptr<CWebsocketTrayClientSession>
CWebsocketTrayClient::GetWebsocketTrayClientSession(const std::wstring& userName)
{
    return GetLink(userName).session;
}

CWebsocketTrayClient::Link CWebsocketTrayClient::OpenLink(const std::wstring& userName)
{
    Link current = GetLink(userName);
    if (!current.session || !current.session->IsOpen()) {
        Run(userName);
        current = GetLink(userName);
    }
    // A connection that is not open (yet) would drop the message: not sent.
    if (!current.session || !current.session->IsOpen())
        return Link();
    return current;
}

bool CWebsocketTrayClient::Write(const std::wstring& userName, const std::string& message,
                                 std::uint64_t* link)
{
    const Link current = OpenLink(userName);
    if (!current.session)
        return false;
    if (link != nullptr)
        *link = current.number;
    current.session->Write(message);
    return true;
}

bool CWebsocketTrayClient::Write(const std::wstring& userName, const std::wstring& message)
{
    return Write(userName, WideToUtf8(message));
}

bool CWebsocketTrayClient::Write(const std::wstring& userName, const std::wstring& uuid,
                                 const std::string& action, const std::string& message,
                                 std::shared_ptr<CWebsocketBaseSession> page, const RequestSender& sender)
{
    const Link current = OpenLink(userName);
    if (!current.session || current.session->WaitsForAnother(uuid, sender))
        return false;
    // Registered before the message goes out, so that an answer coming back
    // at once finds its page.
    if (!current.session->PushCommand(uuid, action, page, sender)) {
        CTrayCommandMaps::AnswerEnded(uuid, action, page);
        return true;
    }
    if (page) {
        // The page's end takes its entry with it.
        std::weak_ptr<CTrayCommandMaps> commands = current.session->Commands();
        std::weak_ptr<CWebsocketBaseSession> weakPage = page;
        page->AddEndListener([commands, uuid, weakPage] {
            std::shared_ptr<CTrayCommandMaps> alive = commands.lock();
            if (alive)
                alive->DropPage(uuid, weakPage.lock());
        });
    }
    current.session->Write(message);
    return true;
}

bool CWebsocketTrayClient::Write(const std::wstring& userName, const std::wstring& uuid,
                                 const std::string& action, const std::string& message,
                                 mg_connection* connection, const RequestSender& sender)
{
    const Link current = OpenLink(userName);
    if (!current.session)
        return false;
    switch (HoldAndPush(*current.session, uuid, action, connection, sender)) {
    case HoldResult::NotHeld:
        return false;
    case HoldResult::Ended:
        return true; // answered with the failure
    case HoldResult::Registered:
        break;
    }
    current.session->Write(message);
    return true;
}

bool CWebsocketTrayClient::Write(const std::wstring& userName, const std::wstring& uuid,
                                 const std::wstring& action, const std::wstring& message)
{
    return Write(userName, uuid, WideToUtf8(action), WideToUtf8(message),
                 std::shared_ptr<CWebsocketBaseSession>());
}

CWebsocketTrayClient::HoldResult CWebsocketTrayClient::HoldAndPush(CWebsocketTrayClientSession& session,
                                                                   const std::wstring& uuid,
                                                                   const std::string& action,
                                                                   mg_connection* connection,
                                                                   const RequestSender& sender)
{
    if (connection == nullptr || session.WaitsForAnother(uuid, sender))
        return HoldResult::NotHeld;
    // The entry goes when the page's request ends first, so that an answer
    // never reaches another client on that connection.
    std::weak_ptr<CTrayCommandMaps> commands = session.Commands();
    auto heldRef = std::make_shared<std::weak_ptr<CHeldRequest>>();
    std::shared_ptr<CHeldRequest> held = connection->Hold(
        [commands, uuid, heldRef] {
            std::shared_ptr<CTrayCommandMaps> alive = commands.lock();
            if (alive)
                alive->DropHeld(uuid, heldRef->lock());
        },
        CTolvtrayManager::PAGE_REQUEST_HOLD);
    if (!held)
        return HoldResult::NotHeld;
    *heldRef = held;
    // Registered by another sender since the look above: refused all the same.
    if (!session.PushCommand(uuid, action, held, sender)) {
        CTrayCommandMaps::AnswerEnded(held);
        return HoldResult::Ended;
    }
    return HoldResult::Registered;
}

void CWebsocketTrayClient::PushCommand(const std::wstring& userName, const std::wstring& uuid,
                                       const std::string& action, mg_connection* connection)
{
    const Link current = GetLink(userName);
    if (current.session)
        HoldAndPush(*current.session, uuid, action, connection, std::nullopt);
}

bool CWebsocketTrayClient::ExistCommand(const std::wstring& userName, const std::wstring& uuid)
{
    const Link current = GetLink(userName);
    return current.session && current.session->ExistCommand(uuid);
}

bool CWebsocketTrayClient::WaitsForAnother(const std::wstring& userName, const std::wstring& uuid,
                                           const RequestSender& sender)
{
    const Link current = GetLink(userName);
    return current.session && current.session->WaitsForAnother(uuid, sender);
}

void CWebsocketTrayClient::RemoveCommand(const std::wstring& userName, const std::wstring& uuid,
                                         const RequestSender& sender)
{
    const Link current = GetLink(userName);
    if (current.session)
        current.session->RemoveCommand(uuid, sender);
}

bool CWebsocketTrayClient::Exchange(const std::wstring& userName, const std::string& message,
                                    std::string& reply, TrayExchangeOptions options, bool connect,
                                    bool atStop)
{
    if (connect && (GetPort(userName) == 0 || !IsOpen(userName)))
        Run(userName);
    const int port = GetPort(userName);
    if (port == 0)
        return false;
    if (!atStop)
        options.stopped = m_settings.stopped;
    return TrayExchange(port, m_settings.certificatePath ? m_settings.certificatePath() : std::string(),
                        message, reply, options);
}

bool CWebsocketTrayClient::WriteSync(const std::wstring& userName, const std::string& message,
                                     std::string& reply)
{
    return Exchange(userName, message, reply, TrayExchangeOptions(), true);
}

bool CWebsocketTrayClient::WriteSync(const std::wstring& userName, const std::wstring& message,
                                     std::string& reply)
{
    return WriteSync(userName, WideToUtf8(message), reply);
}

bool CWebsocketTrayClient::WriteSync(const std::wstring& userName, const std::wstring& message,
                                     std::wstring& reply)
{
    std::string text;
    const bool ok = WriteSync(userName, WideToUtf8(message), text);
    reply = Utf8ToWide(text);
    return ok;
}

bool CWebsocketTrayClient::WriteSyncFinal(const std::wstring& userName, const std::string& message,
                                          std::string& reply)
{
    TrayExchangeOptions options;
    options.replyBound = TRAY_STAGE_BOUND;
    return Exchange(userName, message, reply, options, true, true);
}

bool CWebsocketTrayClient::WriteSyncBytes(const std::wstring& userName, const std::string& message,
                                          std::string& reply)
{
    TrayExchangeOptions options;
    options.unlimitedReply = true;
    options.userAgentSuffix = " websocket-client-coro";
    return Exchange(userName, message, reply, options, true);
}
